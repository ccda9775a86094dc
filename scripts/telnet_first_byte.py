#!/usr/bin/env python3
"""Time from a telnet client's connect to the first byte of the door's screen,
with the caller's socket handed to the door on stdin and stdout as inetd and
xinetd hand it (socat's EXEC with nofork), for PuTTY's plink, which answers
the terminal-type questions with Nagle's rule on at its end.

    scripts/telnet_first_byte.py BUILD_DIR [RUNS]

Prints min/median/max in milliseconds over RUNS connections (default 12).
"""
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def one_run(build):
    with tempfile.TemporaryDirectory() as board:
        subprocess.run([os.path.join(build, "daytally-board"), board, "local=no"], check=True,
                       stdout=subprocess.DEVNULL)
        port = free_port()
        env = dict(os.environ, SYSTEM=board, DOOR_COM1="stdio,telnet", DOOR_CONSOLE="none")
        door = os.path.join(build, "daytally")
        server = subprocess.Popen(["socat", f"TCP-LISTEN:{port},reuseaddr,bind=127.0.0.1",
                                   f"EXEC:{door} 1,nofork"], cwd=board, env=env)
        try:
            for _ in range(100):
                with socket.socket() as probe:
                    if probe.connect_ex(("127.0.0.1", port)) != 0:
                        time.sleep(0.01)
                        continue
                break
            # The probe was the one caller socat takes: start it again for plink.
            server.wait(timeout=10)
            server = subprocess.Popen(["socat", f"TCP-LISTEN:{port},reuseaddr,bind=127.0.0.1",
                                       f"EXEC:{door} 1,nofork"], cwd=board, env=env)
            time.sleep(0.2)
            start = time.monotonic()
            client = subprocess.Popen(["plink", "-telnet", "-batch", "-P", str(port), "127.0.0.1"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, env=dict(os.environ, TERM="xterm"))
            try:
                ready, _, _ = select.select([client.stdout], [], [], 5)
                if not ready or not os.read(client.stdout.fileno(), 1):
                    sys.exit("telnet_first_byte: the door sent nothing within 5 s")
                return (time.monotonic() - start) * 1000
            finally:
                client.kill()
                client.wait()
        finally:
            server.kill()
            server.wait()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    times = [one_run(build) for _ in range(runs)]
    print(f"first byte for plink, {runs} runs: {min(times):.1f}/{statistics.median(times):.1f}/{max(times):.1f} ms")


if __name__ == "__main__":
    main()
