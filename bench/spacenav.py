#!/usr/bin/python3
"""Side-by-side benchmark of the 3D mouse's cost when it is not used: the viewer built
without libspnav (as it was before it) against the one built with it, with no daemon, with
a stale socket left by a daemon that crashed, with a daemon connected and idle, and with
the daemon killed after the viewer had connected (it then looks for the socket once a
second). Interleaved rounds on one Xvfb screen, as bench/run.py runs them: start-up to
the first frame and CPU seconds over a span of idle redraw. Prints medians and the ratios
to the build without libspnav. No pass or fail: numbers to compare.

Usage: bench/spacenav.py [--rounds N] [--span S] [--build DIR] [--without DIR]
The build without libspnav is made in --without (default build-bench-without/) if missing.
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "bench"))

from harness import X11, StandInDaemon, Xvfb  # noqa: E402
from run import SIZES, SessionBus, measure  # noqa: E402


def build_without(directory):
    binary = os.path.join(directory, "morvella")
    if not os.path.exists(binary):
        subprocess.run(["cmake", "-S", ROOT, "-B", directory, "-DMORVELLA_SPACENAV=OFF",
                        "-DBUILD_TESTING=OFF", "-DMORVELLA_BUILD_BENCHMARKS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", directory, "--target", "morvella", "--parallel",
                        str(os.cpu_count())], check=True, stdout=subprocess.DEVNULL)
    return binary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--span", type=float, default=4.0, help="seconds of idle redraw")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--without", default=os.path.join(ROOT, "build-bench-without"))
    args = parser.parse_args()
    without = build_without(args.without)
    viewer = os.path.join(args.build, "morvella")
    scratch = tempfile.TemporaryDirectory(prefix="morvella-bench-spnav-")
    missing = os.path.join(scratch.name, "none.sock")
    stale = os.path.join(scratch.name, "stale.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(stale)
    listener.close()
    live = os.path.join(scratch.name, "live.sock")

    def connected(kill):
        daemon = StandInDaemon(live).start()

        def settled():
            daemon.wait_for_client()
            if kill:
                daemon.kill()
        return daemon, settled

    # Name: command, socket, whether a daemon is started for it and then killed.
    programs = {
        "without libspnav": (without, missing, None),
        "no daemon": (viewer, missing, None),
        "stale socket": (viewer, stale, None),
        "daemon idle": (viewer, live, False),
        "daemon killed": (viewer, live, True),
    }
    results = {name: [] for name in programs}
    with Xvfb(size=(1920, 1200)) as server, SessionBus() as bus:
        x = X11(server.display)
        for round_number in range(args.rounds):
            for name, (binary, path, kill) in programs.items():
                daemon, settled = connected(kill) if kill is not None else (None, None)
                try:
                    results[name].append(measure(server, bus, x, [binary], SIZES[0], args.span,
                                                 0, env={"SPNAV_SOCKET": path},
                                                 settled=settled))
                finally:
                    if daemon:
                        daemon.kill()
            print(f"round {round_number + 1}/{args.rounds} done", file=sys.stderr)
        x.close()
    scratch.cleanup()

    def median(name, key):
        return statistics.median(run[key] for run in results[name])

    keys = ["startup", "cpu"] if args.span else ["startup"]
    print(f"{args.rounds} interleaved rounds, {args.span:g} s of idle redraw at 40 Hz each, "
          f"{SIZES[0][0]} x {SIZES[0][1]}; medians, and the fastest start")
    titles = {"startup": "start s", "cpu": "CPU s"}
    print(f"{'':32} " + " ".join(f"{titles[key]:>8}" for key in keys) + f" {'fastest':>8}")
    for name in programs:
        cells = [f"{median(name, key):8.3f}" for key in keys]
        fastest = min(run["startup"] for run in results[name])
        print(f"{name:32} " + " ".join(cells) + f" {fastest:8.3f}")
    for name in list(programs)[1:]:
        cells = [f"{median(name, key) / median('without libspnav', key):8.2f}" for key in keys]
        print(f"{name + '/without libspnav':32} " + " ".join(cells))


if __name__ == "__main__":
    main()
