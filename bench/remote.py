#!/usr/bin/python3
"""The viewer over ssh -X through a link of a limited rate, as a remote user meets it:
a local sshd of its own forwards X to an Xvfb without MIT-SHM (a display on another
machine cannot map the viewer's shared memory, so Mesa's software GL sends each frame
with XPutImage), through a rate-limiting proxy. For each binary given, side by side and
interleaved: the traffic over the link while idle, the time from Ctrl+T sent to the top
view on the screen, from a drag's release to its last position on the screen, and from
Ctrl+Q to the process's end. No pass or fail: numbers to compare.

Usage: bench/remote.py [--rounds N] [--mbit M] [--compress] BINARY [BINARY ...]
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from harness import GREEN, Xvfb, wait_until  # noqa: E402
from harness.remote import Link, Sshd, SshViewer  # noqa: E402


def top_view(picture):
    # From the top, the green segment points at the viewer: none of it shows.
    return GREEN not in picture.colours()


def one_run(server, sshd, binary, mbit, compress):
    with Link(sshd.port, rate=mbit * 1e6 / 8) as link:
        viewer = SshViewer(server, sshd, link.port, ["-C"] if compress else [], binary)
        try:
            viewer.start()
            time.sleep(1)  # let what the start sent drain
            before, start = link.carried(), time.monotonic()
            time.sleep(2)
            idle = (link.carried() - before) / (time.monotonic() - start)
            sent = time.monotonic()
            viewer.key("ctrl+t")
            wait_until(lambda: top_view(viewer.grab_view()), interval=0.005)
            top = time.monotonic() - sent
            viewer.key("ctrl+i")
            viewer.wait_for_view(lambda p: not top_view(p))
            sent = time.monotonic()
            viewer.key("ctrl+q")
            viewer.wait()
            end = time.monotonic() - sent
            return idle, top, end
        finally:
            viewer.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--mbit", type=float, default=100)
    parser.add_argument("--compress", action="store_true")
    parser.add_argument("binaries", nargs="+")
    options = parser.parse_args()
    results = {binary: [] for binary in options.binaries}
    with Xvfb(options=["-extension", "MIT-SHM"]) as server, Sshd() as sshd:
        for _ in range(options.rounds):
            for binary in options.binaries:
                results[binary].append(one_run(server, sshd, binary, options.mbit,
                                               options.compress))
    print(f"ssh -X{' -C' if options.compress else ''} at {options.mbit:g} Mbit/s, "
          f"medians of {options.rounds}")
    print(f"{'binary':40} {'idle MB/s':>10} {'Ctrl+T s':>9} {'Ctrl+Q s':>9}")
    for binary, runs in results.items():
        idle, top, end = (statistics.median(column) for column in zip(*runs))
        print(f"{binary:40} {idle / 1e6:10.2f} {top:9.3f} {end:9.3f}")


if __name__ == "__main__":
    main()
