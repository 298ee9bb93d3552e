"""The real viewer: the one way the tests start the binary (start_binary, run_binary), and
the viewer on an X server driven as a person does (Viewer): its windows found, real input
sent through XTEST, the screen read back, and the waits for what it drew after the
input."""

import os
import subprocess
import tempfile
import time

from .inputs import XInput
from .pictures import BACKGROUND
from .processes import FAULT_LIMIT, ends_with_test, wait_until
from .program import TIMER_PERIOD
from .servers import backtrace
from .x11 import X11


def default_binary():
    """The binary the tests run, as CTest names it."""
    return os.environ["MORVELLA_BINARY"]


def start_binary(env, args=(), binary=None, prefix=(), stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, text=False):
    """The real binary (default_binary(), or binary) started with args and env, under the
    command prefix if given (a limit's, a user's); it ends with the test process however
    that ends."""
    return subprocess.Popen([*prefix, binary or default_binary(), *args], env=env,
                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, text=text,
                            preexec_fn=ends_with_test)


def run_binary(*args, env, timeout=FAULT_LIMIT):
    """The binary run to its end without a window of the harness's: (status, out, err).
    One that does not end (a box nobody sees) is killed at timeout, and that says so."""
    process = start_binary(env, args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
        raise AssertionError(f"morvella {' '.join(args)} did not end in {timeout:.0f} s; "
                             f"its stderr: {err!r}") from None
    return process.returncode, out, err


class Viewer:
    """The real binary, running on an X server until stopped."""

    def __init__(self, server, binary=None, args=(), env=None, prefix=()):
        self.server = server
        self.x = X11(server.display)
        self.xinput = XInput(server, self.x)
        self.stderr = tempfile.TemporaryFile()
        self.binary = binary or default_binary()
        self.process = self._spawn(args, env or server.env(), prefix)
        self.window = None
        self.view = None

    default_binary = staticmethod(default_binary)

    def _spawn(self, args, env, prefix):
        return start_binary(env, args, self.binary, prefix, stderr=self.stderr)

    def xdotool(self, *args):
        return self.xinput.xdotool(*args)

    def _pid_search(self):
        """xdotool's search options that pick the viewer's windows."""
        return ["--pid", str(self.process.pid)]

    def find_window(self, title="^Object viewer$", timeout=FAULT_LIMIT):
        """Id of the viewer's visible top-level window with that title, or None, at once
        if the viewer has ended."""
        def search():
            if self.process.poll() is not None:
                return "ended"
            result = subprocess.run(
                ["xdotool", "search", "--all", "--onlyvisible", *self._pid_search(),
                 "--name", title], env=self.server.env(), capture_output=True, text=True)
            ids = result.stdout.split()
            return int(ids[0]) if ids else None
        found = wait_until(search, timeout)
        return found if found != "ended" else None

    def running(self):
        return self.process.poll() is None

    def fate(self):
        """What became of the viewer, for a failure message: its exit status and what it
        said, or, still running, where each of its threads is; and under a window manager,
        its record of the viewer's windows."""
        said = self.stderr_text()
        status = self.process.poll()
        if status is not None:
            fate = f"the viewer exited with status {status}; its stderr: {said!r}"
        else:
            fate = (f"the viewer is still running; its stderr: {said!r}; its threads:\n"
                    + backtrace(self.process.pid))
        manager = getattr(self.server, "window_manager", None)
        if manager is None:
            return fate
        return fate + "\nthe window manager:\n" + manager.record(self.top_levels())

    def top_levels(self):
        """Ids of the viewer's main windows, mapped or not."""
        result = subprocess.run(
            ["xdotool", "search", "--all", "--pid", str(self.process.pid), "--name",
             "^Object viewer$"], env=self.server.env(), capture_output=True, text=True)
        return [int(w) for w in result.stdout.split()]

    def visible_windows(self):
        """Ids of the viewer's mapped windows with a PID: top-levels, menus, dialogs."""
        result = subprocess.run(
            ["xdotool", "search", "--all", "--onlyvisible", *self._pid_search(),
             "--name", ""], env=self.server.env(), capture_output=True, text=True)
        return [int(w) for w in result.stdout.split()]

    def popups(self):
        """Ids of the viewer's mapped windows other than the main one and its view: its
        open menus and boxes."""
        return [w for w in self.visible_windows() if w not in (self.window, self.view)]

    def start(self, timeout=FAULT_LIMIT, focus=True):
        """Waits for the main window and the first frame of the scene on screen; then,
        with focus, gives the window the keyboard."""
        self.window = self.find_window(timeout=timeout)
        if self.window is None:
            raise RuntimeError("the viewer's window did not appear: " + self.fate())
        children = self.x.children(self.window)
        if len(children) != 1:
            raise RuntimeError(f"expected one native child (the view), found {len(children)}")
        self.view = children[0]
        if not wait_until(lambda: BACKGROUND in self.grab_view().colours(), timeout):
            raise RuntimeError("no frame of the scene on screen: " + self.fate())
        if focus:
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
        self.xinput.key(combo)

    def move_to(self, x, y):
        """Moves the pointer to (x, y) of the view."""
        left, top, _, _ = self.view_rect()
        self.xinput.move_to(left + x, top + y)

    def click_at(self, x, y):
        """A left click at (x, y) of the screen."""
        self.xinput.click(x, y)

    def drag(self, button, start, end):
        """Press at start, one move to end, release, at places of the view."""
        left, top, _, _ = self.view_rect()
        self.xinput.drag(button, (left + start[0], top + start[1]),
                        (left + end[0], top + end[1]))

    def wheel(self, notches):
        """Turns the wheel over the pointer: positive notches up (zoom in), negative down."""
        self.xinput.wheel(notches)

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
