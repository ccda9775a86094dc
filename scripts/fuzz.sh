#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer, UBSan, libFuzzer) in a build
# of their own, with the newest clang that links them (scripts/fuzz-clang.sh),
# and runs each for FUZZ_SECONDS (default 60), FUZZ_JOBS at a time (default:
# the processors). Each target starts from seeds made here from the
# board tool's sample board and a run of the door on it, and from fuzz/corpus;
# what it learns stays in BUILD/corpus for the next run. Prints a table of
# executions and findings; a finding is left in BUILD/findings and makes the
# script fail.
#   scripts/fuzz.sh [BUILD]          (default build-fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-fuzz}" && cd "${1:-$root/build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}

# The build keeps the clang it was first configured with.
if [ ! -f "$build/build.ninja" ]; then
  cxx=$("$root/scripts/fuzz-clang.sh")
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DDAYTALLY_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)"

# Seeds: the sample board as the tests make it, and what the door shows on it.
seeds=$build/seeds
rm -rf "$seeds" "$build/tmp" "$build/findings"
mkdir -p "$seeds" "$build/tmp" "$build/findings" "$build/logs"
board=$build/tmp/board
sep=$'\n=DAYTALLY-FUZZ-NEXT-FILE=\n'
export ASAN_OPTIONS=detect_leaks=0
"$build/daytally-board" "$board" capture=yes "settings_lines=Main Board|1|Y|N|N" >/dev/null
(cd "$board" && SYSTEM="$board" DOOR_CONSOLE=none "$build/daytally" 1 </dev/null >/dev/null 2>&1) || true
mkdir -p "$seeds"/{ansi_feed,records,statistics,upload_scan}
{ printf '\x00'; cat "$board/KVCAP1.CAP"; } >"$seeds/ansi_feed/door_screen"
{ printf '\x04'; cat "$board/KVCAP1.CAP"; } >"$seeds/ansi_feed/door_screen_under_status_bar"
{ cat "$board/CONFIG.1"; printf '%s' "$sep"; cat "$board/KVDOOR.1"; } >"$seeds/records/sample_board"
{ cat "$board/DAYTALLY.CFG"; for n in 1 2 3; do printf '%s' "$sep"; cat "$board/BBS$n.DAT"; done; } \
  >"$seeds/statistics/sample_board"
# The upload scan's clock: years since 1980, month-1, day-1, hour, minute, second.
read -r y mo d h mi s <<<"$(date '+%Y %m %d %H %M %S')"
clock() { printf "\\x$(printf %02x $((y - 1980)))\\x$(printf %02x $((10#$mo - 1)))\\x$(printf %02x $((10#$d - 1)))"
          printf "\\x$(printf %02x $((10#$h)))\\x$(printf %02x $((10#$mi)))\\x$(printf %02x $((10#$s)))"; }
{ clock; cat "$board/UPLOAD.DAT"; } >"$seeds/upload_scan/sample_board"
mkdir -p "$seeds/enigma_board"
cp "$root/tests/data/boards/enigma/db/file.sqlite3" "$seeds/enigma_board/real_run"
"$build/daytally-board" "$build/tmp/caller" local=no graphics=ASC status_bar=no capture=yes flag_s=yes >/dev/null
{ cat "$build/tmp/caller/CONFIG.1"; printf '%s' "$sep"; cat "$build/tmp/caller/KVDOOR.1"; } >"$seeds/records/caller_board"

# Runs.
run() {  # target
  local t=$1 name=${1#fuzz_} extra=()
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  case $name in
    records|statistics|upload_scan) extra=(-dict="$root/fuzz/door.dict" -close_fd_mask=3) ;;
    start_up|wwiv_board) extra=(-close_fd_mask=3) ;;
    keyboard) extra=(-max_len=4096) ;;
  esac
  [ -f "$root/fuzz/$name.dict" ] && extra+=(-dict="$root/fuzz/$name.dict")
  local dirs=("$build/corpus/$name")
  for d in "$seeds/$name" "$root/fuzz/corpus/$name"; do [ -d "$d" ] && dirs+=("$d"); done
  TMPDIR=$build/tmp "$build/fuzz/$t" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name/" "${extra[@]}" "${dirs[@]}" >"$build/logs/$name.log" 2>&1 || true
}
export -f run
export build seeds root seconds
targets=$(cd "$build/fuzz" && ls fuzz_* | sort)
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run {}'

printf '%-16s %12s %9s\n' target executions findings
status=0
for t in $targets; do
  name=${t#fuzz_}
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$build/logs/$name.log")
  found=$(find "$build/findings/$name" -type f | wc -l)
  printf '%-16s %12s %9s\n' "$name" "${execs:-?}" "$found"
  if [ -z "$execs" ] || [ "$found" -gt 0 ]; then status=1; fi
done
if [ "$status" -ne 0 ]; then
  echo "fuzz: a target failed or found something; see $build/logs and $build/findings" >&2
fi
rm -rf "$build/tmp"
exit $status
