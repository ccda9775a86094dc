#!/usr/bin/env bash
# Writes the sample board and runs the door on it for node 1, in this terminal.
set -euo pipefail
build=${1:-build}
build=$(cd "$build" && pwd)
board="$build/demo-board"
rm -rf "$board"
"$build/daytally-board" "$board"
echo "Sample board written to $board; starting the door for node 1 (local session)."
cd "$board"
set +e
SYSTEM="$board" "$build/daytally" 1
rc=$?
set -e
echo "The door ended with exit code $rc."
exit "$rc"
