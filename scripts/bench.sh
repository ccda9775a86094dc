#!/usr/bin/env bash
# make bench: every figure is a ratio against its anchor, the two measured side
# by side in this run, and the table at the end has them all.
#   scripts/bench.sh [BUILD]
# RUNS: hyperfine runs of each command (default 30). BENCH_DIR: where the
# 151 MB board goes (default /dev/shm where it can, else TMPDIR or /tmp).
# FULL_BOARD_NODES: doors on the full board (default 32).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-30}
# What only the benchmarks need, installed here when missing.
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ -z "${BENCH_DIR:-}" ]; then
  BENCH_DIR=${TMPDIR:-/tmp}
  [ -w /dev/shm ] && BENCH_DIR=/dev/shm
fi
work=$(mktemp -d "$BENCH_DIR/daytally-bench.XXXXXX")
listener=
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
table=$work/table
: >"$table"
row() { printf '%s|%s|%s|%s\n' "$1" "$2" "$3" "$4" >>"$table"; }

# The median of each command's runs from hyperfine's JSON, as "name seconds".
medians() {
  python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["median"])' "$1"
}
# hyperfine on two named commands; prints the ratio of the first's median to the second's.
ratio_of() {  # json name1 cmd1 name2 cmd2
  local json=$1
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" -n "$2" "$3" -n "$4" "$5" >&2
  medians "$json" | awk 'NR == 1 { a = $2 } NR == 2 { b = $2 } END { printf "%.2f", a / b }'
}

# 1. Statistics and listing: 1,000,000 uploads (151 MB) and 255 nodes'
# statistics against cat of the same files. Real dates, no set clock: the
# start record, an hour old, lies ten records from the end.
board=$work/board
{
  echo "nodes = 255"
  for n in $(seq 1 255); do echo "stats $n = 12 5 3145828 9 4 2097152"; done
  echo 'filler = 999990 01-01-20 09:00:00 1 C:\FILES\FILLER.ZIP'
  echo 'upload = today now-60m 1 C:\FILES\FIRST.ZIP'
  echo 'filler = 9 today now-30m 1 C:\FILES\TODAY.ZIP'
  echo 'settings_lines = Bench|1|N|N|N'
  echo 'local = yes'
  echo 'status_bar = no'
} >"$work/board.txt"
"$build/daytally-board" "$board" --empty -f "$work/board.txt" >/dev/null
files="UPLOAD.DAT CONFIG.1 KVDOOR.1 DAYTALLY.CFG $(cd "$board" && echo BBS*.DAT)"
echo "== 1. statistics and listing, board in $BENCH_DIR: $(du -sh "$board" | cut -f1)" >&2
r1=$(cd "$board" && SYSTEM=$board DOOR_CONSOLE=none ratio_of "$work/listing.json" door "$build/daytally 1" cat "cat $files")
row "statistics and listing, 1,000,000 uploads and 255 nodes" "cat of the same files" "$r1" "1.25 or less"

# 2. The local copy of the caller's screen: AnsiFeed and WriteColoured on
# 1 MB of board output against libvterm on the same bytes, as bytes a second.
echo "== 2. AnsiFeed and WriteColoured against libvterm" >&2
"$build/bench_ansi_feed" --benchmark_format=json --benchmark_out="$work/ansi.json" --benchmark_out_format=json >&2
read -r r2a r2b < <(python3 -c 'import json, sys
b = {x["name"]: x["bytes_per_second"] for x in json.load(open(sys.argv[1]))["benchmarks"]}
print("%.2f %.2f" % (b["BM_AnsiFeed"] / b["BM_LibvtermAnsi"], b["BM_WriteColoured"] / b["BM_LibvtermMarkup"]))' "$work/ansi.json")
row "AnsiFeed, 1 MB of ANSI (speed)" "libvterm on the same bytes" "$r2a" "2 or more"
row "WriteColoured, 1 MB of markup (speed)" "libvterm on the same bytes" "$r2b" "2 or more"

# 3. Whole-process start-up to the first byte of the screen, local (on a
# pty) and with a caller on a socket, against the same harness around /bin/true.
small=$work/small
caller=$work/caller
"$build/daytally-board" "$small" "settings_lines=Main Board|1|Y|N|N" >/dev/null
"$build/daytally-board" "$caller" "settings_lines=Main Board|1|Y|N|N" local=no baud=115200 >/dev/null
echo "== 3. start-up to the first byte of the screen" >&2
r3a=$(cd "$small" && SYSTEM=$small ratio_of "$work/local.json" door \
  "$build/bench_first_byte local $build/daytally 1" true "$build/bench_first_byte local /bin/true")
r3b=$(cd "$caller" && SYSTEM=$caller ratio_of "$work/socket.json" door \
  "$build/bench_first_byte socket $build/daytally 1" true "$build/bench_first_byte socket /bin/true")
row "start-up to the first byte of the screen, local (time)" "/bin/true in the same harness" "$r3a" "-"
row "start-up to the first byte of the screen, socket caller (time)" "/bin/true in the same harness" "$r3b" "-"

# 4. The caller's line: idle, sending at 2400 and 115200 bit/s, key latency.
# (Their figures add their rows here with row "figure" "anchor" ratio "goal".)
echo "== 4. the caller's line and the idle wait" >&2
"$build/bench_idle_wait" --benchmark_counters_tabular=true >&2
"$build/bench_serial_driver" --benchmark_out="$work/driver.json" --benchmark_out_format=json >&2
"$build/bench_uart_model" >&2
python3 "$here/idle_cpu.py" "$build" 5 --table "$table" --driver-json "$work/driver.json" >&2 || true

# 5. A full board: doors started at once, each with its caller on a socket,
# at 38400 and 115200 bit/s, every caller pasting into the chat for a while.
# FULL_BOARD_NODES sets how many (default 32; scripts/full_board.py alone runs 255).
echo "== 5. a full board" >&2
python3 "$here/full_board.py" "$build" -n "${FULL_BOARD_NODES:-32}" --wait 3 --paste 3 --dir "$work" \
  --table "$table" >&2 || echo "full board: not orderly (above)" >&2

# Every other benchmark program, so that none is built and never run.
echo "== other benchmarks" >&2
"$build/bench_screen_draw" --benchmark_counters_tabular=true >&2
for b in "$build"/bench_*; do
  case ${b##*/} in
    bench_ansi_feed|bench_first_byte|bench_idle_wait|bench_serial_driver|bench_uart_model|bench_screen_draw) ;;
    *) "$b" >&2 ;;
  esac
done

echo
echo "| figure | anchor | ratio | goal |"
echo "|---|---|---|---|"
awk -F'|' '{ printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4 }' "$table"
