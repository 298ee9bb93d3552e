"""Drives the real viewer on a private Xvfb server: starts it, finds its windows, sends
real input through XTEST (xdotool) and reads the screen back.

Also starts real Wayland compositors (Weston, sway, KWin) nested on a private Xvfb, for
tests of the binary under them.

Also usable as a wrapper that runs any command on a display server of its own, Xvfb or,
with --wayland, a headless Weston:
    python3 harness.py [--wayland] [--env NAME=VALUE]... -- COMMAND [ARGS...]
The command gets a clean environment: nothing of the caller's that would change what
it draws (scale factors, styles, another display), only what --env sets.
"""

import atexit
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from collections import deque

import numpy
from PIL import Image

SCREEN = (1920, 1200)

BACKGROUND = (50, 50, 100)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLUE = (0, 0, 255)
POINT = (153, 153, 153)  # the black points under the light, see the GL state of the view

# Seconds after which a wait for the program gives up: only a fault takes this long, even a
# first start on a new machine under full load (a cold shader cache) takes a few.
FAULT_LIMIT = 30.0
TIMER_PERIOD = 0.025  # seconds between the viewer's redraws


# Every process the tests start carries OWNER_VARIABLE, inherited by what it starts in
# turn (a session bus, a compositor's shell): "RUN:TEST:PID", the run of the suite (set by
# scripts/test.sh), the test, and the test process. What a test leaves running is found
# by it, and ended: at its normal exit the test fails listing them; killed, a guard
# process it forked ends them; after the suite scripts/test.sh looks for any of the run.
OWNER_VARIABLE = "MORVELLA_TEST_OWNER"


def _test_name():
    name = os.environ.get("MORVELLA_TEST_NAME")
    return name or os.path.basename(sys.argv[-1] if len(sys.argv) > 1 else sys.argv[0])


OWNER = f"{os.environ.get('MORVELLA_TEST_RUN', '')}:{_test_name()}:{os.getpid()}"
# In this process's environment for what it starts, though not in its own /proc entry.
os.environ[OWNER_VARIABLE] = OWNER

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def ends_with_test(parent=os.getpid()):
    """For preexec_fn: the child is killed when this process ends, however it ends (the
    kernel's parent-death signal, which a change of user clears: setpriv sets its own)."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # ended already, before the signal was set
        os._exit(1)


def owned_processes(owner=OWNER):
    """(pid, command name) of the live processes that carry owner, or any owner's of
    this run's tests if owner ends with ':'."""
    found = []
    entry = f"{OWNER_VARIABLE}={owner}".encode()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as file:
                variables = file.read().split(b"\0")
            with open(f"/proc/{name}/comm") as file:
                command = file.read().strip()
        except OSError:  # gone, or a zombie
            continue
        if any(v == entry or owner.endswith(":") and v.startswith(entry) for v in variables):
            found.append((int(name), command))
    return found


def end_owned(owner=OWNER):
    """Kills what carries owner until nothing does; what was found, as text, or ''."""
    found = {}
    while True:
        alive = owned_processes(owner)
        if not alive:
            return ", ".join(f"{command} ({pid})" for pid, command in sorted(found.items()))
        for pid, command in alive:
            found[pid] = command
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.01)


def _guard():
    """Forks a process that outlives this one to end whatever this one leaves running if
    it is killed; this one tells it at a normal exit that there is nothing to do."""
    read_end, write_end = os.pipe()
    if os.fork():
        os.close(read_end)
        return write_end
    try:
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        os.close(write_end)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        said = b""
        while True:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            said += chunk
        if said != b"done":
            ended = end_owned()
            if ended:
                os.write(2, f"{OWNER}: ended what its test left running: {ended}\n".encode())
    finally:
        os._exit(0)


_guard_pipe = _guard()


def _exit_check():
    """At a normal exit: fails the test if anything it started is still running. What
    was ended a moment ago may take that moment to go."""
    def alive():
        return owned_processes()
    left = alive() and not wait_until(lambda: not alive(), 10.0) and end_owned()
    os.write(_guard_pipe, b"done")
    if left:
        sys.stdout.flush()
        sys.stderr.write(f"\nFAILED: the test left these running (now ended): {left}\n")
        sys.stderr.flush()
        os._exit(1)


def _end_on_sigterm(*_):
    ended = end_owned()
    os.write(_guard_pipe, b"done")
    if ended:
        os.write(2, f"{OWNER}: ended on SIGTERM: {ended}\n".encode())
    os._exit(128 + signal.SIGTERM)


atexit.register(_exit_check)
signal.signal(signal.SIGTERM, _end_on_sigterm)


# Of the caller's environment, what would change the pictures or the platform: scale
# factors, font DPI, styles and themes, another display. Qt's logging passes through.
KEPT_QT_VARIABLES = {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN", "QT_DEBUG_PLUGINS"}
OTHER_DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE",
                           "XDG_CURRENT_DESKTOP", "XAUTHORITY")


