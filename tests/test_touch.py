"""Touchscreen navigation of the real binary under KWin, with real wl_touch events from
KWin's fake input, the pointer and keys through XTEST, the screen read back.

Every wait is for a picture known beforehand: the front view seen once, or the same
picture moved, or the picture of the same turn by the mouse; before the first key, for the
viewer to have the keyboard (give_keys). Each step is one touch
frame, so that no picture on the way could be taken for the one awaited.
"""

import unittest

from harness import (BACKGROUND, BLUE, FAULT_LIMIT, GREEN, RED, WINDOW_SIZE, FakeInput, NestedKWin,
                     Picture, lattice_span, save_failure_picture, shifted_equal, wait_until)

# Seconds to wait for what the compositor shows; a pass never waits that long.
PATIENCE = FAULT_LIMIT
# The axes are 10 pixels thick; seen along its length, an axis is a square of that side
# at most (or hidden by the lattice).
THICK = 14
# The viewer's window, its menu bar and view.
WINDOW_WIDTH, WINDOW_HEIGHT = WINDOW_SIZE


class TouchKWin(NestedKWin):
    """KWin serving its fake input to any client."""

    ENV = {"KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1"}


def size(box):
    left, top, right, bottom = box
    return right - left + 1, bottom - top + 1


def is_front_view(picture):
    """Whether the axes are seen as in the front view: X to the right, Y up, Z towards
    the viewer. Every other view on the way to it, from the start, has Z to a side."""
    red, green, blue = (picture.bounding_box(colour) for colour in (RED, GREEN, BLUE))
    if red is None or green is None:
        return False
    (red_width, red_height), (green_width, green_height) = size(red), size(green)
    return (red_width > 4 * THICK and red_height <= THICK and green_height > 4 * THICK
            and green_width <= THICK and (blue is None or max(size(blue)) <= THICK))


def moved(before, after, dx, dy):
    """Whether after is before moved by (dx, dy), but for a handful of edge pixels."""
    return before.array.shape == after.array.shape and shifted_equal(before, after, dx, dy)


def same(picture, other):
    return moved(picture, other, 0, 0)


def differs(picture, other):
    """Whether picture is of the same view as other, and shows something else."""
    return picture.array.shape == other.array.shape and not same(picture, other)


