#!/usr/bin/env python3
"""A full board on one machine: N doors started at once, each with its own caller.

The board is written by daytally-board with N nodes, each node with its
statistics file, its configuration and a caller on a line at the chosen speed.
Every door gets one end of a socket pair as DOOR_COM1=fd:3; one client (this
process) reads all the callers' ends. The doors are forked first and held at
a gate, so that all of them start in the same moment.

For each line speed it reports:
  - the time from the start until every caller has the first byte;
  - each caller's rate against the line rate (min/median/max): the slope of
    its bytes over time across the middle of its screen (from 5% to 95% of
    its bytes, so that neither the first nor the last partial group counts);
  - whether every caller got exactly the bytes one door alone sends its
    caller, before and after the key (a run of one door on the same board);
  - the processor of all doors together, from /proc/PID/schedstat (the
    nanoseconds each has run) over a wall interval, while they send (every
    caller has its first byte, none yet its key prompt) and while all of them
    wait at the key prompt;
  - beside the doors in the same run, as many ideal senders (bench/
    ideal_sender.c, built here with the C compiler): each sends the bytes one
    door sent its caller at the line's rate, one write a group of 100 ms, and
    waits for a key, the least a door's line can cost; the doors' processor
    while sending is given as a ratio to theirs over the same interval, and
    --runs R repeats the whole run for min/median/max of that ratio;
  - the resident set of each door (RSS, and PSS: its share of shared pages);
  - with --paste SECONDS: the sysop presses F1 on every door's console (each
    door then has a pty as its console) and every caller pastes text into the
    chat at the line rate at once; the processor of all doors meanwhile;
  - that every door, after a key from its caller, ends with exit code 0 and
    its drop file written back;
  - with --stall SECONDS, a run of its own in which every caller reads
    nothing for that long after its first bytes (small socket buffers, so
    that each door holds the rest): the doors' processor meanwhile, and that
    each caller then still gets the single door's screen whole.

Usage: full_board.py BUILD_DIR [-n N] [--baud B ...] [--uploads U] [--wait S]
                     [--paste S] [--runs R] [--stall S] [--no-anchor] [--dir DIR] [--table FILE]
Defaults: N = 255, 38400 and 115200 bit/s, an upload listing of about ten
seconds of the line, 5 s at the key prompt, no paste, the board in TMPDIR.
--table appends each figure as a row "figure|anchor|ratio|goal" for make
bench. The exit code is 1 when the run was not orderly (a caller's bytes not
those of the single door, a door that did not end with 0, a drop file not
written back), whatever the figures.
"""
import argparse
import os
import pty
import resource
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import daytally_bench

PROMPT = b"Smack"
CHAT_START = b"This is Sysop, How can I help you?"
F1 = b"\x1bOP"
KEY = b" "
DROP_SIZE = 1453
# What a caller pastes: lines of words, none of them EXIT on its own.
PASTE_TEXT = b"the quick brown fox jumps over the lazy dog, pasted into the chat\r" * 64
# A listing of this many uploads makes the screen about this many bytes.
BYTES_PER_UPLOAD = 26
STATISTICS = "12 5 3145828 9 4 2097152"


def write_board(build, board, nodes, baud, uploads):
    lines = [f"node = {nodes}", f"nodes = {nodes}", "local = no", f"baud = {baud}", "graphics = ANS",
             "status_bar = yes", "settings_lines = Board Uploads|1|N|Y|N",
             f"filler = {uploads} today now-30m 1 C:\\FILES\\NEWFILE.ZIP"]
    lines += [f"stats {n} = {STATISTICS}" for n in range(1, nodes + 1)]
    daytally_bench.write_board(build, board, lines=lines, empty=True)


HERE = os.path.dirname(os.path.abspath(__file__))


def cpu_ns(pids):
    """Nanoseconds every process has run, from /proc/PID/schedstat; one already gone counts what it had.

    /proc/PID/stat counts whole clock ticks, which read a door's few
    milliseconds as none."""
    total = 0
    for pid, last in pids.items():
        try:
            pids[pid] = last = daytally_bench.schedstat_ns(pid)
        except (OSError, IndexError, ValueError):
            pass
        total += last
    return total


