#!/usr/bin/env python3
"""The door's whole run on another board's files against the least that reads them.

    scripts/board_cost.py BUILD_DIR [--rounds N] [--dir DIR] [--cpu CPU] [--table FILE]

In a temporary directory under DIR (default /dev/shm where it can be
written, else TMPDIR or /tmp) the board tool writes, beside a board of the
door's own for CONFIG.1 and the drop file (DAYTALLY.CFG's line 2 naming the
area):
  - an ENiGMA board of 100,000 files in four areas over ten days and 14,400
    logins, its anchor sqlite3 running the door's own three queries (taken
    from the reader's source, so they stay the same) on the same databases,
    opened read-only;
  - a Synchronet board whose area holds 100,000 files, 2,541 of them in the
    last 24 hours, its anchor bench_synchronet_anchor (the same .ini lines,
    csts.tab's last line and the .sid records of the last 24 hours, found by a
    binary search);
  - a WWIV board of the same 100,000 files in four directories, its anchor
    bench_wwiv_anchor (status.dat, zlog.dat, every .dir record for the day's
    bytes, the area's last 24 hours sorted by upload time);
  - two more Synchronet boards whose .sid hold 1,000 and 1,000,000 files, the
    same 100 in the last 24 hours, for the door's run on the one against the
    other.
Each round runs the door, its anchor, the door on a board of its own kind
with no figures and no uploads, /bin/true, and the door on a board of its
own kind listing as many uploads (2,541) as the area does, in turn, pinned to processor
CPU (default: the last), the order reversed every other round, after a few
rounds not counted: the door a local session (DOOR_CONSOLE=none, no pause at
the end, its standard streams not a terminal). A round's ratio is the door's
over the anchor's, of processor time (from /proc/PID/schedstat) and of wall
time, for the whole run and for what each costs beyond the empty board's run
and /bin/true's (what reading the other board costs the door against what it
costs the anchor beyond starting), and of the door against itself on its own
board with the same listing. The script prints them as min/median/max
over N rounds (default 30) with each side's medians, and with --table FILE
appends make bench's rows.
"""
import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

from daytally_bench import spawn_wall_cpu, write_board, write_other_board

# The board's zone, as the reader's own benchmark uses: a local day that is
# not UTC's.
ZONE = "America/Denver"
DAY = 86400
# The uploads of the last 24 hours each board's listed area holds.
LISTED = 2541
QUERIES = ("kDayFilesQuery", "kUploadsQuery", "kDayCallsQuery")


def door_queries(source):
    """The reader's SQL, by name, from its source file."""
    with open(source) as f:
        text = f.read()
    found = {m.group(1): m.group(2) for m in re.finditer(r'constexpr char (k\w+Query)\[\] = R"\((.*?)\)";', text, re.S)}
    missing = [q for q in QUERIES if q not in found]
    if missing:
        sys.exit(f"board_cost: {source} has no {', '.join(missing)}: the anchor would not run the door's queries")
    return found


def day_text(unix):
    return time.strftime("%Y-%m-%d", time.localtime(unix))


