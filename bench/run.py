#!/usr/bin/python3
"""Side-by-side benchmark of the 40 Hz redraw: the viewer against the floor (a window that
only clears) and against the alternative design (the same scene in a QOpenGLWidget), and
against the limits, plain Xlib and GLX windows with no toolkit: one that draws the same
scene with the same GL calls (the suite checks it draws the same picture) and one that
only clears.

The programs run interleaved, A B C A B C ..., on one Xvfb screen with Mesa's software
GL and a session bus of their own, as on a desktop. For each run: time from process
start to the first frame on screen, CPU seconds (user + system, all threads) of the
program and of the X server over a span of idle redraw, and peak resident memory.
Prints medians and the viewer's ratios to the others, at the window's own size and at a
maximised one; then what the scene's first frame costs over a clear in Qt and without a
toolkit, the bound of any program that shows this scene. No pass or fail: numbers to
compare.

Each program runs twice a round: with Mesa's shader cache warm (a cache of the run's own,
filled by one untimed start of each program first) and with it off
(MESA_SHADER_CACHE_DISABLE, as on a machine's first start).

Usage: bench/run.py [--rounds N] [--span S] [--build DIR] [--small-only] [--startup-only]
                    [--cache warm|cold|both] [--other NAME=BINARY ...]

--other adds another build of the viewer to the rounds (an earlier commit's, say), with
its ratios to the floor.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from harness import BACKGROUND, X11, Xvfb, wait_until  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SIZES = [(1000, 400), (1920, 1000)]
MENU_BAR = 19  # the main window's, above the view, at Qt's default font on Xvfb
CACHES = {"warm": "shader cache warm", "cold": "shader cache off"}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def find_window(server, pid, timeout=15):
    def search():
        result = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                 str(pid), "--name", "^Object viewer$"],
                                env=server.env(), capture_output=True, text=True)
        ids = result.stdout.split()
        return int(ids[0]) if ids else None
    return wait_until(search, timeout, interval=0.002)


def background_at_view(x):
    return x.grab((5, 395, 1, 1)).pixel(0, 0) == BACKGROUND


class SessionBus:
    """A D-Bus session bus of its own for the life of a with-block, as every desktop has.
    Without one, a menu bar's search for a global menu has libdbus run dbus-launch on
    every start, and the start-up then times whatever dbus-launch is on PATH."""

    def __enter__(self):
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork",
                                         "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.process.kill()
            raise RuntimeError("dbus-daemon did not start")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def measure(server, bus, x, command, size, span, menu_bar, env=None, settled=None):
    """One run: start-up to first frame, then, unless span is 0, CPU and memory over span
    seconds. A program that shows the view alone, without the main window's menu bar, is
    sized as the view. env adds to its environment; settled, if given, is called once it
    has settled, before the span."""
    binary = command[0]
    started = time.monotonic()
    process = subprocess.Popen(command, env=server.env(DBUS_SESSION_BUS_ADDRESS=bus.address,
                                                       **(env or {})),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The first frame: the scene's background where the view will be. Looked for
        # before the window is: a search of the window tree every few milliseconds, each by
        # a new xdotool, slows every start by tens of milliseconds.
        if not wait_until(lambda: background_at_view(x), timeout=15, interval=0.001):
            raise RuntimeError(f"{binary} showed no frame")
        startup = time.monotonic() - started
        window = find_window(server, process.pid)
        if window is None:
            raise RuntimeError(f"{binary} showed no window")
        if not span:
            return {"startup": startup}
        if size != SIZES[0]:
            width, height = size
            subprocess.run(["xdotool", "windowsize", "--sync", str(window), str(width),
                            str(height - menu_bar)], env=server.env(), check=True)
        time.sleep(1.0)  # settle: shader compiles, first allocations
        if settled:
            settled()
        cpu0, xcpu0 = cpu_seconds(process.pid), cpu_seconds(server.process.pid)
        time.sleep(span)
        cpu = cpu_seconds(process.pid) - cpu0
        xcpu = cpu_seconds(server.process.pid) - xcpu0
        # Peak resident, and the program's own share of it: anonymous and shared-memory
        # pages, without the libraries' code that every GL program maps alike.
        return {"startup": startup, "cpu": cpu, "xcpu": xcpu,
                "memory": status_kib(process.pid, "VmHWM") / 1024,
                "private": (status_kib(process.pid, "RssAnon")
                            + status_kib(process.pid, "RssShmem")) / 1024}
    finally:
        process.kill()
        process.wait()
        # Its frame gone before the next program starts, or that one's would seem drawn,
        # and the X server done with its resources, which would slow the next start.
        wait_until(lambda: not background_at_view(x), timeout=5, interval=0.005)
        time.sleep(0.1)


def cache_env(cache, directory):
    """Mesa's shader cache for a run: the run's own, kept between starts, or none."""
    if cache == "cold":
        return {"MESA_SHADER_CACHE_DISABLE": "true"}
    return {"MESA_SHADER_CACHE_DIR": directory, "MESA_SHADER_CACHE_DISABLE": "false"}


def print_table(results, programs, others, size, cache, columns):
    def median(name, key):
        return statistics.median(run[key] for run in results[(name, size, cache)])

    print(f"\n{size[0]} x {size[1]}, {CACHES[cache]}")
    print(f"{'':22} " + " ".join(f"{title:>{w}}" for title, w, _ in columns.values()))
    for name in programs:
        print(f"{name:22} " + " ".join(f"{median(name, key):{w}.{p}f}"
                                       for key, (_, w, p) in columns.items()))

    def ratio_row(label, name, base_name):
        cells = []
        for key, (_, width, _) in columns.items():
            base = median(base_name, key)
            cells.append(f"{median(name, key) / base:{width}.2f}" if base >= 0.005
                         else f"{'-':>{width}}")
        print(f"{label:22} " + " ".join(cells))

    for other in ("floor", "alternative", "scene, no shell", "Xlib scene", "Xlib floor"):
        ratio_row("viewer/" + other.split(",")[0], "viewer", other)
    for name in others:
        ratio_row(name + "/floor", name, "floor")
    # The scene's own cost over a window that only clears, with and without Qt: below
    # these no program that draws this scene in its first frame can come.
    ratio_row("scene/floor", "scene, no shell", "floor")
    ratio_row("Xlib scene/Xlib floor", "Xlib scene", "Xlib floor")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--span", type=float, default=4.0, help="seconds of idle redraw")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--small-only", action="store_true",
                        help=f"only at {SIZES[0][0]} x {SIZES[0][1]}")
    parser.add_argument("--startup-only", action="store_true",
                        help="only the start-up, at the first size: rounds are then quick")
    parser.add_argument("--cache", choices=["warm", "cold", "both"], default="both",
                        help="Mesa's shader cache: warm, off, or each in turn (the default)")
    parser.add_argument("--other", action="append", default=[], metavar="NAME=BINARY",
                        help="another viewer binary to run in the same rounds")
    args = parser.parse_args()
    if args.startup_only:
        args.small_only, args.span = True, 0
    sizes = SIZES[:1] if args.small_only else SIZES
    caches = list(CACHES) if args.cache == "both" else [args.cache]
    floor = os.path.join(args.build, "bench", "bench_floor")
    limit = os.path.join(args.build, "bench", "bench_xlibscene")
    # Name: the command, and whether it shows the view alone, where the viewer's view
    # lies on the screen (below the menu bar).
    programs = {
        "viewer": ([os.path.join(args.build, "morvella")], False),
        "floor": ([floor], False),
        "alternative": ([os.path.join(args.build, "bench", "bench_alternative")], False),
        # Not a goal: the view alone, to split the viewer's cost into scene and shell.
        "scene, no shell": ([floor, "--scene"], False),
        "Xlib scene": ([limit], True),
        "Xlib floor": ([limit, "--clear"], True),
    }
    others = dict(other.split("=", 1) for other in args.other)
    for name, binary in others.items():
        programs[name] = ([os.path.abspath(binary)], False)
    results = {(name, size, cache): [] for name in programs for size in sizes for cache in caches}
    with Xvfb(size=(1920, 1200)) as server, SessionBus() as bus, \
            tempfile.TemporaryDirectory(prefix="bench-shader-cache-") as cache_dir:
        x = X11(server.display)
        # Fills the warm cache: a first start of each program, not timed.
        if "warm" in caches:
            for command, view_alone in programs.values():
                measure(server, bus, x, command, SIZES[0], 0, MENU_BAR if view_alone else 0,
                        env=cache_env("warm", cache_dir))
        for round_number in range(args.rounds):
            for size in sizes:
                for name, (command, view_alone) in programs.items():
                    for cache in caches:
                        results[(name, size, cache)].append(
                            measure(server, bus, x, command, size, args.span,
                                    MENU_BAR if view_alone else 0,
                                    env=cache_env(cache, cache_dir)))
            print(f"round {round_number + 1}/{args.rounds} done", file=sys.stderr)
        x.close()

    columns = {"cpu": ("CPU s", 8, 3), "xcpu": ("X CPU s", 8, 3),
               "memory": ("peak MiB", 9, 1), "private": ("own MiB", 8, 1),
               "startup": ("start s", 8, 3)}
    if args.startup_only:
        columns = {"startup": columns["startup"]}
        print(f"{args.rounds} interleaved rounds of start-up to the first frame")
    else:
        print(f"{args.rounds} interleaved rounds, {args.span:g} s of idle redraw at 40 Hz each")
    for size in sizes:
        for cache in caches:
            print_table(results, programs, others, size, cache, columns)


if __name__ == "__main__":
    main()
