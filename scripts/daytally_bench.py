"""What the scripts that time the door share: boards written by our board
tool, and processor time as the kernel accounts it.

Every program is started from an argument list, never through a shell, so
that no path or setting is taken apart or read as a command; a program that
fails raises, and so fails the measurement that needed it.
"""
import os
import resource
import subprocess
import time


def write_board(build, board, settings=(), lines=None, empty=False, force=False):
    """A board at `board`, written by the board tool of the build directory `build`.

    Each of `settings` is one NAME=VALUE argument; `lines`, when given, are
    the lines of a board file, handed to the tool on its standard input.
    `empty` leaves the sample board's records out, `force` writes over a
    board already there."""
    argv = [os.path.join(build, "daytally-board")]
    if force:
        argv.append("--force")
    argv.append(board)
    if empty:
        argv.append("--empty")
    argv += list(settings)
    text = None
    if lines is not None:
        argv += ["-f", "-"]
        text = "".join(line + "\n" for line in lines)
    subprocess.run(argv, input=text, text=True, check=True, stdout=subprocess.DEVNULL)


def schedstat_ns(pid):
    """Nanoseconds `pid` has run on a processor, from /proc/PID/schedstat.

    /proc/PID/stat counts whole clock ticks, which read a door's few
    milliseconds as none."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def cpu_seconds(pid):
    """Seconds `pid` has run on a processor so far (it must still be running)."""
    return schedstat_ns(pid) / 1e9


def run_cpu_seconds(argv, cwd, env, cpu):
    """One run of `argv` in `cwd`, pinned to processor `cpu`, its standard
    streams on /dev/null: the processor time (user and system) the kernel
    accounts to it once it is reaped. Raises when it does not end with 0."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    pid = os.fork()
    if pid == 0:
        try:
            os.sched_setaffinity(0, {cpu})
            os.chdir(cwd)
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.execvpe(argv[0], argv, env)
        finally:
            os._exit(127)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv[0]} ended with {status}")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def spawn_wall_cpu(argv, cwd, env, stderr_path=os.devnull):
    """One run of `argv` in `cwd`, started with posix_spawn from this
    process (so on its processors: pin it first), its standard input and
    output on /dev/null and its standard error in `stderr_path`: its wall
    time from the spawn to its end, and its processor time read from
    /proc/PID/schedstat while it is a zombie, before it is reaped. Raises when
    it does not end with 0."""
    os.chdir(cwd)
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    wall = time.perf_counter() - start
    cpu = cpu_seconds(pid)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        with open(stderr_path, errors="replace") as f:
            raise RuntimeError(f"{argv[0]} ended with {status}: {f.read()[-2000:]}")
    return wall, cpu


def write_other_board(build, kind, root, keys):
    """Another board's files at `root`, written by the board tool of `build`:
    `kind` is its option (--enigma, --synchronet, --wwiv), each of `keys` one
    KEY=VALUE argument."""
    argv = [os.path.join(build, "daytally-board"), kind, root] + list(keys)
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
