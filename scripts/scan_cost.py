#!/usr/bin/env python3
"""The upload scan's marginal cost against cat's, in pairs on one processor.

    scripts/scan_cost.py BUILD_DIR EMPTY_BOARD FULL_BOARD [PAIRS] [CPU]

EMPTY_BOARD and FULL_BOARD are boards of our tool that differ only in the
old records of the upload log the scan passes over. Each pair runs, pinned
to processor CPU (default: the last), the door and cat of the same files
on both boards, in alternating order; a pair's marginal ratio is
(door on FULL - door on EMPTY) / (cat on FULL - cat on EMPTY), each time the
process's own processor time (user + system, from the kernel's rusage) so
that other work on the machine does not count. Prints the ratios'
min/median/max over PAIRS pairs (default 9) and each side's median
marginal cost, and with --table FILE appends the row for make bench.
"""
import argparse
import glob
import os
import statistics

from daytally_bench import run_cpu_seconds


def files_of(board):
    names = ["UPLOAD.DAT", "CONFIG.1", "KVDOOR.1", "DAYTALLY.CFG"] + sorted(
        os.path.basename(p) for p in glob.glob(os.path.join(board, "BBS*.DAT")))
    return names


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("build")
    p.add_argument("empty")
    p.add_argument("full")
    p.add_argument("pairs", nargs="?", type=int, default=9)
    p.add_argument("cpu", nargs="?", type=int, default=max(os.sched_getaffinity(0)))
    p.add_argument("--table")
    p.add_argument("--label", default="")
    a = p.parse_args()
    door = os.path.join(os.path.abspath(a.build), "daytally")
    a.empty, a.full = os.path.abspath(a.empty), os.path.abspath(a.full)
    runs = {}

    def once(what, board):
        env = dict(os.environ, SYSTEM=board, DOOR_CONSOLE="none")
        cmd = [door, "1"] if what == "door" else ["cat"] + files_of(board)
        return run_cpu_seconds(cmd, board, env, a.cpu)

    ratios, door_marg, cat_marg = [], [], []
    # Once each to bring the files into memory.
    for board in (a.empty, a.full):
        for what in ("door", "cat"):
            once(what, board)
    for i in range(a.pairs):
        order = [("door", a.empty), ("door", a.full), ("cat", a.empty), ("cat", a.full)]
        if i % 2:
            order.reverse()
        for what, board in order:
            runs[(what, board)] = once(what, board)
        d = runs[("door", a.full)] - runs[("door", a.empty)]
        c = runs[("cat", a.full)] - runs[("cat", a.empty)]
        door_marg.append(d)
        cat_marg.append(c)
        ratios.append(d / c if c > 0 else float("nan"))
    ratios.sort()
    spread = f"{ratios[0]:.2f}/{statistics.median(ratios):.2f}/{ratios[-1]:.2f}"
    print(f"marginal ratio over {a.pairs} pairs, min/median/max: {spread}; door +"
          f"{statistics.median(door_marg) * 1e3:.1f} ms, cat +{statistics.median(cat_marg) * 1e3:.1f} ms "
          f"(processor time, pinned to processor {a.cpu})")
    if a.table:
        with open(a.table, "a") as f:
            f.write(f"the upload scan{a.label}, marginal, in pairs on one processor, min/median/max of "
                    f"{a.pairs} (processor time)|cat's marginal cost|{spread} (door +"
                    f"{statistics.median(door_marg) * 1e3:.1f} ms, cat +{statistics.median(cat_marg) * 1e3:.1f} ms)"
                    f"|1.1 or less\n")


if __name__ == "__main__":
    main()
