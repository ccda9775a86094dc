#!/usr/bin/env bash
# Times the door's statistics and listing over an upload log of 1,000,000
# records (151 MB) whose start record is near the end, against reading the same
# file with cat, side by side. Prints the best of several runs of each.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-5}
board=$(mktemp -d)
trap 'rm -rf "$board"' EXIT
"$build/daytally-board" "$board" --empty local=yes status_bar=no "settings_lines=Bench|1|N|N|N" \
  "filler = 999990 06-14-24 09:00:00 1 C:\\FILES\\FILLER.ZIP" \
  "upload = 06-14-24 11:00:00 1 C:\\FILES\\FIRST.ZIP" \
  "filler = 9 06-15-24 08:00:00 1 C:\\FILES\\TODAY.ZIP" >/dev/null
ls -l "$board/UPLOAD.DAT" | awk '{printf "UPLOAD.DAT: %d bytes\n", $5}'

best() {  # best wall time in ms of "$@" over $runs runs
  local best=999999999 t0 t1 ms
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000 ))
    (( ms < best )) && best=$ms
  done
  echo "$best"
}
# The set clock: libfaketime preloaded directly (the faketime wrapper refuses to
# start where a killed run left its semaphore for the same process id).
fakelib=$(find /usr/lib* -name libfaketime.so.1 -print -quit)
fake() { LD_PRELOAD="$fakelib" FAKETIME="@2024-06-15 10:00:00" "$@"; }
door() { (cd "$board" && SYSTEM="$board" DOOR_CONSOLE=none TZ=UTC fake "$build/daytally" 1); }
catlog() { cat "$board/UPLOAD.DAT" > /dev/null; }
faketime_only() { fake true; }
catlog; door
cat_us=$(best catlog)
door_us=$(best door)
fake_us=$(best faketime_only)
echo "cat UPLOAD.DAT:             ${cat_us} us"
echo "door (whole run):           ${door_us} us (of which ~${fake_us} us is faketime's own start-up)"
awk -v d="$door_us" -v f="$fake_us" -v c="$cat_us" 'BEGIN { printf "ratio door/cat: %.2f (without faketime start-up: %.2f)\n", d / c, (d - f) / c }'

# The idle wait: processor share of a key prompt with no key, and key latency.
if [[ -x "$build/bench_idle_wait" ]]; then "$build/bench_idle_wait" --benchmark_counters_tabular=true; fi

# Drawing the sysop's screen: whole and one-row frames, and console output with and without drawing.
if [[ -x "$build/bench_screen_draw" ]]; then "$build/bench_screen_draw" --benchmark_counters_tabular=true; fi
# The serial driver on the virtual PC: bytes a host second through its output and input paths.
if [[ -x "$build/bench_serial_driver" ]]; then "$build/bench_serial_driver"; fi
# The idle wait, whole-process: processor share of the door at its key prompt on a pty, and key latency.
python3 "$(dirname "$0")/idle_cpu.py" "$build" 5 || true