def clean_env(**extra):
    """The caller's environment without what a test must not inherit, with llvmpipe fitted
    to the cores this process may use, plus extra."""
    env = {name: value for name, value in os.environ.items()
           if name not in OTHER_DISPLAY_VARIABLES
           and not (name.startswith("QT_") and name not in KEPT_QT_VARIABLES)}
    # llvmpipe starts a rasteriser thread for every online core, not for the cores this
    # process may use, and wakes them all for every frame: on two cores of fifteen, the
    # threads' hand-overs cost more than the drawing. The pictures are the same.
    env.setdefault("LP_NUM_THREADS", str(len(os.sched_getaffinity(0))))
    env.update(extra)
    return env


class Xvfb:
    """An X server of its own on a free display number, for the life of a with-block."""

    def __init__(self, size=SCREEN, depth=24):
        self.size, self.depth = size, depth
        self.process = None
        self.display = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        width, height = self.size
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x{self.depth}",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=ends_with_test)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)

    def env(self, **extra):
        return clean_env(DISPLAY=self.display, QT_QPA_PLATFORM="xcb", **extra)


def _runtime_dir(owner=None):
    """A fresh XDG_RUNTIME_DIR, 0700, owned by owner (a uid) if given."""
    runtime = tempfile.TemporaryDirectory(prefix="morvella-xdg-")
    os.chmod(runtime.name, 0o700)
    if owner is not None:
        os.chown(runtime.name, owner, owner)
    return runtime


class Weston:
    """A headless Wayland compositor of its own, for the life of a with-block."""

    def __init__(self, size=SCREEN, shell="desktop-shell.so"):
        self.size, self.shell = size, shell
        self.process = None
        self.runtime = None
        self.socket = "morvella-wayland"

    def __enter__(self):
        self.runtime = _runtime_dir()
        width, height = self.size
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.socket}",
             "--idle-time=0", f"--width={width}", f"--height={height}",
             f"--shell={self.shell}"],
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime.name),
            stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=ends_with_test)
        path = os.path.join(self.runtime.name, self.socket)
        if not wait_until(lambda: os.path.exists(path) or self.process.poll() is not None):
            raise RuntimeError("weston did not start")
        if self.process.poll() is not None:
            self.log.seek(0)
            raise RuntimeError("weston ended: " + self.log.read().decode(errors="replace"))
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()
        self.runtime.cleanup()

    def env(self, **extra):
        return clean_env(XDG_RUNTIME_DIR=self.runtime.name, WAYLAND_DISPLAY=self.socket,
                         QT_QPA_PLATFORM="wayland", **extra)


class WindowManager:
    """An X11 window manager on an Xvfb server, for the life of a with-block, in a process
    group of its own (mutter runs under a session bus of its own)."""

    def __init__(self, server, command):
        self.server, self.command = server, command
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(self.command, env=self.server.env(),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True, preexec_fn=ends_with_test)
        if not wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=self.server.env(),
                                                 capture_output=True).returncode == 0):
            self.__exit__()
            raise RuntimeError(f"{' '.join(self.command)} did not start")
        return self

    def __exit__(self, *exc):
        end_group(self.process)


