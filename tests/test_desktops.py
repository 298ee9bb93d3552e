"""The real binary under real desktops: Wayland compositors with a real seat, with
server-side decorations (KWin, sway) and client-side ones (Weston), and GNOME's X11 window
manager. Each compositor runs nested on a private Xvfb, gets real input through XTEST and
is read back from the X screen.

What the viewer shows there is checked against the same viewer on a plain Xvfb: its
client area, menu bar and view, must be the same pixel for pixel, wherever the
compositor puts the window, but for a few stray pixels.
"""

import subprocess
import unittest

from harness import (BACKGROUND, NestedKWin, NestedSway, NestedWeston, Picture, Viewer,
                     WindowManager, Xvfb, ends_with_test, wait_until)

# Pixels of a client area that may differ from the reference: the view draws through EGL
# under Wayland and through GLX on Xvfb, and where a lattice point meets an axis at one
# depth a few pixels go either way (seen: 4 at the window's size, 12 at full screen);
# Weston keeps drawing the pointer where it left its window, the bottom right corner,
# which a full-screen window covers (seen: 9). Any fault seen differs in thousands.
STRAY_PIXELS = 32
# Seconds to wait for what the compositor shows: a start takes 5 s on two cores that are
# busy with other work as well. A pass never waits that long.
PATIENCE = 30


class Reference:
    """The viewer on a plain Xvfb, put in the same state as the one under test, whose
    client area is what that one must show."""

    def __init__(self):
        self.server = self.viewer = None
        self.pictures = {}

    def open(self):
        """Starts the server and the viewer; close() ends what of them has started, also
        when one of them failed to."""
        self.server = Xvfb().__enter__()
        self.viewer = Viewer(self.server)
        self.viewer.start()
        _, window_top, _, _ = self.viewer.window_rect()
        self.menu_bar_height = self.viewer.view_rect()[1] - window_top

    def close(self):
        if self.viewer:
            self.viewer.stop()
        if self.server:
            self.server.__exit__(None, None, None)

    def client_area(self, state, size):
        """The client area, (width, height) in size, after the keys and drags of state,
        a tuple of actions from the start-up picture."""
        if (state, size) not in self.pictures:
            viewer = self.viewer
            viewer.key("ctrl+i")
            if viewer.window_rect()[2:] != size:
                viewer.resize(*size)
            for action in state:
                action.apply(viewer)
            viewer.view_after_input()
            self.pictures[state, size] = viewer.x.grab(viewer.window_rect())
        return self.pictures[state, size]


class Key:
    def __init__(self, combo):
        self.combo = combo

    def apply(self, viewer):
        viewer.key(self.combo)


