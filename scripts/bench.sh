#!/usr/bin/env bash
# make bench: every figure is a ratio against its anchor, the two measured side
# by side in this run, and the table at the end has them all.
#   scripts/bench.sh [BUILD]
# RUNS: hyperfine runs of each command (default 30; a third of them, at least
# 6, on 10,000,000 uploads). BENCH_DIR: the tmpfs boards and the work files
# (default /dev/shm where it can, else TMPDIR or /tmp); DISK_DIR: the boards on
# a disk (default the build directory).
# FULL_BOARD_NODES: doors on the full board (default 32).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-30}
for tool in hyperfine python3; do
  command -v "$tool" >/dev/null ||
    { echo "bench: $tool is not installed (scripts/install-deps.sh --for bench installs it)" >&2; exit 1; }
done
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

# hyperfine on named commands, each run in both orders (A B C, then C B A) so
# that neither side always runs first or on a warmer cache; half the runs each way.
#   timed JSON RUNS name1 cmd1 name2 cmd2 ...
timed() {
  local json=$1 n=$2 args=() back=()
  shift 2
  while [ $# -gt 0 ]; do
    args+=(-n "$1" "$2")
    back=(-n "$1" "$2" "${back[@]}")
    shift 2
  done
  hyperfine -N --warmup 3 --runs "$(( (n + 1) / 2 ))" --export-json "$json" "${args[@]}" "${back[@]}" >&2
}
# Each command's times over both orders: "median min max" in seconds.
spread() {  # json name
  python3 -c 'import json, statistics, sys
t = [x for r in json.load(open(sys.argv[1]))["results"] if r["command"] == sys.argv[2] for x in r["times"]]
print(statistics.median(t), min(t), max(t))' "$1" "$2"
}
# "ratio (name1 min/median/max ms, name2 ...)": the ratio of the two medians.
ratio_text() {  # json name1 name2
  local a b
  read -r a amin amax < <(spread "$1" "$2")
  read -r b bmin bmax < <(spread "$1" "$3")
  awk -v a="$a" -v amin="$amin" -v amax="$amax" -v b="$b" -v bmin="$bmin" -v bmax="$bmax" -v n1="$2" -v n2="$3" \
    'BEGIN { printf "%.2f (%s %.1f/%.1f/%.1f ms, %s %.1f/%.1f/%.1f ms)", a / b, n1, amin * 1e3, a * 1e3, amax * 1e3, n2, bmin * 1e3, b * 1e3, bmax * 1e3 }'
}
# The marginal ratio: (door on N records less door on none) over the same for cat.
marginal_text() {  # json0 jsonN
  local d0 c0 dn cn
  read -r d0 _ < <(spread "$1" door); read -r c0 _ < <(spread "$1" cat)
  read -r dn _ < <(spread "$2" door); read -r cn _ < <(spread "$2" cat)
  awk -v d0="$d0" -v c0="$c0" -v dn="$dn" -v cn="$cn" \
    'BEGIN { printf "%.2f (door +%.1f ms, cat +%.1f ms)", (dn - d0) / (cn - c0), (dn - d0) * 1e3, (cn - c0) * 1e3 }'
}

# 1. Start-up, statistics and the upload scan: boards of 255 nodes' statistics
# and an upload log of 0, 1,000,000 or 10,000,000 old records (151 MB a
# million) before the ten of the last hour that are listed, against cat of
# the same files, on tmpfs and on a disk (DISK_DIR: default the build
# directory). The boards differ only in the records the scan passes over, so
# the marginal cost is the scan's. Real dates, no set clock. Start-up: the
# door on a board with an empty upload log against /bin/true.
board_for() {  # dir records
  {
    echo "nodes = 255"
    for n in $(seq 1 255); do echo "stats $n = 12 5 3145828 9 4 2097152"; done
    # -1: an empty upload log.
    if [ "$2" -ge 0 ]; then
      [ "$2" -gt 0 ] && echo "filler = $2 01-01-20 09:00:00 1 C:\\FILES\\FILLER.ZIP"
      echo 'upload = today now-60m 1 C:\FILES\FIRST.ZIP'
      echo 'filler = 9 today now-30m 1 C:\FILES\TODAY.ZIP'
    fi
    echo 'settings_lines = Bench|1|N|N|N'
    echo 'local = yes'
    echo 'status_bar = no'
  } >"$work/board.txt"
  "$build/daytally-board" "$1" --empty -f "$work/board.txt" >/dev/null
}
# The door and the anchor started in turn, door then anchor, both on one
# processor, RUNS pairs after a few not counted: the ratio of each pair's
# wall time (from the start to the reaped exit) and of its processor time
# (the kernel's accounting of the reaped child), "min/median/max" over the
# pairs.
pairs_text() {  # runs N door-argv (N words) anchor-argv
  python3 -c 'import os, statistics, sys, time
runs, n = int(sys.argv[1]), int(sys.argv[2])
door, anchor = sys.argv[3:3 + n], sys.argv[3 + n:]
os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})
def one(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0: sys.exit(argv[0] + " failed")
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime
for _ in range(5): one(door), one(anchor)
pairs = [(one(door), one(anchor)) for _ in range(runs)]
def spread(xs):
    return "%.2f/%.2f/%.2f" % (min(xs), statistics.median(xs), max(xs))
wall = [d[0] / a[0] for d, a in pairs]
cpu = [d[1] / a[1] for d, a in pairs if a[1] > 0]
print("%s wall, %s processor (door %.2f ms, anchor %.2f ms median wall; %d pairs)" % (spread(wall), spread(cpu),
      statistics.median(d[0] for d, _ in pairs) * 1e3, statistics.median(a[0] for _, a in pairs) * 1e3, runs))' "$@"
}
disk_base=${DISK_DIR:-$build}
disk=$(mktemp -d "$disk_base/daytally-bench.XXXXXX")
scan_runs=$(( runs / 3 > 6 ? runs / 3 : 6 ))
for place in "$work" "$disk"; do
  fs=$(findmnt -no FSTYPE -T "$place" 2>/dev/null | head -1)
  [ -n "$fs" ] || fs=$(stat -f -c %T "$place")
  fs=${fs//\//-}
  board=$place/board-empty
  board_for "$board" -1
  echo "== 1. start-up on $fs ($place)" >&2
  (cd "$board" && SYSTEM=$board DOOR_CONSOLE=none timed "$work/start-$fs.json" "$runs" door "$build/daytally 1" true /bin/true)
  row "start-up, 255 nodes' statistics and an empty upload log, on $fs (time)" "/bin/true" "$(ratio_text "$work/start-$fs.json" door true)" "3 or less"
  row "start-up, the same board, on $fs, door and anchor in turn (ratio per pair)" \
    "bench_start_anchor: the board's files read, two written back" \
    "$(cd "$board" && SYSTEM=$board DOOR_CONSOLE=none pairs_text "$(( runs * 3 ))" 2 "$build/daytally" 1 "$build/bench_start_anchor" 1)" \
    "1.3 or less"
  for records in 0 1000000 10000000; do
    board=$place/board-$records
    board_for "$board" "$records"
    files="UPLOAD.DAT CONFIG.1 KVDOOR.1 DAYTALLY.CFG $(cd "$board" && echo BBS*.DAT)"
    json=$work/scan-$fs-$records.json
    echo "== 1. statistics and $records old uploads on $fs ($place): $(du -sh "$board" | cut -f1)" >&2
    n=$runs
    [ "$records" -ge 10000000 ] && n=$scan_runs
    (cd "$board" && SYSTEM=$board DOOR_CONSOLE=none timed "$json" "$n" door "$build/daytally 1" cat "cat $files")
    if [ "$records" -gt 0 ]; then
      row "statistics and listing, $records old uploads and 255 nodes, on $fs, whole run (time)" "cat of the same files" \
        "$(ratio_text "$json" door cat)" "$([ "$records" -eq 1000000 ] && [ "$fs" != tmpfs ] && echo "1.2 or less" || echo -)"
      row "the upload scan, $records old uploads, on $fs, marginal (time)" "cat's marginal cost" \
        "$(marginal_text "$work/scan-$fs-0.json" "$json")" "1.1 or less"
    fi
  done
  rm -rf "$place"/board-*
done
rm -rf "$disk"

# 1b. The upload scan's marginal cost again, in pairs on one pinned processor
# (scripts/scan_cost.py: the door and cat alternating on the empty and the
# 10,000,000-record board, processor time from rusage, a ratio per pair):
# whole runs' medians above are the wall time of separate runs, whose spread
# is larger than what the door differs from cat.
disk=$(mktemp -d "$disk_base/daytally-bench.XXXXXX")
for place in "$work" "$disk"; do
  fs=$(findmnt -no FSTYPE -T "$place" 2>/dev/null | head -1)
  [ -n "$fs" ] || fs=$(stat -f -c %T "$place")
  board_for "$place/pair-0" 0
  board_for "$place/pair-10000000" 10000000
  echo "== 1b. the upload scan in pairs on $fs ($place)" >&2
  python3 "$here/scan_cost.py" "$build" "$place/pair-0" "$place/pair-10000000" 9 --label ", 10,000,000 old uploads, on ${fs//\//-}" \
    --table "$table" >&2
  rm -rf "$place"/pair-*
done
rm -rf "$disk"

# 1c. Other boards' files: the door's whole run on an ENiGMA, a Synchronet
# and a WWIV board of 100,000 files against the least that reads the same
# figures and records (sqlite3 with the door's queries, bench_synchronet_anchor,
# bench_wwiv_anchor), and on a .sid of 1,000,000 files against one of 1,000
# (scripts/board_cost.py: in turn on one pinned processor, a ratio a round).
echo "== 1c. other boards' files" >&2
python3 "$here/board_cost.py" "$build" --rounds "$runs" --dir "$work" --table "$table" >&2

# 2. The local copy of the caller's screen: AnsiFeed and WriteColoured on
# 1 MB of board output against libvterm on the same bytes, as bytes a second.
echo "== 2. AnsiFeed and WriteColoured against libvterm" >&2
"$build/bench_ansi_feed" --benchmark_format=json --benchmark_out="$work/ansi.json" --benchmark_out_format=json >&2
# Each ratio with the two speeds it is made of, so that a reader sees which side moved.
IFS='|' read -r r2a r2b < <(python3 -c 'import json, sys
b = {x["name"]: x["bytes_per_second"] for x in json.load(open(sys.argv[1]))["benchmarks"]}
def text(ours, anchor, name):
    return "%.2f (%s %.1f MB/s, libvterm %.1f MB/s)" % (b[ours] / b[anchor], name, b[ours] / 1e6, b[anchor] / 1e6)
print(text("BM_AnsiFeed", "BM_LibvtermAnsi", "AnsiFeed") + "|" + text("BM_WriteColoured", "BM_LibvtermMarkup", "WriteColoured"))' "$work/ansi.json")
row "AnsiFeed, 1 MB of ANSI (speed)" "libvterm on the same bytes" "$r2a" "2 or more"
row "WriteColoured, 1 MB of markup (speed)" "libvterm on the escape sequences of the same markup" "$r2b" "2 or more"

# 3. Whole-process start-up to the first byte of the screen, local (on a
# pty, to the screen's title: the terminal is set up before the door reads a
# file) and with a caller on a socket, against the same harness around /bin/true.
small=$work/small
caller=$work/caller
"$build/daytally-board" "$small" "settings_lines=Main Board|1|Y|Y|N" >/dev/null
"$build/daytally-board" "$caller" "settings_lines=Main Board|1|Y|Y|N" local=no baud=115200 >/dev/null
echo "== 3. start-up to the first byte of the screen" >&2
(cd "$small" && SYSTEM=$small TERM=xterm timed "$work/local.json" "$runs" \
  door "$build/bench_first_byte local --until Last $build/daytally 1" true "$build/bench_first_byte local /bin/true")
(cd "$caller" && SYSTEM=$caller timed "$work/socket.json" "$runs" \
  door "$build/bench_first_byte socket $build/daytally 1" true "$build/bench_first_byte socket /bin/true")
row "start-up to the first byte of the screen, local on a pty (time)" "/bin/true in the same harness" "$(ratio_text "$work/local.json" door true)" "-"
row "start-up to the first byte of the screen, socket caller (time)" "/bin/true in the same harness" "$(ratio_text "$work/socket.json" door true)" "-"

# 4. The caller's line: idle, sending at 2400 and 115200 bit/s, key latency.
# (Their figures add their rows here with row "figure" "anchor" ratio "goal".)
echo "== 4. the caller's line and the idle wait" >&2
"$build/bench_idle_wait" --benchmark_counters_tabular=true >&2
"$build/bench_serial_driver" --benchmark_out="$work/driver.json" --benchmark_out_format=json >&2
"$build/bench_uart_model" >&2
python3 "$here/idle_cpu.py" "$build" 5 --table "$table" --driver-json "$work/driver.json" >&2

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
    # The anchors run above, beside the door, on a board of their own.
    bench_ideal_sender|bench_start_anchor|bench_synchronet_anchor|bench_wwiv_anchor) ;;
    *) "$b" >&2 ;;
  esac
done

echo
echo "| figure | anchor | ratio | goal |"
echo "|---|---|---|---|"
awk -F'|' '{ printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4 }' "$table"