def end_group(process):
    """Ends a process started in a group of its own, and whatever is left of its group."""
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class NestedCompositor:
    """A Wayland compositor with a real seat, for the life of a with-block: it runs in a
    window of a private Xvfb and takes that server's keyboard and pointer as its seat's, so
    XTEST input into its window reaches its clients, and the X screen shows what it
    composes, on a plain desktop where nothing but a client has the view's colours.
    Subclasses say how to start one."""

    name = None
    SIZE = (1200, 800)
    ENV = {}

    def __init__(self, scales=(1,)):
        """scales: the scale of each output, side by side from the left, each LOGICAL_SIZE
        in logical pixels; SIZE is then the first's in device pixels (the X window)."""
        self.scales = tuple(scales)
        self.logical_size = self.SIZE
        self.sizes = [(round(self.SIZE[0] * s), round(self.SIZE[1] * s)) for s in self.scales]
        self.SIZE = self.sizes[0]
        # Room beside the compositor's windows for the pointer to rest where the picture
        # is not: Weston draws the pointer into what it composes.
        width = sum(size[0] for size in self.sizes)
        height = max(size[1] for size in self.sizes)
        self.xvfb = Xvfb(size=(width + 80, height + 60))
        self.rest = (width + 40, height + 30)
        self.process = None
        self.x = None

    def __enter__(self):
        self.xvfb.__enter__()
        self.runtime = _runtime_dir(self.user())
        self.clients = _runtime_dir()
        self.log = tempfile.TemporaryFile()
        env = clean_env(DISPLAY=self.xvfb.display, XDG_RUNTIME_DIR=self.runtime.name,
                        HOME=self.runtime.name, **self.ENV, **self.command_env())
        # A group of its own, to end with it what it starts: a session bus, a shell, and
        # KWin under dbus-run-session, which would outlive it.
        self.process = subprocess.Popen(self.command(), env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        start_new_session=True, preexec_fn=ends_with_test)
        self.x = X11(self.xvfb.display)
        try:
            self.settle()
        except Exception:
            self.__exit__(None, None, None)
            raise
        return self

    def settle(self):
        """Waits until the compositor listens and shows its window, and gives it the keys."""
        def listening():
            return self.socket() and self.output() or self.process.poll() is not None
        if not wait_until(listening):
            raise RuntimeError(f"{self.name} did not start: " + self.log_text())
        if self.process.poll() is not None:
            raise RuntimeError(f"{self.name} ended: " + self.log_text())
        if len(self.scales) > 1:
            if not wait_until(lambda: len(self.outputs()) == len(self.scales)):
                raise RuntimeError(f"{self.name} did not show {len(self.scales)} outputs")
            # They all open at the top left corner; put them side by side.
            left = 0
            for window, (width, _) in zip(self.outputs(), self.sizes):
                self.xdotool("windowmove", "--sync", window, left, 0)
                left += width
        # The keys go to the compositor's window wherever the pointer is.
        self.xdotool("windowfocus", "--sync", self.output())
        self.rest_pointer()

    def __exit__(self, *exc):
        # With the group goes a compositor that would spin on without its X server.
        end_group(self.process)
        self.x.close()
        self.log.close()
        self.runtime.cleanup()
        self.clients.cleanup()
        self.xvfb.__exit__(*exc)

    def user(self):
        """The uid to run the compositor as, or None for this process's own."""
        return None

    def command_env(self):
        """What the compositor's environment needs besides ENV."""
        return {}

    def as_user(self, command):
        uid = self.user()
        if uid is None:
            return command
        # The parent-death signal goes with the change of user: setpriv sets it again.
        return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                "--pdeathsig", "KILL", *command]

    def command(self):
        raise NotImplementedError

    def socket(self):
        """The path of the compositor's Wayland socket once it listens, or None."""
        names = [n for n in os.listdir(self.runtime.name)
                 if n.startswith("wayland-") and not n.endswith(".lock")]
        return os.path.join(self.runtime.name, names[0]) if names else None

    def output(self):
        """The compositor's window on the X server, once mapped, or None."""
        children = self.outputs()
        return children[0] if children else None

    def outputs(self):
        """The compositor's mapped windows on the X server, one an output, in the order
        they were made."""
        return sorted(w for w in self.x.children(self.x.root) if self.x.viewable(w))

    def rest_pointer(self):
        """Moves the pointer off the compositor's window, out of the picture. It leaves by
        the bottom right corner: Weston goes on drawing it where it last saw it, at the
        middle of the screen if it never saw it at all."""
        width, height = self.SIZE
        self.xdotool("mousemove", "--sync", width - 1, height - 1, "mousemove", "--sync",
                     *self.rest)

    def log_text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def env(self, **extra):
        """A client's environment. Clients have a runtime folder of their own; an absolute
        WAYLAND_DISPLAY reaches the compositor's socket in its folder. Qt's accessibility is
        on, on the test's accessibility bus, for give_keys() to see the keyboard taken."""
        return clean_env(XDG_RUNTIME_DIR=self.clients.name, WAYLAND_DISPLAY=self.socket(),
                         QT_QPA_PLATFORM="wayland", **accessibility_env(), **extra)

    def give_keys(self, viewer, x, y):
        """A left click at (x, y) of the compositor's screen, where it leaves the picture as
        it is, to give the keys to the window of viewer (its process), then waits until the
        viewer has taken them (wait_for_keys). A compositor may have given them when it
        showed the window; either way, keys sent before Qt has made the window active find
        no shortcut (see doc/testing.md)."""
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        self.rest_pointer()
        wait_for_keys(viewer)

    def xdotool(self, *args):
        return xdotool(self.xvfb, *args)

    def grab(self, rect=None, output=0):
        """What the compositor shows on an output, all of it or rect (x, y, width, height)
        of it, in device pixels."""
        return self.x.grab(rect or self.x.geometry(self.outputs()[output]))


class NestedWeston(NestedCompositor):
    """Weston's desktop shell on its X11 backend. Qt draws the window's decorations."""

    name = "weston"

    def command(self):
        config = os.path.join(self.runtime.name, "weston.ini")
        with open(config, "w") as file:
            file.write("[shell]\npanel-position=none\nbackground-color=0xff000000\n")
        width, height = self.SIZE
        return ["weston", "--backend=x11-backend.so", "--use-pixman", f"--width={width}",
                f"--height={height}", "--idle-time=0", "--shell=desktop-shell.so",
                f"--config={config}"]


