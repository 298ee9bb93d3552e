"""The real binary under real desktops: Wayland compositors with a real seat, with
server-side decorations (KWin, sway) and client-side ones (Weston), and GNOME's X11 window
manager. Each compositor runs nested on a private Xvfb, gets real input through XTEST and
is read back from the X screen.

What the viewer shows there is checked against the same viewer on a plain Xvfb: its
client area, menu bar and view, must be the same pixel for pixel, wherever the
compositor puts the window, but for a few stray pixels.
"""

import contextlib
import math
import os
import re
import subprocess
import tempfile
import time
import unittest
from collections import namedtuple

import numpy

from harness import (APP_ID, BACKGROUND, BLUE, FAULT_LIMIT, GREEN, LINE_WIDTH, POINT, POINT_SIZE,
                     RED, TIMER_PERIOD, WINDOW_SIZE, GnomeShell, GnomeXwayland, NestedKWin,
                     NestedSway, NestedWeston, Picture, Viewer, WindowManager, Xvfb,
                     save_failure_picture, wait_for_keys, wait_until, whole)

# Pixels of a client area that may differ from the reference: the view draws through EGL
# under Wayland and through GLX on Xvfb, and where a lattice point meets an axis at one
# depth a few pixels go either way (seen: 4 at the window's size, 12 at full screen);
# Weston keeps drawing the pointer where it left its window, the bottom right corner,
# which a full-screen window covers (seen: 9). Any fault seen differs in thousands.
STRAY_PIXELS = 32
# Seconds to wait for what the compositor shows: a start takes 5 s on two cores that are
# busy with other work as well. A pass never waits that long.
PATIENCE = FAULT_LIMIT


class Reference:
    """The viewer on a plain Xvfb, put in the same state as the one under test, whose
    client area is what that one must show; for the life of a with-block."""

    def __init__(self):
        self.server = self.viewer = None
        self.pictures = {}

    def __enter__(self):
        with contextlib.ExitStack() as stack:
            self.server = stack.enter_context(Xvfb())
            self.viewer = Viewer(self.server)
            stack.callback(self.viewer.stop)
            self.viewer.start()
            _, window_top, _, _ = self.viewer.window_rect()
            self.menu_bar_height = self.viewer.view_rect()[1] - window_top
            self.resources = stack.pop_all()
        return self

    def __exit__(self, *exc):
        self.resources.close()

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

    def give(self, desktop, view=None):
        """The same through a desktop's input, to a view at view (x, y, width, height)."""
        desktop.key(self.combo)