def build_anchor(work):
    """The ideal sender, compiled from bench/ideal_sender.c into `work`; None without a C compiler."""
    out = os.path.join(work, "ideal_sender")
    cc = os.environ.get("CC", "cc")
    src = os.path.join(HERE, "..", "bench", "ideal_sender.c")
    try:
        subprocess.run([cc, "-O2", "-o", out, src], check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"full board: no ideal sender ({e})", file=sys.stderr)
        return None
    return out


def line_speed(arrivals):
    """Bytes a second: the least-squares slope of the bytes received against time.

    The characters of a stream reach the caller in groups, each when its last
    character is through; a fit over every group's arrival takes out the
    phase of the groups. Only the middle of the screen counts (from 5% to 95%
    of its bytes): the first group follows the start-up and the last is
    partial, and either would pull the fit away from the line's rate."""
    if not arrivals:
        return float("nan")
    total = arrivals[-1][1]
    middle = [(t, n) for t, n in arrivals if 0.05 * total <= n <= 0.95 * total]
    if len(middle) < 3:
        middle = arrivals
    if len(middle) < 3:
        return float("nan")
    ts = [t for t, _ in middle]
    ns = [n for _, n in middle]
    mt, mn = statistics.fmean(ts), statistics.fmean(ns)
    var = sum((t - mt) ** 2 for t in ts)
    return sum((t - mt) * (n - mn) for t, n in zip(ts, ns)) / var if var else float("nan")


def memory_kb(pid):
    rss = pss = None
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


class Door:
    def __init__(self, node, ideal=False):
        self.node = node
        self.ideal = ideal      # an ideal sender beside the doors, not a door
        self.pid = None
        self.caller = None      # our end of the caller's socket pair
        self.console = None     # the pty master of the sysop's console (paste runs)
        self.received = bytearray()
        self.first_byte = None
        self.last_byte = None
        self.arrivals = []      # (moment, bytes so far) at each piece before the key prompt
        self.prompt_at = None   # when the key prompt had arrived
        self.before_key = None  # the bytes received before the key
        self.chat_at = None     # offset of the chat in `received`
        self.pasted = 0
        self.exit_code = None
        self.ended = False