class Touchscreen(unittest.TestCase):
    """Each test with a viewer of its own, shown in the front view, under one KWin."""

    @classmethod
    def setUpClass(cls):
        cls.compositor = cls.enterClassContext(TouchKWin())
        cls.touch = cls.enterClassContext(FakeInput(cls.compositor.socket()))

    def setUp(self):
        viewer = self.compositor.launch(self)
        self.addCleanup(self.touch.lift)
        if not wait_until(self.shown, PATIENCE):
            self.fail("no frame of the viewer: " + self.compositor.log_text()[-2000:])
        # The top-level paints its background in the view's colour before the view's first
        # frame: shown is no proof that the viewer is ready for keys. A click, which leaves
        # the view as it is, and the wait for the keys to be the viewer's.
        x, y = self.view_centre()
        self.compositor.give_keys(viewer, x, y + 100)
        self.compositor.key("ctrl+f")
        self.front = self.await_picture(is_front_view, "Ctrl+F did not show the front view")
        self.centre = self.view_centre()

    @staticmethod
    def view_box(screen):
        """Where the view is on the screen: where the compositor shows its background
        colour, all of the window's width, below the menu bar; or None before the viewer
        has shown it so. Until the window's first frames are on the screen, the view may
        lie over the menu bar's place."""
        box = screen.bounding_box(BACKGROUND)
        if box is None:
            return None
        width, height = size(box)
        return box if width == WINDOW_WIDTH and height < WINDOW_HEIGHT else None

    def view_centre(self):
        left, top, right, bottom = wait_until(lambda: self.view_box(self.compositor.grab()),
                                              PATIENCE)
        return (left + right + 1) // 2, (top + bottom + 1) // 2

    def shown(self):
        """The view as the compositor shows it, wherever it is, or None."""
        screen = self.compositor.grab()
        box = self.view_box(screen)
        if box is None:
            return None
        left, top, right, bottom = box
        return Picture(screen.array[top:bottom + 1, left:right + 1])

    def shown_if(self, predicate):
        """The view if it is shown and satisfies predicate, else None."""
        picture = self.shown()
        return picture if picture and predicate(picture) else None

    def await_picture(self, predicate, message):
        """Waits for the view to satisfy predicate; returns what it shows then."""
        picture = wait_until(lambda: self.shown_if(predicate), PATIENCE, interval=0.1)
        if not picture:
            path = save_failure_picture(self, self.compositor.grab())
            self.fail(f"{message} (the screen: {path})")
        return picture

    def show_front(self):
        self.compositor.key("ctrl+f")
        self.await_picture(lambda shown: same(shown, self.front),
                           "Ctrl+F did not show the front view")

    def fingers(self, *offsets):
        """Touch positions at offsets (dx, dy) from the view's centre, by finger id."""
        x, y = self.centre
        return {finger: (x + dx, y + dy) for finger, (dx, dy) in enumerate(offsets)}

    def right_drag(self, dx, dy):
        x, y = self.centre
        self.compositor.drag(3, (x, y), (x + dx, y + dy))

    def test_one_finger_drag_pans_under_the_finger(self):
        dx, dy = 40, -25
        self.touch.frame(downs=self.fingers((0, 0)))
        self.touch.frame(moves=self.fingers((dx, dy)))
        self.touch.frame(ups=[0])
        self.await_picture(lambda shown: moved(self.front, shown, dx, dy),
                           f"a one-finger drag by {dx, dy} did not pan the scene by as much")

    def test_two_finger_drag_turns_as_far_as_a_right_drag(self):
        dx, dy = 60, 25
        # The mouse's turn, one axis a drag: each drag is one repaint, so the first
        # picture other than the one before is the turn's.
        self.right_drag(0, dy)
        down = self.await_picture(lambda shown: differs(shown, self.front),
                                  "a right drag did not turn the scene")
        self.right_drag(dx, 0)
        turned = self.await_picture(lambda shown: differs(shown, down),
                                    "a right drag did not turn the scene")
        self.show_front()

        self.touch.frame(downs=self.fingers((-50, 0), (50, 0)))
        self.touch.frame(moves=self.fingers((dx - 50, dy), (dx + 50, dy)))
        self.touch.frame(ups=[0, 1])
        self.await_picture(lambda shown: same(shown, turned),
                           f"a two-finger drag by {dx, dy} did not turn the scene as a right "
                           "drag does")

    def test_pinch_out_and_back_in_gives_the_picture_back(self):
        span = lattice_span(self.front)
        axes = [self.front.bounding_box(colour) for colour in (RED, GREEN)]

        def zoomed(shown):
            return (abs(lattice_span(shown) / span - 1.5) < 0.02
                    and [shown.bounding_box(colour) for colour in (RED, GREEN)] == axes)
        self.touch.frame(downs=self.fingers((-60, 0), (60, 0)))
        self.touch.frame(moves=self.fingers((-90, 0), (90, 0)))
        self.await_picture(zoomed, "two fingers spread half as far again apart did not zoom "
                                   "the lattice alone by 1.5")
        self.touch.frame(moves=self.fingers((-60, 0), (60, 0)))
        self.await_picture(lambda shown: same(shown, self.front),
                           "the fingers back where they started did not give the picture back")
        self.touch.frame(ups=[0, 1])

    def test_cancelled_touch_leaves_the_picture_as_before(self):
        dx, dy = 30, 20
        self.touch.frame(downs=self.fingers((0, 0)))
        self.touch.frame(moves=self.fingers((dx, dy)))
        self.await_picture(lambda shown: moved(self.front, shown, dx, dy),
                           "a one-finger drag did not pan the scene")
        # A second finger, and a spread that zooms.
        self.touch.frame(downs={1: (self.centre[0] + dx + 100, self.centre[1] + dy)})
        self.touch.frame(moves={1: (self.centre[0] + dx + 200, self.centre[1] + dy)})
        self.await_picture(lambda shown: lattice_span(shown) > 1.2 * lattice_span(self.front),
                           "two fingers spread apart did not zoom")
        self.touch.cancel()
        self.await_picture(lambda shown: same(shown, self.front),
                           "a cancelled touch did not leave the view as it was before it")


if __name__ == "__main__":
    unittest.main()