class NestedSway(NestedCompositor):
    """sway (wlroots) on its X11 backend, with its own title bars and borders, and the
    viewer floating rather than tiled. sway will not run as root."""

    name = "sway"
    NOBODY = 65534
    # The X server has no DRI3 for wlroots' GL renderer.
    ENV = {"WLR_BACKENDS": "x11", "WLR_RENDERER": "pixman"}

    def user(self):
        return self.NOBODY if os.getuid() == 0 else None

    def command(self):
        config = os.path.join(self.runtime.name, "config")
        with open(config, "w") as file:
            left = 0
            for number, (scale, (width, height)) in enumerate(zip(self.scales, self.sizes), 1):
                file.write(f"output X11-{number} mode {width}x{height} scale {scale} "
                           f"position {left} 0 bg #000000 solid_color\n")
                left += self.logical_size[0]
            file.write("floating_modifier Mod4 normal\n"
                       'for_window [app_id="org.example.morvella"] floating enable\n')
        return self.as_user(["sway", "--config", config])

    def command_env(self):
        return {"WLR_X11_OUTPUTS": str(len(self.scales))}

    def swaymsg(self, *command):
        """Runs a sway command; what it answered."""
        sockets = [n for n in os.listdir(self.runtime.name) if n.startswith("sway-ipc.")]
        return subprocess.run(self.as_user(["swaymsg", "-s", os.path.join(self.runtime.name,
                                                                          sockets[0]),
                                            *command]),
                              check=True, capture_output=True, text=True).stdout

    def close_window(self, app_id):
        """Asks the client's window to close, as the compositor's own close does."""
        sockets = [n for n in os.listdir(self.runtime.name) if n.startswith("sway-ipc.")]
        subprocess.run(self.as_user(["swaymsg", "-s", os.path.join(self.runtime.name,
                                                                   sockets[0]),
                                     f"[app_id={app_id}] kill"]),
                       check=True, capture_output=True)


class NestedKWin(NestedCompositor):
    """KDE's KWin on its X11 backend, with its own (Breeze) title bars."""

    name = "kwin"

    def command(self):
        # The installed binary carries a file capability that a container may refuse to
        # run; a copy of it has none.
        binary = os.path.join(self.runtime.name, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), binary)
        # Its size is in logical pixels: its window is that at its scale.
        width, height = self.logical_size
        return ["dbus-run-session", "--", binary, "--x11-display", self.xvfb.display,
                "--width", str(width), "--height", str(height), "--scale", str(self.scales[0]),
                "--socket", "wayland-0"]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                ("damage", ctypes.c_ulong)]


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))


