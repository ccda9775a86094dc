#!/usr/bin/env python3
"""Whole-process measurements of the door's processor share and key latency.

Local: the door's key prompt on a pty, as a local session: the share of one
core it uses while it waits, and how long a typed key takes to end it.

Caller: the door with its caller on a socket pair, handed down as
DOOR_COM1=fd:N, and the sysop's console on a pty, for each line speed given:
the share of one core while the statistics screen goes out (from its first
byte to the key prompt), while it waits for the caller's key, and the time
from the caller's key to the door's end (which includes the door's own end).

Usage: idle_cpu.py BUILD_DIR [SECONDS] [BAUD ...] [--table FILE] [--driver-json FILE]
(default: 5 s, 2400 and 115200). --table appends each figure as a row
"figure|anchor|ratio|goal" for make bench; --driver-json adds the rows of
bench_serial_driver's JSON output.
"""
import json
import os
import pty
import select
import socket
import sys
import tempfile
import time

from daytally_bench import cpu_seconds, write_board

PROMPT = "Smack".encode()
UPLOADS = 100  # the statistics screen lists them: about 11 s at 2400 bit/s


def read_until(fd, needle, timeout, seen=b""):
    end = time.monotonic() + timeout
    while needle not in seen:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return None
        if not chunk:
            return None
        seen += chunk
    return seen


def drain(fd):
    while select.select([fd], [], [], 0)[0]:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