class RightDrag:
    """A turn: a drag with the right button by (dx, dy) from the middle of the view."""

    def __init__(self, dx, dy):
        self.dx, self.dy = dx, dy

    def apply(self, viewer):
        self.give(viewer, (0, 0, *viewer.view_rect()[2:]))

    def give(self, desktop, view):
        """The same through a desktop's input, to a view at view (x, y, width, height)."""
        x, y, width, height = view
        start = (x + width // 2, y + height // 2)
        desktop.drag(3, start, (start[0] + self.dx, start[1] + self.dy))


FRONT = Key("ctrl+f")
TURN = RightDrag(60, 25)


class SameAsReference:
    """The wait for a desktop (self.desktop) to show what the reference viewer
    (self.reference) shows in the same state, however the desktop is driven. Subclasses
    say which part of the screen shows the viewer (shown) and what of the reference's that
    part must be (expected)."""

    def shown(self):
        """The part of the screen compared and where it is (x, y, width, height), or
        (None, None)."""
        raise NotImplementedError

    def expected(self, state, size):
        """The reference's picture of that part at size (width, height) after the actions
        of state, a tuple of actions from the start-up picture."""
        raise NotImplementedError

    def shows(self, state, size=None):
        """Waits until the part shown is the reference's for state, at the size it has if
        size is None, else where size(width, height) holds or at size itself; returns
        where it is, or None."""
        fits = size if callable(size) else lambda *shown: size in (None, shown)

        def matches():
            picture, rect = self.shown()
            if picture is None or not fits(*rect[2:]):
                return None
            expected = self.expected(state, rect[2:])
            return picture.differing_from_moved(expected, 0, 0) <= STRAY_PIXELS and rect
        return wait_until(matches, PATIENCE, interval=0.1)

    def assertShows(self, state, message, size=None):
        rect = self.shows(state, size)
        if not rect:
            path = save_failure_picture(self, self.desktop.grab())
            self.fail(f"{message} (the screen: {path})")
        return rect


class DesktopTestCase(SameAsReference):
    """The checks, for a compositor class set by each subclass: its client area is the
    reference's."""

    COMPOSITOR = None
    STARTS = 5
    SIZE = WINDOW_SIZE

    @classmethod
    def setUpClass(cls):
        cls.reference = cls.enterClassContext(Reference())
        cls.desktop = cls.enterClassContext(cls.COMPOSITOR())

    def launch(self):
        return self.desktop.launch(self, capture_stderr=True)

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
        picture = self.desktop.grab()
        rect = self.client_rect(picture)
        if rect is None or rect[1] < 0:
            return None, None
        x, y, width, height = rect
        return Picture(picture.array[y:y + height, x:x + width]), rect

    def expected(self, state, size):
        return self.reference.client_area(state, size)

    @staticmethod
    def wait_for(process):
        """The exit status, or None if it is still running after a while."""
        try:
            return process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            return None

    def click_into_view(self, process, rect):
        """A left click on the view, which leaves it as it is, and the wait until the keys
        are the window's (the compositor may have given them when it showed it)."""
        x, y, width, height = rect
        self.desktop.give_keys(process, x + width // 2, y + height - 10)

    def assertQuitsWithCtrlQ(self, process, rect):
        self.click_into_view(process, rect)
        self.desktop.key("ctrl+q")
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
        self.click_into_view(process, self.assertShows((), "no first frame", self.SIZE))
        menu_bar = self.reference.menu_bar_height

        FRONT.give(self.desktop)
        x, y, width, height = self.assertShows((FRONT,), "Ctrl+F did not show the front view")

        TURN.give(self.desktop, (x, y + menu_bar, width, height - menu_bar))
        self.assertShows((FRONT, TURN), "a right drag did not turn the scene")

        # Full screen and back: two resizes that the compositor makes, with a configure
        # of its own each, as for a drag of the window's edge.
        # On its own key: xdotool may pick one that needs Alt for F11 (newer keymaps).
        self.desktop.tap("F11")
        x, y, _, _ = self.assertShows(
            (FRONT, TURN), "the window did not repaint in place at full screen",
            self.desktop.SIZE)
        self.assertEqual((x, y), (0, 0))
        # Back at a window's size. Qt 6.11 under Weston 16 gives it back shorter by the
        # height of Qt's title bar; that is theirs.
        self.desktop.tap("F11")
        x, y, _, _ = self.assertShows(
            (FRONT, TURN), "the window did not repaint in place back from full screen",
            lambda *shown: shown != self.desktop.SIZE)

        # Last, and by the pointer: a key pressed as a menu closes may reach the menu's
        # surface before the compositor gives the keyboard back to the window.
        self.desktop.click(x + 20, y + menu_bar // 2)
        # The File menu opens over the top of the view, below its title.
        self.assertTrue(wait_until(lambda: self.menu_below(x, y), PATIENCE),
                        "File did not open its menu")
        self.desktop.click(x + 40, y + menu_bar + 10)
        self.assertEqual(self.wait_for(process), 0, "File, Quit did not end the viewer")

    def menu_below(self, x, y):
        """Whether a menu is open under File: the top left of the view is covered by
        something other than the scene."""
        top = y + self.reference.menu_bar_height
        corner = self.desktop.grab((x + 10, top + 5, 40, 10))
        return not corner.count(BACKGROUND)


class OnSway(DesktopTestCase, unittest.TestCase):
    COMPOSITOR = NestedSway

    def test_the_compositors_close_ends_the_viewer(self):
        process = self.launch()
        self.assertShows((), "no first frame", self.SIZE)
        self.desktop.close_window(APP_ID)
        self.assertEqual(self.wait_for(process), 0, "closing did not end the viewer with 0")


class OnKWin(DesktopTestCase, unittest.TestCase):
    COMPOSITOR = NestedKWin


class OnWeston(DesktopTestCase, unittest.TestCase):
    COMPOSITOR = NestedWeston


# The view's logical size in a window of the viewer's own size, below its menu bar.
VIEW = (WINDOW_SIZE[0], 381)
MENU_BAR = WINDOW_SIZE[1] - VIEW[1]


def device(size, scale):
    """A logical size in device pixels, rounded as Qt rounds a buffer's size: half away
    from zero."""
    return tuple(int(length * scale + 0.5) for length in size)


def qt_version():
    return tuple(int(part) for part in os.environ["MORVELLA_QT_VERSION"].split("."))


def kwin_version():
    # Debian's version: the binary itself does not start without a platform of its own.
    output = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "kwin-wayland"],
                            capture_output=True, text=True).stdout
    match = re.search(r"(?:\d+:)?(\d+)\.(\d+)", output)
    return tuple(int(part) for part in match.groups()) if match else (5, 27)


def sway_version():
    output = subprocess.run(["sway", "--version"], capture_output=True, text=True).stdout
    return tuple(int(part) for part in re.search(r"(\d+)\.(\d+)", output).groups())


def exact_scales(compositor):
    """Whether the viewer draws at an output's exact scale: Qt 6.5 and later speak the
    fractional-scale protocol, as KWin 5.27 and sway 1.9 (wlroots 0.17) and later do.
    Otherwise it draws at the next whole scale, and the compositor shrinks the picture."""
    if qt_version() < (6, 5):
        return False
    return not isinstance(compositor, NestedSway) or sway_version() >= (1, 9)


Frame = namedtuple("Frame", "surface viewport line point")


class Swaps:
    """The frames the viewer swaps, as tests/swapcheck.cpp writes them from inside it."""

    def __init__(self):
        self.file = tempfile.NamedTemporaryFile(prefix="morvella-swaps-")
        self.read = 0
        self.frames = []

    def env(self):
        return {"LD_PRELOAD": os.environ["MORVELLA_SWAPCHECK_LIBRARY"],
                "MORVELLA_SWAPCHECK": self.file.name}

    def all(self):
        """Every frame swapped so far, in order."""
        with open(self.file.name) as file:
            file.seek(self.read)
            text = file.read()
        whole = text[:text.rfind("\n") + 1]
        self.read += len(whole)
        for line in whole.splitlines():
            values = [float(value) for value in line.split()]
            self.frames.append(Frame(tuple(map(int, values[0:2])),
                                     tuple(map(int, values[2:6])), values[6], values[7]))
        return self.frames


def at_scale(frame, scale):
    return abs(frame.line - LINE_WIDTH * scale) < 1e-4


def lattice(view):
    """The continuous extents of the lattice's pixels in a picture of the view: (left, top,
    right, bottom), right and bottom past the last pixel; or None."""
    box = view.bounding_box(POINT)
    return box and (box[0], box[1], box[2] + 1, box[3] + 1)


def centre_and_size(extents):
    left, top, right, bottom = extents
    return ((left + right) / 2, (top + bottom) / 2), (right - left, bottom - top)


class HiDpiTestCase:
    """The viewer on outputs of scales above 1 (SCALES, one an output). Every frame it
    swaps is drawn for the buffer it goes into: the viewport is the whole buffer, lines and
    points are 10 and 4 times the buffer's scale, the buffer is the view's size at that
    scale; and the screen shows the view filling its place in device pixels, with the
    lattice where the same viewer at scale 1 has it, times the scale, within a pixel."""

    COMPOSITOR = None
    SCALES = None
    # Whether the compositor says a window's fractional scale before its first frame;
    # sway says it once the window is on an output, after a frame at the whole scale.
    SCALE_BEFORE_FIRST_FRAME = True

    @classmethod
    def setUpClass(cls):
        server = cls.enterClassContext(Xvfb())
        cls.reference = Viewer(server)
        cls.addClassCleanup(cls.reference.stop)
        cls.reference.start()
        cls.lattices = {}
        cls.compositor = cls.enterClassContext(cls.COMPOSITOR(scales=cls.SCALES))

    def setUp(self):
        if isinstance(self.compositor, NestedKWin) and kwin_version() >= (6,):
            self.skipTest("KWin 6's nested X11 backend makes its window larger by the scale "
                          "but gives its output the scale 1 (6.3); KWin 5.27 scales it")

    def reference_lattice(self, view_size):
        """The lattice's extents in the scale-1 viewer's view of view_size (logical)."""
        if view_size not in self.lattices:
            viewer = self.reference
            if tuple(viewer.view_rect()[2:]) != view_size:
                viewer.resize(view_size[0], view_size[1] + MENU_BAR)
                # The first frames the X server shows after the resize may still be drawn
                # at the old size, and the lattice is centred in both: wait for one drawn
                # after the viewer has handled the resize.
                viewer.view_after_input()

            def centred_lattice():
                view = viewer.grab_view()
                extents = lattice(view)
                # The isometric lattice is centred in the view once drawn at its size.
                return (extents and abs(extents[0] + extents[2] - view.width) <= 1
                        and abs(extents[1] + extents[3] - view.height) <= 1 and extents)
            extents = wait_until(centred_lattice, PATIENCE)
            if not extents or tuple(viewer.view_rect()[2:]) != view_size:
                raise RuntimeError(f"the scale-1 viewer shows no lattice in a view of {view_size}")
            self.lattices[view_size] = extents
        return self.lattices[view_size]

    def launch(self):
        self.swaps = Swaps()
        self.addCleanup(self.swaps.file.close)
        return self.compositor.launch(self, env=self.swaps.env(), leaves_screen=False)

    def drawn_scale(self, output):
        scale = self.SCALES[output]
        return scale if exact_scales(self.compositor) else math.ceil(scale)

    def picture_fault(self, output, view_size):
        """What is wrong with what the output shows of a view's place of view_size
        (logical), or None if it is the scale-1 viewer's picture times the output's scale.
        The view may leave a strip of its place to be whole in device pixels, which shows
        the scene's background."""
        width, height = device(view_size, self.SCALES[output])
        screen = self.compositor.grab(output=output)
        box = screen.bounding_box(BACKGROUND)
        if box is None:
            return "no view on the screen"
        left, top, right, bottom = box
        shown = (right - left + 1, bottom - top + 1)
        if abs(shown[0] - width) > 1 or abs(shown[1] - height) > 1:
            return f"the view is {shown}, its place {width, height}"
        extents = lattice(Picture(screen.array[top:bottom + 1, left:right + 1]))
        if extents is None:
            return "no lattice in the view"
        centre, size = centre_and_size(extents)
        # The scale-1 viewer at the view's size, times the scale, within a pixel; and what
        # rounding to whole pixels moves the size: a pixel here, one at scale 1 times the
        # scale.
        scale = self.SCALES[output]
        ref_centre, ref_size = centre_and_size(self.reference_lattice(whole(view_size, scale)))
        expected_centre = tuple(c * scale for c in ref_centre)
        expected_size = tuple(length * scale for length in ref_size)
        if any(abs(centre[i] - expected_centre[i]) > 1
               or abs(size[i] - expected_size[i]) > 1 + scale for i in (0, 1)):
            return (f"the lattice is {size} about {centre}, expected {expected_size} "
                    f"about {expected_centre}")
        return None

    def assertShowsScaled(self, output, view_size, message):
        """Waits for a frame of the view's size at the output's scale, then for the scale-1
        picture times the scale on the output. Where Qt draws at the next whole scale and
        the compositor shrinks it, the lattice's edges blur: then only for the view."""
        drawn = self.drawn_scale(output)
        buffer = device(whole(view_size, drawn), drawn)
        if not wait_until(lambda: any(f.surface == buffer for f in self.swaps.all()), PATIENCE):
            self.fail(f"{message}: no frame of {buffer} swapped: {self.swaps.frames[-3:]}")
        def fault():
            if exact_scales(self.compositor) or self.SCALES[output] == int(self.SCALES[output]):
                return self.picture_fault(output, view_size)
            return None if self.compositor.grab(output=output).count(BACKGROUND) else "no view"
        faults = []
        if not wait_until(lambda: faults.append(fault()) or faults[-1] is None, PATIENCE, 0.1):
            path = save_failure_picture(self, self.compositor.grab(output=output))
            self.fail(f"{message}: {faults[-1]} (the screen: {path})")

    def assertFramesFit(self, frames, sizes, scales):
        """Every frame is drawn for its buffer: the whole buffer is the viewport, lines and
        points are 10 and 4 times a scale of scales, and the buffer is the view in a place
        of sizes (logical) at that scale."""
        self.assertTrue(frames, "no frame swapped")
        # The view is sized by the window's scale, which may come before the view's own.
        views = {whole(size, s) for size in sizes
                 for s in self.SCALES + tuple(map(math.ceil, self.SCALES))}
        for number, frame in enumerate(frames):
            scale = frame.line / 10
            fits = (frame.viewport == (0, 0) + frame.surface
                    and any(at_scale(frame, s) for s in scales)
                    and abs(frame.point - POINT_SIZE * scale) < 1e-4
                    and frame.surface in [device(view, scale) for view in views])
            self.assertTrue(fits, f"frame {number} of {len(frames)}: {frame}, not drawn "
                                  f"for a view of {sizes} at a scale of {scales}")

    def assertStartsAtItsScale(self, frames, output):
        """The frames from the start are at the output's scale; under a compositor that
        says the scale only after the first frame, those before the first at it are at
        the next whole scale."""
        scale = self.drawn_scale(output)
        if self.SCALE_BEFORE_FIRST_FRAME or scale == int(scale):
            self.assertFramesFit(frames, [VIEW], [scale])
            return
        first = next(n for n, frame in enumerate(frames) if at_scale(frame, scale))
        if first:
            self.assertFramesFit(frames[:first], [VIEW], [math.ceil(scale)])
        self.assertFramesFit(frames[first:], [VIEW], [scale])

    def click_into_view(self, process):
        """A click into the view, and the wait until the keys are the window's."""
        left, top, right, bottom = self.compositor.grab().bounding_box(BACKGROUND)
        x, y = self.compositor.x.geometry(self.compositor.output())[:2]
        self.compositor.give_keys(process, x + (left + right) // 2, y + bottom - 10)

    def test_start_and_full_screen_at_the_outputs_scale(self):
        process = self.launch()
        self.assertShowsScaled(0, VIEW,
                               "the first frames are not the scale-1 picture times the scale")
        self.assertStartsAtItsScale(self.swaps.all(), 0)
        started = len(self.swaps.frames)

        # Full screen, a resize the compositor makes: the view is the output's logical
        # size below the menu bar.
        self.click_into_view(process)
        self.compositor.x.tap("F11")
        full = (self.compositor.logical_size[0], self.compositor.logical_size[1] - MENU_BAR)
        self.assertShowsScaled(0, full, "full screen is not the scale-1 picture times the scale")
        self.assertFramesFit(self.swaps.all()[started:], [VIEW, full], [self.drawn_scale(0)])


    def test_view_unscaled_wherever_the_window_is(self):
        """sway places a subsurface by rounding its edges' positions: where the view's
        height in device pixels were not whole, some positions of the window would give it
        a row more or less than its buffer, and resample all of it."""
        scale = self.SCALES[0]
        if not isinstance(self.compositor, NestedSway) or scale == int(scale):
            self.skipTest("sway at a fractional scale places the view by rounding")
        if not exact_scales(self.compositor):
            self.skipTest("Qt before 6.5 or sway before 1.9: drawn at the next whole scale "
                          "and shrunk by the compositor")
        self.launch()
        self.assertShowsScaled(0, VIEW,
                               "the first frames are not the scale-1 picture times the scale")
        # A height whose device pixels are not whole: 381 * 1.5, 381 * 1.25.
        self.assertNotEqual(VIEW[1] * scale, int(VIEW[1] * scale))
        top = None
        for y in range(100, 108):
            self.compositor.swaymsg(f'[app_id="{APP_ID}"]', "move", "position", "50", str(y))
            moved = wait_until(lambda: self.view_top() != top and self.view_top(), PATIENCE)
            self.assertTrue(moved, f"the window did not move to {y}")
            top = moved
            blurred = []
            self.assertTrue(wait_until(lambda: blurred.append(self.blended_pixels()) or
                                       not blurred[-1], PATIENCE),
                            f"at {y}, {blurred[-1]} pixels of the view are resampled")

    def view_top(self):
        box = self.compositor.grab().bounding_box(BACKGROUND)
        return box and box[1]

    def blended_pixels(self):
        """How many pixels inside the view have none of the scene's colours, which every
        pixel of an unscaled frame has: lines and points are drawn without smoothing."""
        screen = self.compositor.grab()
        left, top, right, bottom = screen.bounding_box(BACKGROUND)
        inside = Picture(screen.array[top + 2:bottom - 1, left + 2:right - 1])
        scene = sum(inside.count(colour) for colour in (BACKGROUND, POINT, RED, GREEN, BLUE))
        return inside.width * inside.height - scene


class MovesTestCase(HiDpiTestCase):
    """A window moved from the first output to the second, of another scale."""

    test_start_and_full_screen_at_the_outputs_scale = None
    test_view_unscaled_wherever_the_window_is = None

    def test_move_to_an_output_of_another_scale(self):
        self.launch()
        self.assertShowsScaled(0, VIEW,
                               "the first frames are not the scale-1 picture times the scale")
        self.assertStartsAtItsScale(self.swaps.all(), 0)
        started = len(self.swaps.frames)

        self.compositor.swaymsg(f'[app_id="{APP_ID}"]', "move", "container", "to", "output",
                                "X11-2")
        self.assertShowsScaled(1, VIEW, "on the other output the picture is not at its scale")
        frames = self.swaps.all()[started:]
        old, new = self.drawn_scale(0), self.drawn_scale(1)
        self.assertFramesFit(frames, [VIEW], [old, new])
        # Once at the new scale, never back.
        first = next(n for n, frame in enumerate(frames) if at_scale(frame, new))
        self.assertFramesFit(frames[first:], [VIEW], [new])


class ScaleChangeTestCase(HiDpiTestCase):
    """The scale of the window's output changed while the viewer runs, as GNOME's display
    settings change it: the output stays, its scale changes from SCALES to each of CHANGES
    in turn."""

    CHANGES = ()

    test_start_and_full_screen_at_the_outputs_scale = None
    test_view_unscaled_wherever_the_window_is = None

    def test_view_follows_its_outputs_new_scale(self):
        self.launch()
        self.assertShowsScaled(0, VIEW,
                               "the first frames are not the scale-1 picture times the scale")
        for scale in self.CHANGES:
            old = self.drawn_scale(0)
            changed = len(self.swaps.all())
            self.compositor.swaymsg("output", "X11-1", "scale", str(scale))
            self.SCALES = (scale,)
            self.assertShowsScaled(0, VIEW, f"after the change to {scale} the picture is not at it")
            frames = self.swaps.all()[changed:]
            self.assertFramesFit(frames, [VIEW], [old, scale])
            # Once at the new scale, never back.
            first = next(n for n, frame in enumerate(frames) if at_scale(frame, scale))
            self.assertFramesFit(frames[first:], [VIEW], [scale])


class OnKWinAt150(HiDpiTestCase, unittest.TestCase):
    COMPOSITOR = NestedKWin
    SCALES = (1.5,)


class OnSwayAt200(HiDpiTestCase, unittest.TestCase):
    COMPOSITOR = NestedSway
    SCALES = (2,)
    SCALE_BEFORE_FIRST_FRAME = False


class OnSwayAt150(HiDpiTestCase, unittest.TestCase):
    COMPOSITOR = NestedSway
    SCALES = (1.5,)
    SCALE_BEFORE_FIRST_FRAME = False


class SwayOutputFrom200To100AndBack(ScaleChangeTestCase, unittest.TestCase):
    COMPOSITOR = NestedSway
    # Started at 2, so that the output is large enough for the window at 1.
    SCALES = (2,)
    CHANGES = (1, 2)
    SCALE_BEFORE_FIRST_FRAME = False


class SwayOutputsAt100And200(MovesTestCase, unittest.TestCase):
    COMPOSITOR = NestedSway
    SCALES = (1, 2)
    SCALE_BEFORE_FIRST_FRAME = False


class SwayOutputsAt200And125(MovesTestCase, unittest.TestCase):
    COMPOSITOR = NestedSway
    SCALES = (2, 1.25)
    SCALE_BEFORE_FIRST_FRAME = False


class MinimisedUnderMutter(unittest.TestCase):
    """mutter keeps a minimised window mapped, so Qt still counts it exposed."""

    def setUp(self):
        help_text = subprocess.run(["mutter", "--help"], capture_output=True, text=True).stdout
        if "--x11" not in help_text:
            self.skipTest("this mutter is a Wayland compositor only (GNOME 49 and later)")

    def test_minimised_window_paints_nothing_and_a_frame_when_restored(self):
        server = self.enterContext(Xvfb(size=(1280, 800)))
        self.enterContext(WindowManager(server, ["dbus-run-session", "--", "mutter", "--x11",
                                                 "--replace", "--sm-disable"]))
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


# The View menu's entries, top to bottom.
VIEW_ENTRIES = ("Front view", "Rear view", "Left view", "Right view", "Top view", "Bottom view",
                "Isometric")


def text_runs(dark, gap):
    """(start, end) of the runs of True in a boolean array, runs closer than gap joined."""
    runs = []
    for index in numpy.flatnonzero(dark):
        if runs and index - runs[-1][1] <= gap:
            runs[-1][1] = index
        else:
            runs.append([index, index])
    return [tuple(run) for run in runs]


def dark(picture):
    """Where a picture of a menu or menu bar has text: dark pixels."""
    return picture.array.max(axis=2) < 100


class GnomeTestCase(SameAsReference):
    """The viewer in a GNOME Shell session, as a GNOME user starts it: on Wayland by Qt's
    own choice, or on the session's Xwayland with -platform xcb (XWAYLAND). Its view must
    show what the viewer on a plain Xvfb shows, and go on drawing after every way GNOME
    hides and shows it, and draw nothing while hidden."""

    XWAYLAND = False
    ROUNDS = 4

    @classmethod
    def setUpClass(cls):
        cls.reference = cls.enterClassContext(Reference())
        cls.desktop = cls.enterClassContext(GnomeShell())

    def launch(self):
        """Starts the viewer and waits for its window and the isometric scene in it."""
        self.swaps = Swaps()
        self.addCleanup(self.swaps.file.close)
        if self.XWAYLAND:
            self.viewer = Viewer(GnomeXwayland(self.desktop), args=["-platform", "xcb"],
                                 env=self.desktop.env(**self.swaps.env()))

            def stop():
                self.viewer.stop()
                self.desktop.wait_for_no_windows(self.viewer.process)
            self.addCleanup(stop)
            self.process = self.viewer.process
        else:
            self.process = self.desktop.launch(self, self.swaps.env())
        self.window = wait_until(lambda: self.main_window(), PATIENCE)
        self.assertTrue(self.window, "no window titled \"Object viewer\"")
        self.assertEqual(self.window["wayland"], not self.XWAYLAND,
                         "the viewer is not on the platform expected")
        self.assertShows((), "no frame of the isometric scene")
        if self.XWAYLAND:
            self.viewer.window = self.viewer.find_window()
            self.viewer.view = self.viewer.x.children(self.viewer.window)[0]

    def main_window(self):
        """The viewer's top-level window, once the shell has placed it."""
        found = [w for w in self.desktop.windows(self.process.pid)
                 if w["title"] == "Object viewer" and w["rect"][2]]
        return found[0] if found else None

    def shown(self):
        """The view as the shell shows it and where (x, y, width, height), or (None, None):
        the part of the window with the scene's background."""
        window = self.main_window()
        if window is None:
            return None, None
        x, y, width, height = window["rect"]
        picture = self.desktop.grab((x, y, width, height))
        box = picture.bounding_box(BACKGROUND)
        if box is None:
            return None, None
        left, top, right, bottom = box
        return (Picture(picture.array[top:bottom + 1, left:right + 1]),
                (x + left, y + top, right - left + 1, bottom - top + 1))

    def expected(self, state, size):
        """The scale-1 viewer's view of size after the actions of state."""
        menu_bar = self.reference.menu_bar_height
        window = self.reference.client_area(state, (size[0], size[1] + menu_bar))
        return Picture(window.array[menu_bar:])

    def focus(self):
        """Gives the window the keyboard, as a user does: activated, then a click into the
        view, which leaves it as it is; then waits until the viewer has taken the keyboard
        (wait_for_keys). Xwayland may give the keys to a window restored and activated some
        time after the shell has; the click comes to it before them, in the one stream of
        the seat's events."""
        self.desktop.activate(self.window["id"])
        if not wait_until(lambda: self.main_window()["focused"], PATIENCE):
            self.fail("gnome-shell did not give the window the keyboard")
        x, y, width, height = self.main_window()["rect"]
        self.desktop.click(x + width // 2, y + height - 10)
        wait_for_keys(self.process)

    def frames_over_ticks(self, ticks=8):
        """How many frames the viewer drew while its timer ticked at least ticks times,
        after it had handled what was sent before: from the X server's damage reports on
        Xwayland, from the frames it swapped on Wayland, between the answers to pings
        spaced more than a timer period apart (see X11.draws_over_ticks)."""
        if self.XWAYLAND:
            return self.viewer.frames_over_ticks(ticks)
        before = None
        for number in range(ticks + 3):
            if number > 2:
                time.sleep(1.2 * TIMER_PERIOD)  # from the last answer, a period and a margin
            answered = self.desktop.round_trip(self.window["id"])
            if answered is None:
                self.skipTest("this GNOME Shell logs none of its pings (MUTTER_DEBUG=ping): "
                              "no round trip with a Wayland client to count frames between")
            self.assertTrue(answered, "the viewer did not answer a ping")
            if number == 1:
                before = len(self.swaps.all())
        return len(self.swaps.all()) - before

    def open_menu(self, title, entries):
        """Clicks the menu bar's title number title (0 File, 1 View, 2 ?) and waits for
        its menu to show its entries; the rects (x, y, width, height) of their texts, top
        to bottom."""
        x, y, width, _ = self.shown()[1]
        menu_bar = self.reference.menu_bar_height
        strip = self.desktop.grab((x, y - menu_bar, width, menu_bar))
        words = text_runs(dark(strip).any(axis=0), 6)
        left, right = words[title]
        self.desktop.click(x + (left + right) // 2, y - menu_bar // 2)
        popup = wait_until(lambda: self.popup(), PATIENCE)
        if not popup:
            path = save_failure_picture(self, self.desktop.grab(), "menu")
            self.fail(f"the menu did not open: clicked title {title} of {words} of the menu "
                      f"bar at {x}, {y - menu_bar} (the screen: {path}); the viewer's windows: "
                      f"{self.desktop.windows(self.process.pid)}; the overview shown: "
                      f"{self.desktop.run('Main.overview.visible')}")
        self.menu = popup["id"]
        px, py, pw, ph = popup["rect"]

        def lines():
            found = text_runs(dark(self.desktop.grab((px, py, pw, ph))).any(axis=1), 3)
            return len(found) == entries and found
        shown = wait_until(lines, PATIENCE)
        self.assertTrue(shown, f"the menu did not show its {entries} entries")
        return [(px, py + top, pw, bottom - top + 1) for top, bottom in shown]

    def popup(self):
        """The viewer's open menu, once shown with its entries."""
        found = [w for w in self.desktop.windows(self.process.pid)
                 if w["title"] != "Object viewer" and w["rect"][2] and w["rect"][3] > 20]
        return found[0] if found else None

    def choose(self, entry):
        x, y, _, height = entry
        self.desktop.click(x + 40, y + height // 2)

    def test_start_shows_the_isometric_scene(self):
        self.launch()
        picture, _ = self.shown()
        for colour in (BACKGROUND, RED, GREEN, BLUE, POINT):
            self.assertGreater(picture.count(colour), 0, f"no pixel of {colour} in the view")

    def test_menu_keys_and_drag(self):
        self.launch()
        self.focus()
        top_view = self.open_menu(1, len(VIEW_ENTRIES))[VIEW_ENTRIES.index("Top view")]
        self.choose(top_view)
        self.assertShows((Key("ctrl+t"),), "View, Top view did not show the top view")

        FRONT.give(self.desktop)
        view = self.assertShows((FRONT,), "Ctrl+F did not show the front view")
        TURN.give(self.desktop, view)
        self.assertShows((FRONT, TURN), "a right drag did not turn the scene")

    def test_about_box_opens_and_closes(self):
        self.launch()
        self.focus()
        # From the View menu to the next, "?", with its one entry chosen, and that entry.
        self.open_menu(1, len(VIEW_ENTRIES))
        self.desktop.key("Right")
        def next_menu():
            popup = self.popup()
            return popup and popup["id"] != self.menu
        self.assertTrue(wait_until(next_menu, PATIENCE), "Right did not open the menu \"?\"")
        self.desktop.key("Return")
        pid = self.process.pid

        def box():
            found = [w for w in self.desktop.windows(pid) if w["title"] == "About Morvella"]
            return found and found[0]
        about = wait_until(box, PATIENCE)
        self.assertTrue(about, "no box titled \"About Morvella\"")
        self.assertTrue(wait_until(lambda: box() and box()["focused"], PATIENCE),
                        "the about box did not get the keyboard")
        self.desktop.key("Return")
        self.assertTrue(wait_until(lambda: not box(), PATIENCE), "the about box did not close")
        self.focus()
        self.desktop.key("ctrl+f")
        self.assertShows((FRONT,), "after the about box, Ctrl+F did not show the front view")

    def hide(self, how):
        if how == "minimise":
            self.desktop.window(self.window["id"], "minimize()")
            if not wait_until(lambda: self.main_window()["minimized"], PATIENCE):
                self.fail("gnome-shell did not minimise the window")
        else:
            self.desktop.switch_workspace(1)

    def show(self, how):
        if how == "minimise":
            self.desktop.window(self.window["id"], "unminimize()")
        else:
            self.desktop.switch_workspace(0)
        self.focus()

    def test_hidden_and_shown_again_it_draws(self):
        """After every restore and every return to its workspace, a key changes the
        picture: the view did not stay frozen. The order of what the viewer is told as it
        comes back varies, so several rounds of each."""
        self.launch()
        self.focus()
        keys = [(Key("ctrl+f"), (FRONT,)), (Key("ctrl+i"), ())]
        for round_ in range(self.ROUNDS):
            for how in ("minimise", "workspace"):
                with self.subTest(round=round_, how=how):
                    self.hide(how)
                    self.show(how)
                    key, state = keys[(2 * round_ + (how == "workspace")) % 2]
                    key.give(self.desktop)
                    if self.shows(state):
                        continue
                    # A frozen view, or a key not seen? Its timer draws on unless frozen.
                    try:
                        drawn = f"the view drew {self.frames_over_ticks()} frames in 8 ticks"
                    except unittest.SkipTest:
                        drawn = "its frames cannot be counted here"
                    self.fail(f"shown again after {how}, round {round_}, {key.combo} did not "
                              f"change the picture; {drawn}")

    def test_draws_nothing_while_hidden(self):
        self.launch()
        self.focus()
        self.assertGreater(self.frames_over_ticks(), 0, "the shown view did not draw")
        for how in ("minimise", "workspace"):
            with self.subTest(how=how):
                self.hide(how)
                # What it was drawing as it was hidden may end a few frames later: a tick
                # without a frame first, then none for the next ticks.
                self.assertTrue(wait_until(lambda: self.frames_over_ticks(1) == 0, PATIENCE),
                                f"hidden by {how}, the view went on drawing")
                self.assertEqual(self.frames_over_ticks(), 0,
                                 f"hidden by {how}, the view went on drawing")
                self.show(how)
                self.assertGreater(self.frames_over_ticks(), 0,
                                   f"shown again after {how}, the view did not draw")

    def test_live_scale_change(self):
        """From 100% to 200% while it runs: the view is drawn again for buffers at the new
        scale, sharp, with the lattice twice its size in device pixels."""
        if self.XWAYLAND:
            self.skipTest("X clients are not told the scale; GNOME magnifies them")
        self.launch()
        _, (_, _, width, height) = self.shown()
        before = wait_until(lambda: (shown := self.shown()[0]) is not None and lattice(shown),
                            PATIENCE)
        if not before:
            self.fail("no lattice in the view at 100%")
        self.addCleanup(self.desktop.set_scale, 1)
        self.desktop.set_scale(2)
        buffer = (2 * width, 2 * height)
        if not wait_until(lambda: any(f.surface == buffer and at_scale(f, 2)
                                      for f in self.swaps.all()), PATIENCE):
            self.fail(f"no frame of {buffer} at scale 2 swapped: {self.swaps.frames[-3:]}")

        def fault():
            picture, rect = self.shown()
            if picture is None:
                return "no view"
            if rect[2:] != buffer:
                return f"the view is {rect[2:]} device pixels, not {buffer}"
            scene = sum(picture.count(c) for c in (BACKGROUND, POINT, RED, GREEN, BLUE))
            blended = picture.width * picture.height - scene
            if blended:
                return f"{blended} pixels are none of the scene's colours: magnified"
            extents = lattice(picture)
            # The view made again shows its background until its first frame.
            if extents is None:
                return "no lattice in the view"
            centre, size = centre_and_size(extents)
            ref_centre, ref_size = centre_and_size(before)
            if any(abs(size[i] - 2 * ref_size[i]) > 3 or abs(centre[i] - 2 * ref_centre[i]) > 2
                   for i in (0, 1)):
                return (f"the lattice is {size} about {centre}, not twice {ref_size} about "
                        f"{ref_centre}")
            return None
        faults = []
        if not wait_until(lambda: faults.append(fault()) or faults[-1] is None, PATIENCE, 0.1):
            path = save_failure_picture(self, self.desktop.grab())
            self.fail(f"at 200%: {faults[-1]} (the screen: {path})")


class OnGnome(GnomeTestCase, unittest.TestCase):
    pass


class OnGnomeXwayland(GnomeTestCase, unittest.TestCase):
    XWAYLAND = True


if __name__ == "__main__":
    unittest.main()
