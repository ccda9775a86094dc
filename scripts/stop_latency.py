#!/usr/bin/env python3
"""Times how long the door takes from a stop signal to its end.

    scripts/stop_latency.py [BUILD_DIR] [RUNS]

For each place the door can be when SIGTERM comes (the key prompt, the chat,
the upload scan of a 100 GB sparse log, a sysop terminal that has stopped
taking output), the door is run on a fresh local board on its own pty, the
signal is sent, and the time until the process has ended (the drop file
written back, the terminal put back) is measured. Prints the median and the
slowest of RUNS runs for each, against the goal of 100 ms.
"""

import fcntl
import os
import pty
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

from daytally_bench import write_board

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
DOOR = os.path.abspath(os.path.join(BUILD, "daytally"))
GOAL_MS = 100


def make_board(path, sparse_log):
    write_board(os.path.abspath(BUILD), path, ["always_show=Y", "pause_at_end=Y"], empty=True, force=True)
    if sparse_log:
        os.truncate(os.path.join(path, "UPLOAD.DAT"), 100 << 30)


def read_some(fd, timeout):
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return b""


def has_open(pid, name):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}").endswith("/" + name) for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def one_run(board, place):
    master, slave = pty.openpty()
    env = dict(os.environ, SYSTEM=board, TZ="UTC")
    env.pop("DOOR_CONSOLE", None)
    door = subprocess.Popen([DOOR, "1"], cwd=board, env=env, stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if place == "upload scan":
            if has_open(door.pid, "UPLOAD.DAT"):
                time.sleep(0.05)
                break
            time.sleep(0.002)
            continue
        shown += read_some(master, 0.01)
        if place == "chat" and b"Smack" in shown and b"help you" not in shown:
            if b"\x1bOP-sent" not in shown:
                os.write(master, b"\x1bOP")
                shown += b"\x1bOP-sent"
            continue
        if place == "chat" and b"help you" in shown:
            break
        if place in ("key prompt", "stalled terminal") and b"Smack" in shown:
            break
    reading = place != "stalled terminal"
    if not reading:
        # Whole redraws that nobody reads, until the pty takes no more.
        for i in range(200):
            fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25 + (i % 2) * 25, 100 + i % 50, 0, 0))
            time.sleep(0.01)
        time.sleep(0.3)
    start = time.monotonic()
    door.send_signal(signal.SIGTERM)
    while door.poll() is None:
        if reading:
            read_some(master, 0.001)
        else:
            time.sleep(0.001)
    took = (time.monotonic() - start) * 1000
    os.close(master)
    return door.returncode, took


def main():
    print(f"| stop signal during | median ms | slowest ms | goal ms | exit code |")
    print(f"|---|---|---|---|---|")
    for place in ("key prompt", "chat", "upload scan", "stalled terminal"):
        with tempfile.TemporaryDirectory(prefix="daytally-stop-") as board:
            make_board(board, place == "upload scan")
            results = [one_run(board, place) for _ in range(RUNS)]
        times = [t for _, t in results]
        codes = sorted({c for c, _ in results})
        print(f"| {place} | {statistics.median(times):.1f} | {max(times):.1f} | {GOAL_MS} | "
              f"{', '.join(map(str, codes))} |")


if __name__ == "__main__":
    main()