class Board:
    """One run of `nodes` doors on one board, started at once."""

    def __init__(self, build, board, nodes, with_console, anchor=None, screen=None, baud=None):
        self.build, self.board, self.with_console = build, board, with_console
        self.doors = [Door(n) for n in range(1, nodes + 1)]
        # As many ideal senders, each sending the single door's screen.
        self.senders = [Door(n, ideal=True) for n in range(1, nodes + 1)] if anchor else []
        self.anchor, self.screen, self.baud = anchor, screen, baud
        self.small_buffers = False
        self.sel = selectors.DefaultSelector()
        self.ticks = {}
        self.anchor_ticks = {}
        self.errors = os.path.join(board, f"stderr-{nodes}")
        os.makedirs(self.errors, exist_ok=True)

    def drop_file(self, door):
        return os.path.join(self.board, f"KVDOOR.{door.node}")

    def start(self):
        gate_r, gate_w = os.pipe()
        env = dict(os.environ, SYSTEM=self.board, TZ=os.environ.get("TZ", "UTC"), TERM="xterm",
                   DOOR_COM1="fd:3")
        env.pop("DOOR_LOG", None)
        if self.with_console:
            env.pop("DOOR_CONSOLE", None)
        else:
            env["DOOR_CONSOLE"] = "none"
        self.drops_before = {d.node: os.stat(self.drop_file(d)) for d in self.doors}
        for d in self.doors:
            ours, theirs = socket.socketpair()
            if self.small_buffers:
                # A caller who stops reading stalls the door within a few kilobytes.
                theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
                ours.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            terminal = None
            if self.with_console:
                master, terminal = pty.openpty()
            err = os.open(os.path.join(self.errors, str(d.node)), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            pid = os.fork()
            if pid == 0:
                try:
                    os.close(gate_w)
                    os.read(gate_r, 1)  # the gate: every door starts when it opens
                    os.chdir(self.board)
                    os.dup2(theirs.fileno(), 3)
                    if terminal is not None:
                        os.setsid()
                        os.dup2(terminal, 0)
                        os.dup2(terminal, 1)
                    else:
                        null = os.open("/dev/null", os.O_RDWR)
                        os.dup2(null, 0)
                        os.dup2(null, 1)
                    os.dup2(err, 2)
                    os.execve(f"{self.build}/daytally", ["daytally", str(d.node)], env)
                finally:
                    os._exit(127)
            os.close(err)
            theirs.close()
            d.pid = pid
            d.caller = ours
            ours.setblocking(False)
            self.sel.register(ours, selectors.EVENT_READ, ("caller", d))
            if terminal is not None:
                os.close(terminal)
                d.console = master
                os.set_blocking(master, False)
                self.sel.register(master, selectors.EVENT_READ, ("console", d))
            pidfd = os.pidfd_open(pid)
            self.sel.register(pidfd, selectors.EVENT_READ, ("exit", d))
            self.ticks[pid] = 0
        for d in self.senders:
            ours, theirs = socket.socketpair()
            pid = os.fork()
            if pid == 0:
                try:
                    os.close(gate_w)
                    os.read(gate_r, 1)
                    os.dup2(theirs.fileno(), 3)
                    null = os.open("/dev/null", os.O_RDWR)
                    for fd in (0, 1):
                        os.dup2(null, fd)
                    os.execv(self.anchor, ["ideal_sender", self.screen, str(self.baud), "3"])
                finally:
                    os._exit(127)
            theirs.close()
            d.pid, d.caller = pid, ours
            ours.setblocking(False)
            self.sel.register(ours, selectors.EVENT_READ, ("caller", d))
            pidfd = os.pidfd_open(pid)
            self.sel.register(pidfd, selectors.EVENT_READ, ("exit", d))
            self.anchor_ticks[pid] = 0
        os.close(gate_r)
        self.started = time.monotonic()
        os.close(gate_w)

    def pump(self, timeout):
        """Handles what is ready within `timeout`; returns the moment it looked."""
        for key, _ in self.sel.select(timeout):
            kind, d = key.data
            now = time.monotonic()
            if kind == "caller":
                try:
                    chunk = d.caller.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    chunk = b""
                if not chunk:
                    self.sel.unregister(d.caller)
                    continue
                if d.first_byte is None:
                    d.first_byte = now
                d.last_byte = now
                d.received += chunk
                if d.prompt_at is None:
                    d.arrivals.append((now, len(d.received)))
                if d.prompt_at is None and PROMPT in d.received[-len(chunk) - len(PROMPT):]:
                    d.prompt_at = now
            elif kind == "console":
                try:
                    if not os.read(d.console, 65536):
                        self.sel.unregister(d.console)
                except BlockingIOError:
                    pass
                except OSError:
                    self.sel.unregister(d.console)
            else:
                _, status = os.waitpid(d.pid, 0)
                d.exit_code = os.waitstatus_to_exitcode(status)
                d.ended = True
                self.sel.unregister(key.fileobj)
                os.close(key.fd)
        return time.monotonic()

    def pump_until(self, done, timeout, what):
        end = time.monotonic() + timeout
        while not done():
            if time.monotonic() > end:
                raise RuntimeError(f"timed out waiting for {what}")
            self.pump(min(0.05, max(0, end - time.monotonic())))

    def pump_for(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.pump(left)

    def cores_over(self, seconds, during=None):
        """The doors' processor over `seconds` of wall time, in cores."""
        t0, c0 = time.monotonic(), cpu_ns(self.ticks)
        if during:
            during(seconds)
        else:
            self.pump_for(seconds)
        t1, c1 = time.monotonic(), cpu_ns(self.ticks)
        return (c1 - c0) / 1e9 / (t1 - t0)

    def kill_all(self):
        for d in self.doors + self.senders:
            if d.pid and not d.ended:
                try:
                    os.kill(d.pid, signal.SIGKILL)
                    os.waitpid(d.pid, 0)
                except (ProcessLookupError, ChildProcessError):
                    pass

    def stderr_of(self, d):
        with open(os.path.join(self.errors, str(d.node)), errors="replace") as f:
            return f.read().strip()


def run(build, board_dir, nodes, baud, wait, paste, anchor=None, screen=None):
    """Doors 1 to `nodes` of the board at once, beside as many ideal senders
    when `anchor` is given; returns their figures."""
    b = Board(build, board_dir, nodes, with_console=paste > 0, anchor=anchor, screen=screen, baud=baud)
    fig = {"nodes": nodes, "baud": baud}
    doors = b.doors
    every = b.doors + b.senders
    try:
        b.start()
        b.pump_until(lambda: all(d.first_byte for d in every), 30, "every caller's first byte")
        fig["first_byte_all"] = max(d.first_byte for d in doors) - b.started
        fig["first_byte_median"] = statistics.median(d.first_byte - b.started for d in doors)
        # Sending: from the moment every caller has a byte to the first key
        # prompt, the doors and the ideal senders over the same interval.
        c0, a0, t0 = cpu_ns(b.ticks), cpu_ns(b.anchor_ticks), time.monotonic()
        b.pump_until(lambda: any(d.prompt_at for d in every), 600, "a key prompt")
        c1, a1, t1 = cpu_ns(b.ticks), cpu_ns(b.anchor_ticks), time.monotonic()
        fig["send_seconds"] = t1 - t0
        fig["send_cores"] = (c1 - c0) / 1e9 / (t1 - t0) if t1 > t0 else float("nan")
        if b.senders:
            fig["anchor_cores"] = (a1 - a0) / 1e9 / (t1 - t0) if t1 > t0 else float("nan")
        b.pump_until(lambda: all(d.prompt_at for d in every), 120, "every caller's key prompt")
        # The last bytes of the prompt, then quiet.
        b.pump_for(1.0)
        line_rate = baud / 10
        for d in doors:
            d.before_key = bytes(d.received)
        fig["rates"] = [line_speed(d.arrivals) / line_rate for d in doors]
        if b.senders:
            fig["anchor_rates"] = [line_speed(d.arrivals) / line_rate for d in b.senders]
            fig["anchor_same"] = sum(1 for d in b.senders if bytes(d.received) == open(screen, "rb").read())
        fig["screen_bytes"] = statistics.median(len(d.before_key) for d in doors)
        mem = [memory_kb(d.pid) for d in doors]
        fig["rss_kb"] = [m[0] for m in mem if m[0]]
        fig["pss_kb"] = [m[1] for m in mem if m[1]]
        fig["wait_seconds"] = wait
        fig["wait_cores"] = b.cores_over(wait)
        if paste:
            for d in doors:
                os.write(d.console, F1)
                d.chat_at = len(d.received)
            b.pump_until(lambda: all(CHAT_START in d.received[d.chat_at:] for d in doors), 30,
                         "every chat to start")
            b.pump_for(0.5)
            echoed0 = sum(len(d.received) for d in doors)

            def pasting(seconds):
                start = time.monotonic()
                end = start + seconds
                while (now := time.monotonic()) < end:
                    # At the line's rate, so that nothing piles up ahead of the door.
                    due = int((now - start) * line_rate * 0.99)
                    for d in doors:
                        while d.pasted < due:
                            at = d.pasted % len(PASTE_TEXT)
                            piece = PASTE_TEXT[at:at + due - d.pasted]
                            try:
                                d.pasted += d.caller.send(piece)
                            except BlockingIOError:
                                break
                    b.pump(0.02)

            fig["paste_seconds"] = paste
            fig["paste_cores"] = b.cores_over(paste, pasting)
            b.pump_for(1.0)
            fig["pasted"] = statistics.median(d.pasted for d in doors)
            fig["echoed"] = (sum(len(d.received) for d in doors) - echoed0) / len(doors)
            for d in doors:
                os.write(d.console, F1)
            b.pump_for(0.5)
        for d in every:
            try:
                d.caller.send(KEY)
            except OSError:
                pass  # a door that has ended already shows in its exit code and drop file
        b.pump_until(lambda: all(d.ended for d in every), 60, "every door to end")
        b.pump_for(0.2)  # what the last doors sent before their end
    finally:
        b.kill_all()
    fig["exit_codes"] = [d.exit_code for d in doors]
    back = []
    for d in doors:
        st = os.stat(b.drop_file(d))
        was = b.drops_before[d.node]
        back.append(st.st_size == DROP_SIZE and (st.st_ino, st.st_mtime_ns) != (was.st_ino, was.st_mtime_ns))
    fig["drops_back"] = back
    fig["streams"] = [(d.before_key, bytes(d.received[len(d.before_key):]), d.chat_at) for d in doors]
    fig["stderr"] = {d.node: b.stderr_of(d) for d in doors if b.stderr_of(d)}
    return fig


def run_stalled(build, board_dir, nodes, baud, stall, single):
    """Every caller stops reading after its first bytes, until its door has
    sent the whole screen (into its own buffer: it waits at the key prompt)
    and `stall` seconds more, then reads on: the doors' processor over those
    seconds, and whether each caller still gets the single door's screen
    whole. The screen must fit what a door keeps for a caller (64 KiB)."""
    if len(single["streams"][0][0]) > 60 * 1024:
        print(f"== {nodes} doors at {baud} bit/s: no stalled run, the screen is more than a door keeps for a caller")
        return float("nan"), True
    b = Board(build, board_dir, nodes, with_console=False)
    b.small_buffers = True
    doors = b.doors
    try:
        b.start()
        b.pump_until(lambda: all(d.first_byte for d in doors), 30, "every caller's first byte")
        for d in doors:
            b.sel.unregister(d.caller)
        time.sleep(len(single["streams"][0][0]) / (baud / 10) + 1.0)
        cores = b.cores_over(stall, during=time.sleep)
        for d in doors:
            b.sel.register(d.caller, selectors.EVENT_READ, ("caller", d))
        b.pump_until(lambda: all(PROMPT in d.received for d in doors), 120, "every caller's key prompt")
        b.pump_for(1.0)
        whole = sum(1 for d in doors if bytes(d.received) == single["streams"][0][0])
        for d in doors:
            d.caller.send(KEY)
        b.pump_until(lambda: all(d.ended for d in doors), 60, "every door to end")
    finally:
        b.kill_all()
    exits = sum(1 for d in doors if d.exit_code == 0)
    print(f"== {nodes} doors at {baud} bit/s at the key prompt, every caller reading nothing for {stall:.1f} s: "
          f"{cores:.4f} cores meanwhile ({cores / nodes * 100:.3f}% of a core a door); "
          f"then the single door's screen whole: {whole} of {nodes}; exit code 0: {exits} of {nodes}")
    return cores, whole == nodes and exits == nodes


def spread(values, fmt):
    values = sorted(values)
    return "/".join(fmt % v for v in (values[0], statistics.median(values), values[-1]))


def report(fig, single):
    """Prints one run's figures; returns whether it was orderly and what it counted."""
    n, baud = fig["nodes"], fig["baud"]
    ref_before, ref_after, _ = single["streams"][0]
    same = 0
    for before, after, chat_at in fig["streams"]:
        # After a chat the caller's bytes hold the chat; the screen before it must match.
        if before == ref_before and (chat_at is not None or after == ref_after):
            same += 1
    exits = sum(1 for c in fig["exit_codes"] if c == 0)
    drops = sum(fig["drops_back"])
    orderly = same == n and exits == n and drops == n
    head = f"{n} doors at {baud} bit/s"
    print(f"== {head}: screen of {fig['screen_bytes']:.0f} bytes")
    print(f"  every caller's first byte: {fig['first_byte_all'] * 1000:.0f} ms after the start "
          f"(median {fig['first_byte_median'] * 1000:.0f} ms)")
    print(f"  rate against the line rate, min/median/max: {spread(fig['rates'], '%.4f')}")
    print(f"  byte for byte the single door's screen: {same} of {n}")
    print(f"  processor while sending ({fig['send_seconds']:.1f} s): {fig['send_cores']:.3f} cores")
    if "anchor_cores" in fig:
        ratio = fig["send_cores"] / fig["anchor_cores"] if fig["anchor_cores"] else float("nan")
        fig["anchor_ratio"] = ratio
        print(f"  {n} ideal senders over the same interval: {fig['anchor_cores']:.3f} cores; the doors "
              f"{ratio:.2f} times that; their rates {spread(fig['anchor_rates'], '%.4f')}, "
              f"{fig['anchor_same']} of {n} sent whole")
    print(f"  processor at the key prompt ({fig['wait_seconds']:.1f} s): {fig['wait_cores']:.4f} cores")
    if fig["rss_kb"]:
        print(f"  RSS per door, min/median/max: {spread(fig['rss_kb'], '%d')} kB; "
              f"PSS {spread(fig['pss_kb'], '%d')} kB")
    if "paste_cores" in fig:
        print(f"  every caller pasting into the chat ({fig['paste_seconds']:.1f} s, {fig['pasted']:.0f} bytes "
              f"each, {fig['echoed']:.0f} bytes back): {fig['paste_cores']:.3f} cores, "
              f"{fig['paste_cores'] / n:.4f} a door")
    print(f"  exit code 0: {exits} of {n}; drop file written back: {drops} of {n}")
    for node, text in list(fig["stderr"].items())[:5]:
        print(f"  node {node} said: {text[:300]}")
    fig["counts"] = (same, exits, drops)
    return orderly


# The doors' processor while sending, as a ratio to the ideal senders', by speed:
# the wakes alone at 2400 bit/s, the emulated bytes as well above it.
SEND_GOALS = {2400: "1.15 or less", 38400: "1.5 or less", 115200: "2.5 or less"}


def write_rows(figs, table):
    """The table's rows for one speed, over every run of it (min/median/max where there are several)."""
    n, baud = figs[0]["nodes"], figs[0]["baud"]
    runs = len(figs)
    head = f"{n} doors at {baud} bit/s"
    of = f"{runs} run{'s' if runs > 1 else ''}"

    def over(key, fmt):
        return spread([f[key] for f in figs], fmt) if runs > 1 else fmt % figs[0][key]

    slowest = [min(f["rates"]) for f in figs]
    rows = [
        (f"full board, {head}: every caller's first byte (time)", "1 s", over("first_byte_all", "%.2f"),
         "1 or less"),
        (f"full board, {head}: each caller's rate, min/median/max of all callers ({of})", "the line rate",
         spread([r for f in figs for r in f["rates"]], "%.4f"), "0.995 to 1.005"),
    ]
    if runs > 1:
        rows.append((f"full board, {head}: the slowest caller's rate, min/median/max of {of} (speed)",
                     "the line rate", spread(slowest, "%.4f"), "0.995 or more"))
    if all("anchor_ratio" in f for f in figs):
        rows.append((f"full board, {head}: all doors while sending ({of}, processor)",
                     f"{n} ideal senders in the same run ({over('anchor_cores', '%.3f')} cores)",
                     f"{over('anchor_ratio', '%.2f')} (doors {over('send_cores', '%.3f')} cores)",
                     SEND_GOALS.get(figs[0]["baud"], "-")))
    else:
        rows.append((f"full board, {head}: all doors while sending ({of}, processor)", "one core",
                     over("send_cores", "%.3f"), "-"))
    rows.append((f"full board, {head}: all doors at the key prompt ({of}, processor)", "one core",
                 over("wait_cores", "%.4f"), "0.02 or less"))
    if figs[0]["rss_kb"]:
        rows.append((f"full board, {head}: RSS per door, min/median/max (kB)", "-",
                     spread(figs[0]["rss_kb"], "%d"), "-"))
    if all("paste_cores" in f for f in figs):
        rows.append((f"full board, {head}: every caller pasting into the chat ({of}, processor)", "one core",
                     f"{over('paste_cores', '%.3f')} ({figs[0]['paste_cores'] / n:.4f} a door)",
                     f"{os.cpu_count()} or less (0.03 a door)"))
    counts = [f["counts"] for f in figs]
    worst = tuple(min(c[i] for c in counts) for i in range(3))
    rows.append((f"full board, {head}: byte for byte, exit 0, drop file back (the fewest of {of})",
                 f"{n} callers", ", ".join(map(str, worst)), f"{n}, {n}, {n}"))
    with open(table, "a") as f:
        for row in rows:
            f.write("|".join(row) + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("build", nargs="?", default="build")
    p.add_argument("-n", "--nodes", type=int, default=255)
    p.add_argument("--baud", type=int, action="append")
    p.add_argument("--uploads", type=int, help="uploads listed (default: about ten seconds of the line)")
    p.add_argument("--wait", type=float, default=5.0, help="seconds measured at the key prompt")
    p.add_argument("--paste", type=float, default=0.0, help="seconds of every caller pasting into the chat")
    p.add_argument("--runs", type=int, default=1, help="runs at each speed (min/median/max over them)")
    p.add_argument("--stall", type=float, default=0.0,
                   help="seconds every caller reads nothing in a run of its own (0: no such run)")
    p.add_argument("--no-anchor", action="store_true", help="leave out the ideal senders")
    p.add_argument("--dir", default=None, help="where the boards go (default: TMPDIR)")
    p.add_argument("--table", default=None)
    a = p.parse_args()
    if not 1 <= a.nodes <= 255:
        p.error("-n must be from 1 to 255")
    build = os.path.abspath(a.build)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 12 * a.nodes + 64)), hard))
    orderly = True
    with tempfile.TemporaryDirectory(prefix="daytally-full-board-", dir=a.dir) as work:
        anchor = None if a.no_anchor else build_anchor(work)
        for baud in a.baud or [38400, 115200]:
            uploads = a.uploads if a.uploads is not None else max(1, baud // 10 * 10 // BYTES_PER_UPLOAD)
            board = os.path.join(work, f"board-{baud}")
            write_board(build, board, a.nodes, baud, uploads)
            # The screen one door alone sends, on the same board: the ideal senders send it too.
            single = run(build, board, 1, baud, 0.1, 0)
            screen = os.path.join(work, f"screen-{baud}")
            with open(screen, "wb") as f:
                f.write(single["streams"][0][0])
            figs = []
            for _ in range(a.runs):
                fig = run(build, board, a.nodes, baud, a.wait, a.paste, anchor, screen)
                orderly = report(fig, single) and orderly
                figs.append(fig)
            if a.runs > 1:
                print(f"== {a.nodes} doors at {baud} bit/s over {a.runs} runs, min/median/max:")
                print(f"  the slowest caller's rate: {spread([min(f['rates']) for f in figs], '%.4f')}")
                if anchor:
                    print(f"  the doors while sending against the ideal senders: "
                          f"{spread([f['anchor_ratio'] for f in figs], '%.2f')} (the ideal senders "
                          f"{spread([f['anchor_cores'] for f in figs], '%.3f')} cores, the doors "
                          f"{spread([f['send_cores'] for f in figs], '%.3f')})")
            if a.table:
                write_rows(figs, a.table)
            if a.stall:
                cores, whole = run_stalled(build, board, a.nodes, baud, a.stall, single)
                orderly = orderly and whole
                if a.table and cores == cores:
                    with open(a.table, "a") as f:
                        f.write(f"full board, {a.nodes} doors at {baud} bit/s at the key prompt, every caller reading nothing for "
                                f"{a.stall:.0f} s (processor)|one core|{cores:.4f} ({cores / a.nodes:.5f} a door), "
                                f"the rest whole after it|0.02 or less, as at the key prompt\n")
            shutil.rmtree(board, ignore_errors=True)
    sys.exit(0 if orderly else 1)


if __name__ == "__main__":
    main()
