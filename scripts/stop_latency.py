#!/usr/bin/env python3
"""Times how long the door takes from a stop signal to its end.

    scripts/stop_latency.py [BUILD_DIR] [RUNS]

For each place the door can be when SIGTERM comes (the key prompt, the chat,
the upload scan of a 100 GB sparse log, a sysop terminal that has stopped
taking output), the door is run on a fresh local board on its own pty, the
signal is sent, and the time until the process has ended (the drop file
written back, the terminal put back) is measured. Prints the median and the
slowest of RUNS runs for each, against the goal of 100 ms.

A caller's line at 2400 bit/s sent a screen of 300 uploads, the signal 0.3 to
2 s after the first byte, is timed to the write-back of the drop file (the
line still has seconds of the screen to send) and to the end.
"""

import fcntl
import os
import pty
import random
import socket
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


def make_line_board(path):
    write_board(os.path.abspath(BUILD), path,
                ["local=no", "baud=2400", "filler=300 today 09:00:00 1 C:\\UP\\FILE.ZIP",
                 "always_show=Y", "pause_at_end=Y"], empty=True, force=True)


def line_run(board):
    """Milliseconds from the signal to the drop file's write-back and to the end."""
    drop = os.path.join(board, "KVDOOR.1")
    before = os.stat(drop).st_ino
    caller, door_end = socket.socketpair()
    master, slave = pty.openpty()
    env = dict(os.environ, SYSTEM=board, TZ="UTC", DOOR_COM1=f"fd:{door_end.fileno()}")
    env.pop("DOOR_CONSOLE", None)
    door = subprocess.Popen([DOOR, "1"], cwd=board, env=env, stdin=slave, stdout=slave, stderr=slave,
                            pass_fds=[door_end.fileno()], start_new_session=True)
    os.close(slave)
    door_end.close()
    caller.setblocking(False)
    first = None
    wait = random.uniform(0.3, 2.0)
    while door.poll() is None:
        select.select([caller, master], [], [], 0.01)
        try:
            if caller.recv(65536) and first is None:
                first = time.monotonic()
        except BlockingIOError:
            pass
        read_some(master, 0)
        if first is not None and time.monotonic() - first >= wait:
            break
    start = time.monotonic()
    door.send_signal(signal.SIGTERM)
    written = None
    while door.poll() is None:
        select.select([caller], [], [], 0.001)
        try:
            caller.recv(65536)
        except BlockingIOError:
            pass
        read_some(master, 0)
        if written is None and os.stat(drop).st_ino != before:
            written = time.monotonic()
    ended = time.monotonic()
    if written is None and os.stat(drop).st_ino != before:
        written = ended
    os.close(master)
    caller.close()
    if written is None:
        raise RuntimeError("the drop file was not written back")
    return door.returncode, (written - start) * 1000, (ended - start) * 1000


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
    with tempfile.TemporaryDirectory(prefix="daytally-stop-") as board:
        make_line_board(board)
        results = [line_run(board) for _ in range(RUNS)]
    codes = sorted({c for c, _, _ in results})
    for what, i in (("write-back", 1), ("end", 2)):
        times = [r[i] for r in results]
        print(f"| a 2400 bit/s screen, to the {what} | {statistics.median(times):.1f} | {max(times):.1f} | "
              f"{GOAL_MS} | {', '.join(map(str, codes))} |")


if __name__ == "__main__":
    main()
