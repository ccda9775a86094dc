#!/usr/bin/env python3
"""A full board on one machine: N doors started at once, each with its own caller.

The board is written by daytally-board with N nodes, each node with its
statistics file, its configuration and a caller on a line at the chosen speed.
Every door gets one end of a socket pair as DOOR_COM1=fd:3; one client (this
process) reads all the callers' ends. The doors are forked first and held at
a gate, so that all of them start in the same moment.

For each line speed it reports:
  - the time from the start until every caller has the first byte;
  - each caller's rate against the line rate (min/median/max), from its first
    byte to the key prompt (the slope of its bytes over time);
  - whether every caller got exactly the bytes one door alone sends its
    caller, before and after the key (a run of one door on the same board);
  - the processor of all doors together, from /proc/PID/stat (utime + stime)
    over a wall interval, while they send (every caller has its first byte,
    none yet its key prompt) and while all of them wait at the key prompt;
  - the resident set of each door (RSS, and PSS: its share of shared pages);
  - with --paste SECONDS: the sysop presses F1 on every door's console (each
    door then has a pty as its console) and every caller pastes text into the
    chat at the line rate at once; the processor of all doors meanwhile;
  - that every door, after a key from its caller, ends with exit code 0 and
    its drop file written back.

Usage: full_board.py BUILD_DIR [-n N] [--baud B ...] [--uploads U] [--wait S]
                     [--paste S] [--dir DIR] [--table FILE]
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

PROMPT = b"Smack"
CHAT_START = b"This is Sysop, How can I help you?"
F1 = b"\x1bOP"
KEY = b" "
DROP_SIZE = 1453
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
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
    subprocess.run([f"{build}/daytally-board", board, "--empty", "-f", "-"], input="\n".join(lines) + "\n",
                   text=True, check=True, stdout=subprocess.DEVNULL)


def cpu_ticks(pids):
    """utime + stime of every door, in clock ticks; a door already gone counts what it had."""
    total = 0
    for pid, last in pids.items():
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            pids[pid] = last = int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
        total += last
    return total


def line_speed(arrivals):
    """Bytes a second: the least-squares slope of the bytes received against time.

    The characters of a stream reach the caller in groups, each when its last
    character is through; a fit over every group's arrival takes out the
    phase of the first and the last group, which the first-to-last-byte span
    would count as a change of speed."""
    if len(arrivals) < 3:
        return float("nan")
    ts = [t for t, _ in arrivals]
    ns = [n for _, n in arrivals]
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
    def __init__(self, node):
        self.node = node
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

    def __init__(self, build, board, nodes, with_console):
        self.build, self.board, self.with_console = build, board, with_console
        self.doors = [Door(n) for n in range(1, nodes + 1)]
        self.sel = selectors.DefaultSelector()
        self.ticks = {}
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
        t0, c0 = time.monotonic(), cpu_ticks(self.ticks)
        if during:
            during(seconds)
        else:
            self.pump_for(seconds)
        t1, c1 = time.monotonic(), cpu_ticks(self.ticks)
        return (c1 - c0) / CLOCK_TICKS / (t1 - t0)

    def kill_all(self):
        for d in self.doors:
            if d.pid and not d.ended:
                try:
                    os.kill(d.pid, signal.SIGKILL)
                    os.waitpid(d.pid, 0)
                except (ProcessLookupError, ChildProcessError):
                    pass

    def stderr_of(self, d):
        with open(os.path.join(self.errors, str(d.node)), errors="replace") as f:
            return f.read().strip()


def run(build, board_dir, nodes, baud, wait, paste):
    """Doors 1 to `nodes` of the board at once; returns their figures."""
    b = Board(build, board_dir, nodes, with_console=paste > 0)
    fig = {"nodes": nodes, "baud": baud}
    doors = b.doors
    try:
        b.start()
        b.pump_until(lambda: all(d.first_byte for d in doors), 30, "every caller's first byte")
        fig["first_byte_all"] = max(d.first_byte for d in doors) - b.started
        fig["first_byte_median"] = statistics.median(d.first_byte - b.started for d in doors)
        # Sending: from the moment every caller has a byte to the first key prompt.
        c0, t0 = cpu_ticks(b.ticks), time.monotonic()
        b.pump_until(lambda: any(d.prompt_at for d in doors), 600, "a key prompt")
        c1, t1 = cpu_ticks(b.ticks), time.monotonic()
        fig["send_seconds"] = t1 - t0
        fig["send_cores"] = (c1 - c0) / CLOCK_TICKS / (t1 - t0) if t1 > t0 else float("nan")
        b.pump_until(lambda: all(d.prompt_at for d in doors), 120, "every caller's key prompt")
        # The last bytes of the prompt, then quiet.
        b.pump_for(1.0)
        line_rate = baud / 10
        for d in doors:
            d.before_key = bytes(d.received)
        fig["rates"] = [line_speed(d.arrivals) / line_rate for d in doors]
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
        for d in doors:
            try:
                d.caller.send(KEY)
            except OSError:
                pass  # a door that has ended already shows in its exit code and drop file
        b.pump_until(lambda: all(d.ended for d in doors), 60, "every door to end")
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


def spread(values, fmt):
    values = sorted(values)
    return "/".join(fmt % v for v in (values[0], statistics.median(values), values[-1]))


def report(fig, single, table):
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
    if table:
        rates = sorted(fig["rates"])
        rows = [
            (f"full board, {head}: every caller's first byte (time)", "1 s", f"{fig['first_byte_all']:.2f}",
             "1 or less"),
            (f"full board, {head}: each caller's rate, min/median/max (speed)", "the line rate",
             spread(rates, "%.4f"), "0.995 to 1.005"),
            (f"full board, {head}: all doors while sending (processor)", "one core", f"{fig['send_cores']:.3f}",
             "0.5 or less" if baud <= 38400 else "1 or less"),
            (f"full board, {head}: all doors at the key prompt (processor)", "one core",
             f"{fig['wait_cores']:.4f}", "0.02 or less"),
        ]
        if fig["rss_kb"]:
            rows.append((f"full board, {head}: RSS per door, min/median/max (kB)", "-",
                         spread(fig["rss_kb"], "%d"), "-"))
        if "paste_cores" in fig:
            rows.append((f"full board, {head}: every caller pasting into the chat (processor)", "one core",
                         f"{fig['paste_cores']:.3f} ({fig['paste_cores'] / n:.4f} a door)",
                         f"{os.cpu_count()} or less (0.03 a door)"))
        rows.append((f"full board, {head}: byte for byte, exit 0, drop file back", f"{n} callers",
                     f"{same}, {exits}, {drops}", f"{n}, {n}, {n}"))
        with open(table, "a") as f:
            for row in rows:
                f.write("|".join(row) + "\n")
    return orderly


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("build", nargs="?", default="build")
    p.add_argument("-n", "--nodes", type=int, default=255)
    p.add_argument("--baud", type=int, action="append")
    p.add_argument("--uploads", type=int, help="uploads listed (default: about ten seconds of the line)")
    p.add_argument("--wait", type=float, default=5.0, help="seconds measured at the key prompt")
    p.add_argument("--paste", type=float, default=0.0, help="seconds of every caller pasting into the chat")
    p.add_argument("--dir", default=None, help="where the boards go (default: TMPDIR)")
    p.add_argument("--table", default=None)
    a = p.parse_args()
    if not 1 <= a.nodes <= 255:
        p.error("-n must be from 1 to 255")
    build = os.path.abspath(a.build)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8 * a.nodes + 64)), hard))
    orderly = True
    with tempfile.TemporaryDirectory(prefix="daytally-full-board-", dir=a.dir) as work:
        for baud in a.baud or [38400, 115200]:
            uploads = a.uploads if a.uploads is not None else max(1, baud // 10 * 10 // BYTES_PER_UPLOAD)
            board = os.path.join(work, f"board-{baud}")
            write_board(build, board, a.nodes, baud, uploads)
            # The screen one door alone sends, on the same board.
            single = run(build, board, 1, baud, 0.1, 0)
            fig = run(build, board, a.nodes, baud, a.wait, a.paste)
            orderly = report(fig, single, a.table) and orderly
            shutil.rmtree(board, ignore_errors=True)
    sys.exit(0 if orderly else 1)


if __name__ == "__main__":
    main()