class RightDrag:
    """A turn: a drag with the right button by (dx, dy) from the middle of the view."""

    def __init__(self, dx, dy):
        self.dx, self.dy = dx, dy

    def apply(self, viewer):
        _, _, width, height = viewer.view_rect()
        start = (width // 2, height // 2)
        viewer.drag(3, start, (start[0] + self.dx, start[1] + self.dy))


FRONT = Key("ctrl+f")
TURN = RightDrag(60, 25)


class DesktopTestCase:
    """The checks, for a compositor class set by each subclass."""

    COMPOSITOR = None
    STARTS = 5
    SIZE = (1000, 400)

    @classmethod
    def setUpClass(cls):
        cls.reference = Reference()
        cls.addClassCleanup(cls.reference.close)
        cls.reference.open()
        cls.compositor = cls.COMPOSITOR().__enter__()
        cls.addClassCleanup(cls.compositor.__exit__, None, None, None)

    def launch(self):
        process = subprocess.Popen([Viewer.default_binary()], env=self.compositor.env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True, preexec_fn=ends_with_test)

        def stop():
            if process.poll() is None:
                process.kill()
            process.communicate()
            # The next start must not find this one's last frame still on the screen.
            if not wait_until(lambda: not self.compositor.grab().count(BACKGROUND), PATIENCE):
                raise RuntimeError(f"{self.compositor.name} still shows a viewer that ended")
        self.addCleanup(stop)
        return process

    def client_rect(self, picture):
        """Where the viewer's client area is on the compositor's screen, from where its
        view is (the only place with the view's background), or None."""
        box = picture.bounding_box(BACKGROUND)
        if box is None:
            return None
        left, top, right, bottom = box
        menu_bar = self.reference.menu_bar_height
        return (left, top - menu_bar, right - left + 1, bottom - top + 1 + menu_bar)

    def shown(self):
        """The client area as shown and where, or (None, None)."""
        picture = self.compositor.grab()
        rect = self.client_rect(picture)
        if rect is None or rect[1] < 0:
            return None, None
        x, y, width, height = rect
        return Picture(picture.array[y:y + height, x:x + width]), rect

    def shows(self, state, size=None):
        """Waits until the client area is the reference's for state, at the size it has
        if size is None, else where size(width, height) holds or at size itself; returns
        where it is, or None."""
        fits = size if callable(size) else lambda *shown: size in (None, shown)

        def matches():
            picture, rect = self.shown()
            if picture is None or not fits(*rect[2:]):
                return None
            expected = self.reference.client_area(state, rect[2:])
            return picture.differing_from_moved(expected, 0, 0) <= STRAY_PIXELS and rect
        return wait_until(matches, PATIENCE, interval=0.1)

    def assertShows(self, state, message, size=None):
        rect = self.shows(state, size)
        if not rect:
            path = f"/tmp/morvella-{self.compositor.name}-failed.png"
            self.compositor.grab().save(path)
            self.fail(f"{message} (the screen: {path})")
        return rect

    @staticmethod
    def wait_for(process):
        """The exit status, or None if it is still running after a while."""
        try:
            return process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            return None

    def click_into_view(self, rect):
        """A left click on the view, which leaves it as it is: the keys are then the
        window's. A compositor may give them to a new window some time after showing it;
        the click comes to it before the keys, in the one stream of its seat's events."""
        x, y, width, height = rect
        self.compositor.xdotool("mousemove", "--sync", x + width // 2, y + height - 10,
                                "click", 1)
        self.compositor.rest_pointer()

    def assertQuitsWithCtrlQ(self, process, rect):
        self.click_into_view(rect)
        self.compositor.xdotool("key", "--delay", 0, "ctrl+q")
        status = self.wait_for(process)
        self.assertEqual(status, 0, process.stderr.read() if status is not None else "")

    def test_every_start_shows_the_scene_below_its_menu_bar(self):
        for start in range(self.STARTS):
            with self.subTest(start=start):
                process = self.launch()
                rect = self.assertShows((), "no whole frame of the scene below the menu bar",
                                        self.SIZE)
                self.assertQuitsWithCtrlQ(process, rect)
                self.doCleanups()

    def test_keys_drag_resize_and_menu(self):
        process = self.launch()
        self.click_into_view(self.assertShows((), "no first frame", self.SIZE))
        pointer = self.compositor.xdotool
        menu_bar = self.reference.menu_bar_height

        pointer("key", "--delay", 0, "ctrl+f")
        x, y, width, height = self.assertShows((FRONT,), "Ctrl+F did not show the front view")

        cx, cy = x + width // 2, y + menu_bar + (height - menu_bar) // 2
        pointer("mousemove", "--sync", cx, cy, "mousedown", 3,
                "mousemove", "--sync", cx + TURN.dx, cy + TURN.dy, "mouseup", 3)
        self.compositor.rest_pointer()
        self.assertShows((FRONT, TURN), "a right drag did not turn the scene")

        # Full screen and back: two resizes that the compositor makes, with a configure
        # of its own each, as for a drag of the window's edge.
        # On its own key: xdotool may pick one that needs Alt for F11 (newer keymaps).
        self.compositor.x.tap("F11")
        x, y, _, _ = self.assertShows(
            (FRONT, TURN), "the window did not repaint in place at full screen",
            self.compositor.SIZE)
        self.assertEqual((x, y), (0, 0))
        # Back at a window's size. Qt 6.11 under Weston 16 gives it back shorter by the
        # height of Qt's title bar; that is theirs.
        self.compositor.x.tap("F11")
        x, y, _, _ = self.assertShows(
            (FRONT, TURN), "the window did not repaint in place back from full screen",
            lambda *shown: shown != self.compositor.SIZE)

        # Last, and by the pointer: a key pressed as a menu closes may reach the menu's
        # surface before the compositor gives the keyboard back to the window.
        pointer("mousemove", "--sync", x + 20, y + menu_bar // 2, "click", 1)
        self.compositor.rest_pointer()
        # The File menu opens over the top of the view, below its title.
        self.assertTrue(wait_until(lambda: self.menu_below(x, y), PATIENCE),
                        "File did not open its menu")
        pointer("mousemove", "--sync", x + 40, y + menu_bar + 10, "click", 1)
        self.assertEqual(self.wait_for(process), 0, "File, Quit did not end the viewer")

    def menu_below(self, x, y):
        """Whether a menu is open under File: the top left of the view is covered by
        something other than the scene."""
        top = y + self.reference.menu_bar_height
        corner = self.compositor.grab((x + 10, top + 5, 40, 10))
        return not corner.count(BACKGROUND)


class OnSway(DesktopTestCase, unittest.TestCase):
    COMPOSITOR = NestedSway

    def test_the_compositors_close_ends_the_viewer(self):
        process = self.launch()
        self.assertShows((), "no first frame", self.SIZE)
        self.compositor.close_window("org.example.morvella")
        self.assertEqual(self.wait_for(process), 0, "closing did not end the viewer with 0")


class OnKWin(DesktopTestCase, unittest.TestCase):
    COMPOSITOR = NestedKWin


class OnWeston(DesktopTestCase, unittest.TestCase):
    COMPOSITOR = NestedWeston


class MinimisedUnderMutter(unittest.TestCase):
    """mutter keeps a minimised window mapped, so Qt still counts it exposed."""

    def setUp(self):
        help_text = subprocess.run(["mutter", "--help"], capture_output=True, text=True).stdout
        if "--x11" not in help_text:
            self.skipTest("this mutter is a Wayland compositor only (GNOME 49 and later)")

    def test_minimised_window_paints_nothing_and_a_frame_when_restored(self):
        server = Xvfb(size=(1280, 800)).__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        manager = WindowManager(server, ["dbus-run-session", "--", "mutter", "--x11",
                                         "--replace", "--sm-disable"]).__enter__()
        self.addCleanup(manager.__exit__, None, None, None)
        viewer = Viewer(server)
        self.addCleanup(viewer.stop)
        viewer.start()
        self.assertGreater(viewer.frames_over_ticks(), 0)
        # The view's own pixels: the screen shows them once mutter has composed them.
        def drawn():
            return viewer.x.grab((0, 0, *viewer.view_rect()[2:]), viewer.view)
        viewer.view_after_input()
        shown = drawn()

        viewer.xdotool("windowminimize", viewer.window)
        iconic = 3
        self.assertTrue(wait_until(lambda: viewer.x.wm_state(viewer.window) == iconic),
                        "mutter did not minimise the window")
        # Qt hides the view and shows it again as the window is minimised, and the view
        # paints for that: a tick without a frame comes once that is over, and never while
        # the timer paints; then none of the next ticks paints.
        self.assertTrue(wait_until(lambda: viewer.frames_over_ticks(1) == 0),
                        "the minimised window went on painting")
        self.assertEqual(viewer.frames_over_ticks(), 0, "the minimised window went on painting")
        self.assertIn(viewer.window, viewer.visible_windows(), "mutter unmapped it")

        viewer.xdotool("windowactivate", viewer.window)
        # A frame when restored: one drawn after the restore was handled.
        viewer.view_after_input()
        self.assertTrue(drawn().same_as(shown))


if __name__ == "__main__":
    unittest.main()