class X11:
    """The few Xlib calls the tests need that xdotool does not offer."""

    # Xlib's own handler ends the process at the first error, a window that went away
    # under a query among them; the calls report errors instead.
    errors = []
    pings = 0
    _handler = _ErrorHandler(lambda _, event: X11.errors.append(
        (event.contents.request_code, event.contents.error_code)) or 0)

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        lib = self.lib
        lib.XSetErrorHandler.argtypes = [_ErrorHandler]
        lib.XSetErrorHandler(X11._handler)
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 4
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                              ctypes.c_int, ctypes.c_int] + [ctypes.c_void_p] * 3
        lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        lib.XStringToKeysym.restype = ctypes.c_ulong
        lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtest = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
        lib.XGetWindowProperty.argtypes = ([ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                            ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                            ctypes.c_ulong] + [ctypes.c_void_p] * 5)
        self.damage = ctypes.CDLL(ctypes.util.find_library("Xdamage"))
        self.damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 2
        self.damage.XDamageCreate.restype = ctypes.c_ulong
        self.damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.damage.XDamageSubtract.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 3
        self.damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = lib.XDefaultRootWindow(self.dpy)

    def close(self):
        self.lib.XCloseDisplay(self.dpy)

    def tap(self, name):
        """Presses and releases the key that carries the keysym name at its first level,
        with no modifier. xdotool may pick another key that carries it at a level it
        reaches with a modifier held (newer keymaps give F11 and the keypad's keys such
        second places, with Alt)."""
        keycode = self.lib.XKeysymToKeycode(self.dpy, self.lib.XStringToKeysym(name.encode()))
        if not keycode:
            raise RuntimeError(f"no key carries {name}")
        for down in (True, False):
            self.xtest.XTestFakeKeyEvent(self.dpy, keycode, down, 0)
        self.lib.XSync(self.dpy, 0)

    def next_event(self, deadline, alive=None):
        """The next event from the server as an XEvent buffer, or None at deadline or as
        soon as alive(), if given, is false."""
        while not self.lib.XPending(self.dpy):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or alive and not alive():
                return None
            select.select([self.lib.XConnectionNumber(self.dpy)], [], [], min(remaining, 0.1))
        event = ctypes.create_string_buffer(192)  # an XEvent
        self.lib.XNextEvent(self.dpy, event)
        return event

    def ping(self, window, deadline, other=None, alive=None):
        """Sends window's client a _NET_WM_PING and waits for its answer: it has then read
        every event the server sent it before (Qt delivers what it read with the ping
        after answering: see first_draw_after_pings). False if none came by deadline.
        Qt answers to the root window, for the window manager. Other events that come
        before the answer go to other, if given; alive as for next_event."""
        structure_notify = 1 << 17
        self.lib.XSelectInput(self.dpy, self.root, structure_notify)
        protocols = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        ping = self.lib.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        X11.pings += 1
        message = _XClientMessageEvent()
        message.type = 33  # ClientMessage
        message.window = window
        message.message_type = protocols
        message.format = 32
        message.data[0] = ping
        message.data[1] = X11.pings  # a timestamp to the window manager: ours, to match
        message.data[2] = window
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(message))
        self.lib.XFlush(self.dpy)
        while True:
            event = self.next_event(deadline, alive)
            if event is None:
                return False
            answer = ctypes.cast(event, ctypes.POINTER(_XClientMessageEvent)).contents
            if (answer.type == 33 and answer.window == self.root and answer.message_type
                    == protocols and answer.data[0] == ping and answer.data[1] == X11.pings):
                return True
            if other:
                other(event)

    def first_draw_after_pings(self, client, window, deadline, alive=None):
        """Waits until window's client has handled everything sent to it so far, then
        until something is drawn into window after that; the draw is then on the screen.
        'ping' or 'draw', whichever did not come by deadline (or while alive()), or None.

        Qt answers a ping as it reads it, in a pass over the server's events that goes on
        while more come in, and delivers the input read with it (its drawing among what
        that does) only after that pass. So: a ping, then a draw after its answer, which
        Qt makes in that delivery or later, by its timer; then a second ping, which Qt
        reads in a later pass, after it has delivered all that; and a draw after the
        second answer."""
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.damage.XDamageQueryExtension(self.dpy, ctypes.byref(event_base),
                                                 ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        report_every_draw = 0  # raw rectangles: a report for each draw, none to take back
        damage = self.damage.XDamageCreate(self.dpy, window, report_every_draw)
        try:
            for _ in range(2):
                if not self.ping(client, deadline, alive=alive):
                    return "ping"
                while True:
                    event = self.next_event(deadline, alive)
                    if event is None:
                        return "draw"
                    notify = ctypes.cast(event, ctypes.POINTER(_XDamageNotifyEvent)).contents
                    if notify.type == event_base.value and notify.damage == damage:
                        break
            return None
        finally:
            self.damage.XDamageDestroy(self.dpy, damage)
            self.lib.XSync(self.dpy, 0)

    def draws_over_ticks(self, client, window, ticks, period, deadline, alive=None):
        """How many draws into window its client made while its event loop ran through
        ticks periods of its timer, after it had read everything sent to it before; None
        if it stopped answering pings by deadline (or while alive()).

        A ping sent a period (and a margin) after the last answer reaches a loop that
        has passed the time a tick was due since that answer, so that tick has come by
        the pass that answers (unless one pass over the server's events outlasted the
        period: a tick fewer), and its draw before the next answer. No draws is then
        no draws at ticks; what Qt delivers late from before the first answer may draw."""
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.damage.XDamageQueryExtension(self.dpy, ctypes.byref(event_base),
                                                 ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        damage = self.damage.XDamageCreate(self.dpy, window, 0)  # a report for each draw
        try:
            for _ in range(2):
                if not self.ping(client, deadline, alive=alive):
                    return None
            draws = 0

            def count(event):
                nonlocal draws
                notify = ctypes.cast(event, ctypes.POINTER(_XDamageNotifyEvent)).contents
                draws += notify.type == event_base.value and notify.damage == damage
            # One round more than ticks: the last tick's draw comes before the last answer.
            for _ in range(ticks + 1):
                time.sleep(1.2 * period)  # from the last answer, a period and a margin
                if not self.ping(client, deadline, count, alive):
                    return None
            return draws
        finally:
            self.damage.XDamageDestroy(self.dpy, damage)
            self.lib.XSync(self.dpy, 0)

    def wm_state(self, window):
        """The ICCCM state the window manager gives window: 1 normal, 3 iconic, or None."""
        atom = self.lib.XInternAtom(self.dpy, b"WM_STATE", 0)
        kind, format_ = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        any_type = 0
        if self.lib.XGetWindowProperty(self.dpy, window, atom, 0, 1, 0, any_type,
                                       ctypes.byref(kind), ctypes.byref(format_),
                                       ctypes.byref(count), ctypes.byref(after),
                                       ctypes.byref(data)) != 0:
            return None
        try:
            return int(data[0]) if count.value else None
        finally:
            if data:
                self.lib.XFree(data)

    def grab(self, rect, drawable=None):
        """The screen's pixels in rect (x, y, width, height) as a Picture; or drawable's, a
        window's own, rect in its coordinates: under a compositing manager what the
        window's client drew, before the manager shows it."""
        x, y, width, height = rect
        all_planes = ctypes.c_ulong(-1).value
        image = self.lib.XGetImage(self.dpy, drawable or self.root, x, y, width, height,
                                   all_planes, 2)
        if not image:
            raise RuntimeError(f"XGetImage failed for {rect}: {X11.errors[-1:]}")
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError(f"unexpected {img.bits_per_pixel} bits per pixel")
            raw = ctypes.string_at(img.data, img.bytes_per_line * height)
            return Picture.from_bgrx(raw, width, height, img.bytes_per_line)
        finally:
            self.lib.XDestroyImage(image)

    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.lib.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(count))
        result = [children[i] for i in range(count.value)]
        if children:
            self.lib.XFree(children)
        return result

    def viewable(self, window):
        """Whether window is mapped, and all its ancestors too."""
        attributes = _XWindowAttributes()
        is_viewable = 2
        return bool(self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes))
                    and attributes.map_state == is_viewable)

    def geometry(self, window):
        """(x, y, width, height) of window, x and y on the screen."""
        values = [ctypes.c_int() for _ in range(4)]
        root, border, depth = ctypes.c_ulong(), ctypes.c_uint(), ctypes.c_uint()
        width, height = ctypes.c_uint(), ctypes.c_uint()
        self.lib.XGetGeometry(self.dpy, window, ctypes.byref(root), ctypes.byref(values[0]),
                              ctypes.byref(values[1]), ctypes.byref(width), ctypes.byref(height),
                              ctypes.byref(border), ctypes.byref(depth))
        child = ctypes.c_ulong()
        self.lib.XTranslateCoordinates(self.dpy, window, self.root, 0, 0,
                                       ctypes.byref(values[2]), ctypes.byref(values[3]),
                                       ctypes.byref(child))
        return (values[2].value, values[3].value, width.value, height.value)

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        event = _XClientMessageEvent()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.lib.XSync(self.dpy, 0)


