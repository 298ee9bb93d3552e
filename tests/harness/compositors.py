"""Wayland compositors with a real seat, nested on a private Xvfb: a base class that starts
one and reads back what it shows, and one subclass a compositor."""

import contextlib
import os
import shutil
import subprocess
import tempfile

from .inputs import XInput
from .keyboard import accessibility_env, wait_for_keys
from .pictures import BACKGROUND
from .processes import clean_env, end_group, ends_with_test, wait_until
from .program import APP_ID
from .servers import Xvfb, runtime_dir
from .viewer import start_binary
from .x11 import X11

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
        with contextlib.ExitStack() as stack:
            stack.enter_context(self.xvfb)
            self.runtime = runtime_dir(self.user())
            stack.callback(self.runtime.cleanup)
            self.clients = runtime_dir()
            stack.callback(self.clients.cleanup)
            self.log = stack.enter_context(tempfile.TemporaryFile())
            env = clean_env(DISPLAY=self.xvfb.display, XDG_RUNTIME_DIR=self.runtime.name,
                            HOME=self.runtime.name, **self.ENV, **self.command_env())
            # A group of its own, to end with it what it starts: a session bus, a shell,
            # and KWin under dbus-run-session, which would outlive it. With the group goes
            # a compositor that would spin on without its X server.
            self.process = subprocess.Popen(self.command(), env=env, stdout=self.log,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            start_new_session=True, preexec_fn=ends_with_test)
            stack.callback(end_group, self.process)
            self.x = X11(self.xvfb.display)
            stack.callback(self.x.close)
            self.xinput = XInput(self.xvfb, self.x)
            self.settle()
            self.resources = stack.pop_all()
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
                self.xinput.xdotool("windowmove", "--sync", window, left, 0)
                left += width
        # The keys go to the compositor's window wherever the pointer is.
        self.xinput.xdotool("windowfocus", "--sync", self.output())
        self.rest_pointer()

    def __exit__(self, *exc):
        self.resources.close()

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
        self.xinput.xdotool("mousemove", "--sync", width - 1, height - 1, "mousemove",
                           "--sync", *self.rest)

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
        self.click(x, y)
        wait_for_keys(viewer)

    # Input, through XTEST into the compositor's window, at places of its screen (device
    # pixels): the interface GnomeShell has too. The pointer rests off the window after
    # a click or a drag, out of the picture.

    def key(self, combo):
        self.xinput.key(combo)

    def tap(self, name):
        self.xinput.tap(name)

    def move_to(self, x, y):
        self.xinput.move_to(x, y)

    def click(self, x, y, button=1):
        self.xinput.click(x, y, button)
        self.rest_pointer()

    def drag(self, button, start, end):
        self.xinput.drag(button, start, end)
        self.rest_pointer()

    def grab(self, rect=None, output=0):
        """What the compositor shows on an output, all of it or rect (x, y, width, height)
        of it, in device pixels."""
        return self.x.grab(rect or self.x.geometry(self.outputs()[output]))

    def launch(self, test, env=None, capture_stderr=False, leaves_screen=True):
        """Starts the real binary as a client, with env added to a client's environment,
        to end at test's cleanup (killed if still running); its standard error as text in
        the process's stderr if capture_stderr. With leaves_screen the cleanup waits until
        the compositor no longer shows its frame, which the next start must not find."""
        process = start_binary(self.env(**(env or {})), text=True,
                               stderr=subprocess.PIPE if capture_stderr else subprocess.DEVNULL)

        def stop():
            if process.poll() is None:
                process.kill()
            process.communicate()
            if leaves_screen and not wait_until(lambda: not self.grab().count(BACKGROUND)):
                raise RuntimeError(f"{self.name} still shows a viewer that ended")
        test.addCleanup(stop)
        return process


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
                       f'for_window [app_id="{APP_ID}"] floating enable\n')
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
