#!/usr/bin/env bash
# Runs the door on the sample board for an ANSI caller on a socket, keeps
# what the caller received, and renders it with ansilove into a PNG.
#   scripts/screenshot.sh [BUILD] [OUT.png] [GRAPHICS]
# GRAPHICS other than ANS gives the plain-text caller's screen, written as
# UTF-8 text to OUT instead of a picture.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
out=${2:-docs/screen.png}
graphics=${3:-ANS}
for tool in socat ansilove; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
board="$work/board"
# A set clock, where libfaketime is installed, gives the same picture every time.
fakelib=$(find /usr/lib* -name libfaketime.so.1 -print -quit 2>/dev/null || true)
clock=()
[ -n "$fakelib" ] && clock=(env LD_PRELOAD="$fakelib" FAKETIME="@2024-06-15 10:00:00")
"${clock[@]}" "$build/daytally-board" "$board" local=no graphics="$graphics" >/dev/null
cat >"$work/door.sh" <<DOOR
#!/bin/sh
cd '$board' || exit 1
[ -n '$fakelib' ] && export LD_PRELOAD='$fakelib' FAKETIME='@2024-06-15 10:00:00'
SYSTEM='$board' DOOR_CONSOLE=none DOOR_COM1=stdio TZ=UTC '$build/daytally' 1
echo \$? >'$work/door.rc'
DOOR
# The caller keeps everything sent and presses a key once the key prompt has come.
cat >"$work/caller.sh" <<CALLER
#!/bin/sh
exec 3<&0
cat <&3 >'$work/caller.ans' &
until grep -q -a 'Key' '$work/caller.ans'; do sleep 0.1; done
printf x
wait
CALLER
chmod +x "$work/door.sh" "$work/caller.sh"
# socat runs the door with its stdin and stdout on one end of a socket pair
# and the caller on the other; once the door has ended it stops the caller.
timeout 60 socat EXEC:"$work/door.sh" EXEC:"$work/caller.sh" 2>"$work/door.err" || true
if [ "$(cat "$work/door.rc" 2>/dev/null)" != 0 ] || [ ! -s "$work/caller.ans" ]; then
  echo "screenshot: the door did not run to its end:" >&2
  cat "$work/door.err" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
if [ "$graphics" = ANS ]; then
  ansilove -q -o "$out" "$work/caller.ans"
else
  # The screen's own code page 437, as UTF-8 for a README.
  tr -d '\r' <"$work/caller.ans" | iconv -f CP437 -t UTF-8 >"$out"
fi
echo "screenshot: $out"
