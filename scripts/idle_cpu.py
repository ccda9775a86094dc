#!/usr/bin/env python3
"""Whole-process measurement of the door's key prompt on a pty: the share of
one core it uses while it waits, and how long a typed key takes to end it.

Usage: idle_cpu.py BUILD_DIR [SECONDS]
"""
import os
import pty
import select
import sys
import tempfile
import time

PROMPT = "Smack".encode()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    return ticks / os.sysconf("SC_CLK_TCK")


def read_until(fd, needle, timeout):
    seen = b""
    end = time.monotonic() + timeout
    while needle not in seen:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return False
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return False
        if not chunk:
            return False
        seen += chunk
    return True


def drain(fd):
    while select.select([fd], [], [], 0)[0]:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    with tempfile.TemporaryDirectory() as board:
        if os.system(f'"{build}/daytally-board" "{board}" >/dev/null') != 0:
            sys.exit("the board tool failed")
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(board)
            env = dict(os.environ, SYSTEM=board, TERM="xterm")
            env.pop("DOOR_CONSOLE", None)
            os.execve(f"{build}/daytally", [f"{build}/daytally", "1"], env)
        try:
            if not read_until(fd, PROMPT, 10):
                sys.exit("the door did not reach its key prompt")
            time.sleep(0.5)
            drain(fd)
            cpu0, wall0 = cpu_seconds(pid), time.monotonic()
            end = wall0 + seconds
            while time.monotonic() < end:  # keep the pty drained, as a terminal would
                if select.select([fd], [], [], end - time.monotonic())[0]:
                    drain(fd)
            if os.waitpid(pid, os.WNOHANG)[0]:
                sys.exit("the door ended before a key was typed")
            cpu1, wall1 = cpu_seconds(pid), time.monotonic()
            typed = time.monotonic()
            os.write(fd, b" ")
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                if select.select([fd], [], [], 0.0005)[0]:
                    drain(fd)
            ended = time.monotonic()
        finally:
            try:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        share = 100.0 * (cpu1 - cpu0) / (wall1 - wall0)
        print(f"key prompt, {wall1 - wall0:.1f} s idle: {share:.2f} % of one core "
              f"({(cpu1 - cpu0) * 1000:.0f} ms of processor time)")
        print(f"key typed to door ended: {(ended - typed) * 1000:.1f} ms (exit status {status >> 8})")


if __name__ == "__main__":
    main()