def enigma_script(queries, area, path):
    """The anchor's commands for this moment: the two days' figures and the
    area's last 24 hours from the file base, then the logins from the system
    log, each database opened read-only, as the door asks them. A value is
    an SQL expression to the shell: text goes in quotes within quotes."""
    now = int(time.time())
    lines = [f".parameter set ?1 \"'{day_text(now)}'\"", f".parameter set ?2 \"'{day_text(now - DAY)}'\"",
             queries["kDayFilesQuery"].strip() + ";",
             ".parameter clear", f".parameter set ?1 \"'{area}'\"", f".parameter set ?2 {now - DAY}",
             queries["kUploadsQuery"].strip() + ";",
             ".open --readonly db/system.sqlite3",
             f".parameter set ?1 \"'{day_text(now)}'\"", f".parameter set ?2 \"'{day_text(now - DAY)}'\"",
             queries["kDayCallsQuery"].strip() + ";"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def spread(xs):
    return f"{min(xs):.2f}/{statistics.median(xs):.2f}/{max(xs):.2f}"


class Rounds:
    """Runs of several commands in turn, the order reversed every other
    round, after a few rounds not counted."""

    def __init__(self, rounds, warmup, errors):
        self.rounds, self.warmup, self.errors = rounds, warmup, errors

    def run(self, *sides):
        """Each of `sides` is (argv, cwd, env, before), `before` called ahead
        of each run (None for nothing): a list for each side of its
        (wall, processor) seconds, round by round."""
        def once(side):
            argv, cwd, env, before = side
            if before:
                before()
            return spawn_wall_cpu(argv, cwd, env, self.errors)
        for _ in range(self.warmup):
            for side in sides:
                once(side)
        runs = [[] for _ in sides]
        for i in range(self.rounds):
            order = list(range(len(sides)))
            if i % 2:
                order.reverse()
            for k in order:
                runs[k].append(once(sides[k]))
        return runs


def ratios(a, b, a0=None, b0=None):
    """Round by round, a over b, of processor time and of wall time; with
    a0 and b0, (a - a0) over (b - b0), the marginal cost. With each side's
    medians (of the differences, for a marginal ratio) in ms."""
    def cost(x, x0, k, i):
        return x[i][k] - (x0[i][k] if x0 else 0)
    out = {}
    for k, what in ((1, "cpu"), (0, "wall")):
        n = len(a)
        out[what] = spread([cost(a, a0, k, i) / cost(b, b0, k, i) for i in range(n)])
        out["a_" + what] = statistics.median(cost(a, a0, k, i) for i in range(n)) * 1e3
        out["b_" + what] = statistics.median(cost(b, b0, k, i) for i in range(n)) * 1e3
    return out


def text_of(r, a_name, b_name, rounds, plus=""):
    return (f"{r['cpu']} processor, {r['wall']} wall over {rounds} rounds ({a_name} {plus}{r['a_cpu']:.2f} ms "
            f"processor, {plus}{r['a_wall']:.2f} ms wall; {b_name} {plus}{r['b_cpu']:.2f} ms, "
            f"{plus}{r['b_wall']:.2f} ms; medians)")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("build")
    p.add_argument("--rounds", type=int, default=30)
    p.add_argument("--warmup", type=int, default=3)
    p.add_argument("--dir")
    p.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)))
    p.add_argument("--table")
    a = p.parse_args()
    build = os.path.abspath(a.build)
    here = os.path.dirname(os.path.abspath(__file__))
    door = os.path.join(build, "daytally")
    sqlite3 = shutil.which("sqlite3")
    if not sqlite3:
        sys.exit("board_cost: sqlite3 is not installed (scripts/install-deps.sh installs it)")
    queries = door_queries(os.path.join(here, "..", "src", "report", "boards", "enigma.cpp"))
    base = a.dir or ("/dev/shm" if os.access("/dev/shm", os.W_OK) else tempfile.gettempdir())
    os.environ["TZ"] = ZONE
    time.tzset()
    os.sched_setaffinity(0, {a.cpu})
    work = tempfile.mkdtemp(prefix="daytally-board-cost.", dir=base)
    rows = []
    n = a.rounds

    def say(text):
        print(text, file=sys.stderr, flush=True)

    try:
        rounds = Rounds(n, a.warmup, os.path.join(work, "stderr"))
        now = int(time.time())
        env = {k: v for k, v in os.environ.items() if not k.startswith("DOOR_")}
        env.update(TZ=ZONE, DOOR_CONSOLE="none")

        def native(name, area):
            system = os.path.join(work, name)
            write_board(build, system, [f"settings_lines=Bench|{area}|N|N|N", "local=yes", "status_bar=no"],
                        empty=True)
            return system

        def door_on(system, kind=None, root=None):
            e = dict(env, SYSTEM=system)
            if kind:
                e["DOOR_BOARD"] = f"{kind}:{root}"
            return ([door, "1"], system, e, None)

        # The door's own part of a run, the same for every board: on a board
        # of its own kind with no figures and no uploads, against /bin/true.
        empty = native("native-empty", "1")
        own = (door_on(empty), (["/bin/true"], empty, dict(env), None))
        # And on a board of its own kind listing as many uploads as each other
        # board's area does: what the listing costs the door whatever board
        # it comes from.
        listing = os.path.join(work, "native-listing")
        write_board(build, listing, ["settings_lines=Bench|1|N|N|N", "local=yes", "status_bar=no"],
                    lines=[f"filler = {LISTED} today now-30m 1 C:\\FILES\\TODAY.ZIP"], empty=True)
        own_listing = door_on(listing)

        def whole_and_marginal(label, door_side, anchor_side, anchor_name, anchor_text, goal):
            say(f"== {label}: the door against {anchor_name}")
            d, an, d0, t0, dl = rounds.run(door_side, anchor_side, *own, own_listing)
            whole = ratios(d, an)
            marginal = ratios(d, an, d0, t0)
            against_own = ratios(d, dl)
            say("  whole run: " + text_of(whole, "door", anchor_name, n))
            say("  beyond the door's own start-up and /bin/true's: " + text_of(marginal, "door", anchor_name, n, "+"))
            say(f"  against the door on its own board listing {LISTED:,}: " + text_of(against_own, "door", "own board", n))
            rows.append((f"{label}, the door's whole run, tmpfs, in turn on one processor (processor time, wall)",
                         anchor_text, text_of(whole, "door", anchor_name, n), goal))
            rows.append((f"{label}, the same less the door on a board with no figures and no uploads (processor "
                         "time, wall)", anchor_text + ", less /bin/true", text_of(marginal, "door", anchor_name, n, "+"),
                         "-"))
            rows.append((f"{label}, the door's whole run against its run on a board of its own kind listing as many "
                         f"({LISTED:,}) uploads (processor time, wall)", "the door on its own board",
                         text_of(against_own, "door", "own board", n), "-"))

        # ENiGMA: four areas of 25,000 files, one every 34 seconds, so that
        # each holds ten days and lists about 2,540 in the last 24 hours.
        enigma = os.path.join(work, "enigma")
        keys = [f"files=25000 area{k} 100000 @{now - 850_000 + 8 * k} 34" for k in range(4)]
        keys.append(f"logins=14400 @{now - 864_000} 60")
        write_other_board(build, "--enigma", enigma, keys)
        script = os.path.join(work, "anchor.sql")
        anchor = ([sqlite3, "-readonly", "-batch", os.path.join(enigma, "db", "file.sqlite3"), f".read {script}"],
                  enigma, dict(env), lambda: enigma_script(queries, "area1", script))
        whole_and_marginal("ENiGMA board of 100,000 files (four areas of ten days, 14,400 logins)",
                           door_on(native("native-enigma", "area1"), "enigma", enigma), anchor, "sqlite3",
                           "sqlite3 running the door's three queries on the same databases, read-only", "1.3 or less")

        def synchronet(name, keys):
            root = os.path.join(work, name)
            write_other_board(build, "--synchronet", root,
                              ["date=today", "today=12 5 3M", "csts=today 10 4 2097152"] + keys)
            return root

        sbbs = synchronet("sbbs-100000", [f"files main = 100000 now-{100_000 * 34 - 30} 34"])
        system = native("native-sbbs", "main")
        anchor = ([os.path.join(build, "bench_synchronet_anchor"), sbbs, "main"], sbbs, dict(env), None)
        whole_and_marginal("Synchronet board of 100,000 files (2,541 in the last 24 hours)",
                           door_on(system, "synchronet", sbbs), anchor, "anchor",
                           "bench_synchronet_anchor: the same .ini values, csts.tab's last line and .sid records, "
                           "found by a binary search", "1.3 or less")

        # WWIV: the same four areas of 25,000 files as ENiGMA's, in four
        # directories' .dir lists.
        wwiv = os.path.join(work, "wwiv")
        keys = ["date1=today", "date2=yesterday", "calls_today=12", "uploads_today=5", "zlog=yesterday:10:4"]
        keys += [f"dir=area{k}" for k in range(4)]
        keys += [f"files=area{k}:25000:{now - 850_000 + 8 * k}:34:100000" for k in range(4)]
        write_other_board(build, "--wwiv", wwiv, keys)
        anchor = ([os.path.join(build, "bench_wwiv_anchor"), wwiv, "area1"], wwiv, dict(env), None)
        whole_and_marginal("WWIV board of 100,000 files (four directories of ten days)",
                           door_on(native("native-wwiv", "area1"), "wwiv", wwiv), anchor, "anchor",
                           "bench_wwiv_anchor: the same status.dat, zlog.dat and .dir records, the day's bytes added "
                           "up and the area's last 24 hours sorted by time", "1.3 or less")

        day = [f"files main = 100 now-{DAY - 60} 600"]
        small = synchronet("sbbs-1000", [f"files main = 900 now-{2 * DAY + 900 * 60} 60"] + day)
        large = synchronet("sbbs-1000000", [f"files main = 999900 now-{2 * DAY + 999_900 * 60} 60"] + day)
        say("== Synchronet .sid of 1,000,000 files against one of 1,000: the door's whole run")
        big, little = rounds.run(door_on(system, "synchronet", large), door_on(system, "synchronet", small))
        r = ratios(big, little)
        say("  " + text_of(r, "1,000,000", "1,000", n))
        rows.append(("Synchronet .sid of 1,000,000 files, the same 100 in the last 24 hours, the door's whole run, "
                     "tmpfs, in turn on one processor (processor time, wall)",
                     "the door on a .sid of 1,000 files", text_of(r, "1,000,000", "1,000", n), "1.10 or less"))
    finally:
        os.chdir(base)
        shutil.rmtree(work, ignore_errors=True)
    if a.table:
        with open(a.table, "a") as f:
            for row in rows:
                f.write("|".join(row) + "\n")


if __name__ == "__main__":
    main()