def start_door(build, board, extra_env, keep_fd=None):
    """The door on a pty of its own (the sysop's console); returns (pid, pty fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(board)
        env = dict(os.environ, SYSTEM=board, TERM="xterm", **extra_env)
        env.pop("DOOR_CONSOLE", None)
        if keep_fd is not None:
            os.set_inheritable(keep_fd, True)
        os.execve(f"{build}/daytally", [f"{build}/daytally", "1"], env)
    return pid, fd


def idle_share(pid, fds, seconds):
    """Processor share of `pid` over `seconds` while the descriptors are kept drained."""
    cpu0, wall0 = cpu_seconds(pid), time.monotonic()
    end = wall0 + seconds
    while time.monotonic() < end:
        for fd in select.select(fds, [], [], max(0, end - time.monotonic()))[0]:
            drain(fd)
    return 100.0 * (cpu_seconds(pid) - cpu0) / (time.monotonic() - wall0)


def wait_exit(pid, fds, timeout=10):
    """Waits for `pid` to end, keeping the descriptors drained; the moment it ended."""
    pidfd = os.pidfd_open(pid)
    try:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ready = select.select([pidfd] + fds, [], [], end - time.monotonic())[0]
            if pidfd in ready:
                return time.monotonic()
            for fd in ready:
                drain(fd)
        return None
    finally:
        os.close(pidfd)


def kill(pid):
    try:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


def local_prompt(build, seconds):
    with tempfile.TemporaryDirectory() as board:
        write_board(build, board, [])
        pid, fd = start_door(build, board, {})
        try:
            if not read_until(fd, PROMPT, 10):
                sys.exit("the door did not reach its key prompt")
            time.sleep(0.5)
            drain(fd)
            share = idle_share(pid, [fd], seconds)
            typed = time.monotonic()
            os.write(fd, b" ")
            ended = wait_exit(pid, [fd])
        finally:
            kill(pid)
    if not ended:
        sys.exit("the local door did not end within 10 s of its key")
    print(f"local key prompt, {seconds:.1f} s: {share:.2f} % of one core")
    print(f"local key typed to door ended: {(ended - typed) * 1000:.1f} ms")
    ROWS.append(("key prompt, local session (processor)", "one core", f"{share / 100:.4f}", "0.005 or less"))


def caller_run(build, seconds, baud):
    settings = ["local=no", f"baud={baud}", "graphics=ANS", "settings_lines=Board Uploads|1|N|Y|N",
                f"filler = {UPLOADS} today now-30m 1 C:\\FILES\\NEWFILE.ZIP"]
    with tempfile.TemporaryDirectory() as board:
        write_board(build, board, settings)
        caller, door_end = socket.socketpair()
        pid, console = start_door(build, board, {"DOOR_COM1": f"fd:{door_end.fileno()}"},
                                  keep_fd=door_end.fileno())
        door_end.close()
        fd = caller.fileno()
        try:
            seen = os.read(fd, 65536) if select.select([fd], [], [], 10)[0] else b""
            if not seen:
                sys.exit(f"the caller got nothing at {baud} bit/s")
            cpu0, wall0 = cpu_seconds(pid), time.monotonic()
            received = len(seen)
            while PROMPT not in seen[-4096:]:
                ready = select.select([fd, console], [], [], 60)[0]
                if not ready:
                    sys.exit(f"the caller's screen did not reach the key prompt at {baud} bit/s")
                if console in ready:
                    drain(console)
                if fd in ready:
                    chunk = os.read(fd, 65536)
                    if not chunk:
                        sys.exit("the door closed the caller's line")
                    received += len(chunk)
                    seen = seen[-4096:] + chunk
            cpu1, wall1 = cpu_seconds(pid), time.monotonic()
            time.sleep(0.5)
            drain(fd)
            wait_share = idle_share(pid, [fd, console], seconds)
            typed = time.monotonic()
            caller.send(b" ")
            replied = time.monotonic() if select.select([fd], [], [], 10)[0] else None
            ended = wait_exit(pid, [fd, console])
        finally:
            kill(pid)
            caller.close()
    if not replied:
        sys.exit(f"the door did not answer the caller's key within 10 s at {baud} bit/s")
    if not ended:
        sys.exit(f"the door did not end within 10 s of the caller's key at {baud} bit/s")
    send_share = 100.0 * (cpu1 - cpu0) / (wall1 - wall0)
    ROWS.append((f"statistics screen at {baud} bit/s, socket caller (processor)", "one core",
                 f"{send_share / 100:.4f}", "0.01 or less" if baud <= 2400 else "0.03 or less"))
    ROWS.append((f"key prompt at {baud} bit/s, socket caller (processor)", "one core",
                 f"{wait_share / 100:.4f}", "0.005 or less"))
    print(f"caller at {baud} bit/s: screen of {received} bytes in {wall1 - wall0:.2f} s "
          f"({received / (wall1 - wall0):.0f} bytes/s): {send_share:.2f} % of one core")
    print(f"caller at {baud} bit/s: key prompt, {seconds:.1f} s: {wait_share:.2f} % of one core")
    # The reply (CR LF) takes a character time on the line before the caller has it.
    char_ms = 10_000 / baud
    to_inkey = (replied - typed) * 1000 - char_ms
    print(f"caller at {baud} bit/s: key sent to the door's reply: {(replied - typed) * 1000:.1f} ms, "
          f"so to InKey: {to_inkey:.1f} ms (the line's own character time: {char_ms:.2f} ms)")
    ROWS.append((f"caller's key to InKey at {baud} bit/s (time)", "5 ms", f"{to_inkey / 5:.2f}", "1 or less"))
    print(f"caller at {baud} bit/s: key sent to door ended: {(ended - typed) * 1000:.1f} ms")


ROWS = []
LINE_BYTES_PER_SECOND = 11520  # a 115200 bit/s line


def driver_rows(path):
    with open(path) as f:
        runs = {b["name"].split("/")[0]: b for b in json.load(f)["benchmarks"]}
    if "BM_DriverSend" in runs:
        ROWS.append(("the driver's send path on the virtual PC (speed)", "a 115200 bit/s line",
                     f"{runs['BM_DriverSend']['bytes_per_second'] / LINE_BYTES_PER_SECOND:.0f}",
                     "33 or more"))
    if "BM_DriverSendOnHostClock" in runs:
        ROWS.append(("the driver driving a 115200 bit/s line, host clock (processor)", "one core",
                     f"{runs['BM_DriverSendOnHostClock']['cpu_percent'] / 100:.4f}", "0.03 or less"))


def main():
    args, table, driver_json = [], None, None
    it = iter(sys.argv[1:])
    for a in it:
        if a == "--table":
            table = next(it)
        elif a == "--driver-json":
            driver_json = next(it)
        else:
            args.append(a)
    build = os.path.abspath(args[0] if args else "build")
    seconds = float(args[1]) if len(args) > 1 else 5.0
    bauds = [int(b) for b in args[2:]] or [2400, 115200]
    if driver_json:
        driver_rows(driver_json)
    try:
        local_prompt(build, seconds)
        for baud in bauds:
            caller_run(build, seconds, baud)
    finally:
        if table:
            with open(table, "a") as f:
                for row in ROWS:
                    f.write("|".join(row) + "\n")


if __name__ == "__main__":
    main()
