#!/usr/bin/python3
"""Soak: the viewer on Xvfb for a span (default ten minutes) with input every second,
its resident memory sampled every few seconds. Prints the growth per minute after a
warm-up, which should be zero within noise.

Usage: bench/soak.py [--minutes M] [--interval S] [BINARY]   (default: build/morvella)
"""

import argparse
import os
import random
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from harness import Viewer, Xvfb  # noqa: E402


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def slope(points):
    """Least-squares slope of (x, y) points."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--interval", type=float, default=5, help="seconds between samples")
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "morvella"))
    args = parser.parse_args()
    rnd = random.Random(1)
    with Xvfb() as server:
        viewer = Viewer(server, binary=args.binary).start()
        try:
            started = time.monotonic()
            samples = []
            next_sample = started
            while time.monotonic() - started < args.minutes * 60:
                # A drag with each button, a wheel turn and a preset view every second.
                viewer.drag(3, (rnd.randrange(1000), rnd.randrange(380)),
                            (rnd.randrange(1000), rnd.randrange(380)))
                viewer.drag(1, (500, 190), (500 + rnd.randrange(-50, 51), 190))
                viewer.wheel(rnd.choice((-2, -1, 1, 2)))
                viewer.key("ctrl+" + rnd.choice("felrtbi"))
                if time.monotonic() >= next_sample:
                    minute = (time.monotonic() - started) / 60
                    samples.append((minute, resident_kib(viewer.process.pid)))
                    print(f"{minute:6.2f} min  {samples[-1][1]:8d} KiB", flush=True)
                    next_sample += args.interval
                time.sleep(1)
            if viewer.process.poll() is not None:
                sys.exit("the viewer ended during the soak")
        finally:
            viewer.stop()
    # The first tenth is warm-up: caches, the GL driver's shader compiles.
    steady = [s for s in samples if s[0] >= args.minutes / 10]
    rss = [kib for _, kib in steady]
    print(f"samples: {len(steady)} after warm-up; resident {min(rss)} .. {max(rss)} KiB")
    print(f"growth: {slope(steady):+.1f} KiB per minute")


if __name__ == "__main__":
    main()