class Picture:
    """Pixels read back from the screen: an (height, width, 3) array of RGB, addressed
    (x, y) from the top-left corner."""

    def __init__(self, array):
        self.array = array
        self.height, self.width = array.shape[:2]

    @classmethod
    def from_bgrx(cls, raw, width, height, stride):
        """From an X image of 32 bits per pixel, blue first."""
        rows = numpy.frombuffer(raw, numpy.uint8).reshape(height, stride // 4, 4)
        return cls(numpy.ascontiguousarray(rows[:, :width, 2::-1]))

    def pixel(self, x, y):
        return tuple(int(c) for c in self.array[y, x])

    def mask(self, colour):
        """Where the picture has that colour, as a boolean (height, width) array."""
        return numpy.all(self.array == numpy.array(colour, numpy.uint8), axis=2)

    def count(self, colour):
        return int(numpy.count_nonzero(self.mask(colour)))

    def colours(self):
        packed = self.array.astype(numpy.uint32)
        packed = (packed[..., 0] << 16) | (packed[..., 1] << 8) | packed[..., 2]
        return {(int(v) >> 16, (int(v) >> 8) & 255, int(v) & 255) for v in numpy.unique(packed)}

    def bounding_box(self, colour):
        """(left, top, right, bottom), inclusive, of the pixels of that colour, or None."""
        ys, xs = numpy.nonzero(self.mask(colour))
        if not len(xs):
            return None
        return (int(xs.min()), int(ys.min()), int(xs.max()), int(ys.max()))

    def blobs(self, colour):
        """Centroids (x, y) of the 4-connected groups of pixels of that colour, sorted."""
        return blobs(self.mask(colour))

    def differing_from_moved(self, other, dx, dy, margin=0):
        """How many pixels of this picture differ from other's pixel (dx, dy) away, over
        the part both cover, less margin on every side."""
        top, bottom = margin + max(0, -dy), self.height - margin - max(0, dy)
        left, right = margin + max(0, -dx), self.width - margin - max(0, dx)
        mine = self.array[top:bottom, left:right]
        theirs = other.array[top + dy:bottom + dy, left + dx:right + dx]
        return int(numpy.count_nonzero(numpy.any(mine != theirs, axis=2)))

    def same_as(self, other):
        return self.array.shape == other.array.shape and numpy.array_equal(self.array, other.array)

    def save(self, path):
        Image.fromarray(self.array).save(path)


def blobs(mask):
    """Centroids (x, y) of the 4-connected groups of True in a boolean array, sorted."""
    remaining = {(int(x), int(y)) for y, x in numpy.argwhere(mask)}
    centroids = []
    while remaining:
        queue = deque([remaining.pop()])
        sx = sy = count = 0
        while queue:
            x, y = queue.popleft()
            sx, sy, count = sx + x, sy + y, count + 1
            for neighbour in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if neighbour in remaining:
                    remaining.remove(neighbour)
                    queue.append(neighbour)
        centroids.append((sx / count, sy / count))
    return sorted(centroids)


def xdotool(server, *args):
    """Runs xdotool on an Xvfb server; its output, or an error with what it said."""
    result = subprocess.run(["xdotool", *map(str, args)], env=server.env(),
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(map(str, args))[:200]}: {result.stderr}")
    return result.stdout


_accessibility = None


def accessibility_env():
    """What a viewer's environment needs for Qt's accessibility to be on, on this test
    process's accessibility bus (tests/atspi.py), started at the first call and ended at
    the process's exit: the client library keeps the first bus it finds."""
    global _accessibility
    if _accessibility is None:
        import atspi
        _accessibility = atspi.Session().__enter__()
        # Before the exit's check for what the test left running: registered later, run first.
        atexit.register(_accessibility.__exit__, None, None, None)
    return {"DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


def wait_for_keys(process, timeout=FAULT_LIMIT):
    """Waits until the viewer (a Popen, started with accessibility_env()) has taken the
    keyboard, as it reports it itself: its view, the "3D view" canvas, is focused, which it
    is once Qt has made the window active, and only then do its shortcuts match. Qt's
    Wayland client makes a window active a server round trip after the keyboard entered
    it, and a loaded machine's first frame may hold that up. Fails saying why."""
    import atspi
    from atspi import Atspi

    found = {}

    def focused_view():
        if process.poll() is not None:
            return "ended"
        if "app" not in found:
            app = atspi.registered(process.pid)
            if not app:
                return None
            found["app"] = app
        if "view" not in found:
            view = atspi.find(found["app"], Atspi.Role.CANVAS, "3D view")
            if not view:
                return None
            found["view"] = view
        return atspi.has_state(found["view"], Atspi.StateType.FOCUSED)
    taken = atspi.poll(focused_view, timeout)
    if taken is True:
        return
    if taken == "ended":
        state = "it ended"
    elif "view" in found:
        state = f"its view was not focused in {timeout:.0f} s"
    elif "app" in found:
        state = "no view in its accessible tree"
    else:
        state = (f"it ({process.pid}) did not register on the accessibility bus; the "
                 f"registry lists {atspi.describe_desktop()}; {_accessibility.describe()}")
    raise AssertionError("the viewer did not take the keyboard: " + state)


def wait_until(predicate, timeout=FAULT_LIMIT, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(interval)


class Viewer:
    """The real binary, running on an Xvfb server until stopped."""

    def __init__(self, server, binary=None, args=(), env=None):
        self.server = server
        self.binary = binary or self.default_binary()
        self.x = X11(server.display)
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([self.binary, *args], env=env or server.env(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr, preexec_fn=ends_with_test)
        self.window = None
        self.view = None

    @staticmethod
    def default_binary():
        """The binary the tests run, as CTest names it."""
        return os.environ["MORVELLA_BINARY"]

    def xdotool(self, *args):
        return xdotool(self.server, *args)

    def find_window(self, title="^Object viewer$", timeout=FAULT_LIMIT):
        """Id of the viewer's visible top-level window with that title, or None, at once
        if the viewer has ended."""
        def search():
            if self.process.poll() is not None:
                return "ended"
            result = subprocess.run(
                ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                 "--name", title], env=self.server.env(), capture_output=True, text=True)
            ids = result.stdout.split()
            return int(ids[0]) if ids else None
        found = wait_until(search, timeout)
        return found if found != "ended" else None

    def running(self):
        return self.process.poll() is None

    def fate(self):
        """What became of the viewer, for a failure message: its exit status and what it
        said, or, still running, where each of its threads is."""
        said = self.stderr_text()
        status = self.process.poll()
        if status is not None:
            return f"the viewer exited with status {status}; its stderr: {said!r}"
        trace = subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-ex",
                                "thread apply all bt"], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=120)
        return (f"the viewer is still running; its stderr: {said!r}; its threads:\n"
                + trace.stdout + trace.stderr)

    def visible_windows(self):
        """Ids of the viewer's mapped windows with a PID: top-levels, menus, dialogs."""
        result = subprocess.run(
            ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
             "--name", ""], env=self.server.env(), capture_output=True, text=True)
        return [int(w) for w in result.stdout.split()]

    def popups(self):
        """Ids of the viewer's mapped windows other than the main one and its view: its
        open menus and boxes."""
        return [w for w in self.visible_windows() if w not in (self.window, self.view)]

    def start(self, timeout=FAULT_LIMIT):
        """Waits for the main window and the first frame of the scene on screen."""
        self.window = self.find_window(timeout=timeout)
        if self.window is None:
            raise RuntimeError("the viewer's window did not appear: " + self.fate())
        children = self.x.children(self.window)
        if len(children) != 1:
            raise RuntimeError(f"expected one native child (the view), found {len(children)}")
        self.view = children[0]
        if not wait_until(lambda: BACKGROUND in self.grab_view().colours(), timeout):
            raise RuntimeError("no frame of the scene on screen: " + self.fate())
        self.focus()
        return self

    def focus(self):
        """Gives the window the keyboard, and waits until the viewer has handed it on to
        its view: keys sent in between would reach the window, then the view. Two pings
        answered and a frame drawn after them order this after that hand-over."""
        self.xdotool("windowfocus", "--sync", self.window)
        self.view_after_input()

    def view_rect(self):
        return self.x.geometry(self.view)

    def window_rect(self):
        return self.x.geometry(self.window)

    def grab_view(self):
        """The view's pixels, of as much of it as lies on the screen."""
        x, y, width, height = self.view_rect()
        _, _, screen_width, screen_height = self.x.geometry(self.x.root)
        left, top = max(x, 0), max(y, 0)
        right, bottom = min(x + width, screen_width), min(y + height, screen_height)
        return self.x.grab((left, top, right - left, bottom - top))

    def view_after_input(self, timeout=FAULT_LIMIT):
        """The view as the viewer drew it after it had handled all the input sent so far
        (see X11.first_draw_after_pings). A preset shows its angles at once and its zoom
        and pan at the next tick of the timer, a later frame: this one shows them. Fails
        saying why if the viewer does not answer or draw."""
        missing = self.x.first_draw_after_pings(self.window, self.view,
                                                time.monotonic() + timeout, self.running)
        if missing:
            what = "answer a ping" if missing == "ping" else "draw a frame after the input"
            raise AssertionError(f"the viewer did not {what} (waited up to {timeout:.0f} s): "
                                 + self.fate())
        return self.grab_view()

    def frames_over_ticks(self, ticks=8, timeout=FAULT_LIMIT):
        """How many frames the viewer drew, after it had handled all the input sent so far,
        while its timer ticked at least ticks times. Fails saying why if it stops
        answering."""
        draws = self.x.draws_over_ticks(self.window, self.view, ticks, TIMER_PERIOD,
                                        time.monotonic() + timeout, self.running)
        if draws is None:
            raise AssertionError("the viewer did not answer a ping (waited up to "
                                 f"{timeout:.0f} s): " + self.fate())
        return draws

    def wait_for_view(self, expected, timeout=FAULT_LIMIT):
        """Waits until the view shows the picture expected (a Picture, or a predicate of
        one): True, or fails saying how far off it is and why. Only for a picture that
        the one before the input is not."""
        matches = expected if callable(expected) else expected.same_as
        shown = wait_until(lambda: matches(self.grab_view()), timeout)
        if not shown:
            picture = self.grab_view()
            off = ("" if callable(expected) else
                   f"{picture.differing_from_moved(expected, 0, 0)} pixels differ; ")
            raise AssertionError(f"the view did not show the picture expected in "
                                 f"{timeout:.0f} s: {off}" + self.fate())
        return True

    def key(self, combo):
        # xdotool's default waits 12 ms after each key for nothing that matters here.
        self.xdotool("key", "--clearmodifiers", "--delay", 0, combo)

    def move_to(self, x, y):
        """Moves the pointer to (x, y) of the view."""
        left, top, _, _ = self.view_rect()
        self.xdotool("mousemove", "--sync", left + x, top + y)

    def click_at(self, x, y):
        """A left click at (x, y) of the screen."""
        self.xdotool("mousemove", "--sync", x, y, "click", "--delay", 0, 1)

    def drag(self, button, start, end):
        """Press at start, one move to end, release: one exact move event in between."""
        self.move_to(*start)
        self.xdotool("mousedown", button)
        self.move_to(*end)
        self.xdotool("mouseup", button)

    def wheel(self, notches):
        """Turns the wheel over the pointer: positive notches up (zoom in), negative down."""
        if notches:
            self.xdotool("click", "--repeat", abs(notches), "--delay", 0,
                         4 if notches > 0 else 5)

    def resize(self, width, height):
        """Resizes the window and waits until the view has followed: the program lays the
        window out after the server has resized it, and one too small for the menu bar
        has its view moved off the screen until then."""
        self.xdotool("windowsize", "--sync", self.window, width, height)
        if not wait_until(self.view_fills_window):
            raise RuntimeError(f"the view did not follow the window to {width} x {height}: "
                               + self.fate())

    def view_fills_window(self):
        """Whether the view spans the window's width down to its bottom edge."""
        wx, wy, ww, wh = self.window_rect()
        vx, vy, vw, vh = self.view_rect()
        return (vx, vw, vy + vh) == (wx, ww, wy + wh)

    def close(self):
        self.x.close_window(self.window)

    def wait(self, timeout=FAULT_LIMIT):
        """The exit status, or None if it is still running after timeout."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr_text(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.x.close()
        self.stderr.close()


def main(argv):
    server, extra = Xvfb, {}
    while argv and argv[0] != "--":
        option = argv.pop(0)
        if option == "--wayland":
            server = Weston
        elif option == "--env" and argv:
            name, _, value = argv.pop(0).partition("=")
            extra[name] = value
        else:
            argv = []
    if len(argv) < 2:
        sys.exit("usage: harness.py [--wayland] [--env NAME=VALUE]... -- COMMAND [ARGS...]")
    with server() as server:
        result = subprocess.run(argv[1:], env=server.env(**extra), preexec_fn=ends_with_test)
    if result.returncode < 0:
        os.kill(os.getpid(), -result.returncode)
    sys.exit(result.returncode)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    main(sys.argv[1:])
