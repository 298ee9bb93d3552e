"""What a screen reader user hears: the real Orca, its debug log's SPEECH OUTPUT lines,
against the real binary on Xvfb with openbox and an accessibility bus of the test's own.

Every view change by key, drag and wheel is spoken once, as the view's text; a drag is
spoken in its end state; the about box is spoken once and the view again once the box is
dismissed. "Once" is read up to a later utterance the test waits for: Orca speaks in the
order it takes the program's events, so a second utterance of a change would come before
it."""

import re
import unittest

from harness import Viewer, WindowManager, Xvfb, atspi
from harness.orca import Orca

SESSION = None

# How Orca speaks the view's text: as it is (an announcement, Orca 48 and later) or as a
# notification's name (Orca 43: "notification Top view, turned.").
_VIEW_TEXT = re.compile(r"^(?:notification )?((?:Front|Rear|Left|Right|Top|Bottom|Isometric) "
                        r"view(?:, [a-z, ]+)?)\.?$")
VIEW_FOCUSED = "3D view canvas"
BOX = "alert About Morvella"


def plain(utterance):
    """An utterance without the full stop that Orca 43 and 48 end it with, and 51 not."""
    return utterance[:-1] if utterance.endswith(".") else utterance


def view_text(utterance):
    """The view's text that an utterance speaks, or None."""
    found = _VIEW_TEXT.match(utterance)
    return found.group(1) if found else None


def setUpModule():
    global SESSION
    SESSION = unittest.enterModuleContext(atspi.Session())


class Spoken(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = cls.enterClassContext(Xvfb())
        # Orca follows the active window, which a window manager gives.
        manager = cls.enterClassContext(WindowManager(cls.server, ["openbox", "--sm-disable"]))

    def launch(self):
        """An Orca of the test's own, then a viewer, shown and activated, once Orca has
        spoken its view's focus; the viewer and the mark of Orca's log after that. Orca
        follows one viewer from its start: one Orca 48 for three viewers in turn said nothing
        of the third."""
        self.orca = self.enterContext(Orca(SESSION.env(self.server.env())))
        start = self.orca.mark()
        viewer = Viewer(self.server, env=SESSION.env(self.server.env()))
        self.addCleanup(viewer.stop)
        viewer.start()
        _, after = self.orca.wait_for_speech(lambda said: plain(said) == VIEW_FOCUSED, start)
        return viewer, after

    def say(self, act, expected, since):
        """Does act, then waits for Orca to say expected (a predicate of an utterance, or
        the view's text); the mark after it."""
        matches = expected if callable(expected) else lambda said: view_text(said) == expected
        act()
        _, after = self.orca.wait_for_speech(matches, since)
        return after

    def assertViewTexts(self, since, until, expected):
        spoken = self.orca.spoken(since, until)
        self.assertEqual([text for text in map(view_text, spoken) if text], expected,
                         f"Orca said: {spoken!r}")

    def test_each_change_by_key_is_spoken_once(self):
        viewer, start = self.launch()
        steps = (("ctrl+t", "Top view"), ("Left", "Top view, turned"),
                 ("shift+Up", "Top view, turned and panned"),
                 ("minus", "Top view, turned, panned and zoomed"), ("ctrl+b", "Bottom view"),
                 ("Right", "Bottom view, turned"), ("ctrl+i", "Isometric view"))
        mark = start
        for key, shown in steps:
            mark = self.say(lambda: viewer.key(key), shown, mark)
        self.assertViewTexts(start, mark, [shown for _, shown in steps])

    def test_a_drag_and_the_wheel_are_spoken_once_in_their_end_state(self):
        viewer, start = self.launch()
        middle = (300, 190)
        mark = self.say(lambda: viewer.key("ctrl+f"), "Front view", start)

        def drag(*offsets):
            """A right drag through the offsets from the middle, a move each."""
            viewer.move_to(*middle)
            viewer.xdotool("mousedown", 3)
            for dx, dy in offsets:
                viewer.move_to(middle[0] + dx, middle[1] + dy)
            viewer.xdotool("mouseup", 3)
        # Out and back to the preset: turned all along the way, the front view at its end.
        there = [(4 * i, 0) for i in range(1, 16)]
        drag_start = mark
        mark = self.say(lambda: (drag(*there, *reversed(there[:-1]), (0, 0)),
                                 viewer.key("ctrl+t")), "Top view", mark)
        self.assertViewTexts(drag_start, mark, ["Top view"])
        mark = self.say(lambda: drag(*there), "Top view, turned", mark)
        mark = self.say(lambda: viewer.wheel(3), "Top view, turned and zoomed", mark)
        mark = self.say(lambda: viewer.key("ctrl+i"), "Isometric view", mark)
        self.assertViewTexts(start, mark, ["Front view", "Top view", "Top view, turned",
                                           "Top view, turned and zoomed", "Isometric view"])

    def test_the_about_box_is_spoken_once_and_the_view_after_it(self):
        viewer, start = self.launch()
        # Alt after a click into the view: see doc/accessibility.md's known limits.
        left, top, width, height = viewer.view_rect()
        viewer.click_at(left + width // 2, top + height // 2)
        viewer.view_after_input()
        mark = start
        # Orca 51 adds the role to a menu's name ("File menu").
        for key, said in (("alt", "File"), ("Right", "View"), ("Right", "?"),
                          ("Down", "About Tarnwick")):
            mark = self.say(lambda: viewer.xdotool("key", "--delay", 0, key),
                            lambda utterance, said=said: plain(utterance).split(" menu")[0]
                            == said, mark)
        chosen = mark
        # Orca 43 names a push button, 48 a button.
        mark = self.say(lambda: viewer.xdotool("key", "--delay", 0, "Return"),
                        lambda said: said.startswith("OK ") and plain(said).endswith("button"),
                        mark)
        box = [plain(said) for said in self.orca.spoken(chosen, mark)]
        self.assertEqual(box.count(BOX), 1, f"Orca said: {box!r}")
        self.assertNotIn(VIEW_FOCUSED, box)
        shown = mark
        mark = self.say(lambda: viewer.xdotool("key", "--delay", 0, "Return"),
                        lambda said: plain(said) == VIEW_FOCUSED, mark)
        self.assertNotIn(BOX, map(plain, self.orca.spoken(shown, mark)))


if __name__ == "__main__":
    unittest.main()
