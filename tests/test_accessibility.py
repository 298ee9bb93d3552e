"""The real binary as a screen reader and AT-SPI tools see it, through a real AT-SPI
client on an accessibility bus of the test's own: the tree, the focus and its events,
every menu entry through the Action interface, what the view says it shows, and the
keyboard's way into the menu bar."""

import unittest

from harness import Openbox, Viewer, Xvfb, atspi, wait_until
from harness.atspi import FOCUSED, Atspi

SESSION = None
EVENTS = None


def setUpModule():
    global SESSION, EVENTS
    SESSION = unittest.enterModuleContext(atspi.Session())
    # Registered before any viewer starts, so that each one knows of them from its start.
    EVENTS = unittest.enterModuleContext(atspi.Events(FOCUSED, "object:text-changed:insert"))


class Accessible(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = cls.enterClassContext(Xvfb())

    def launch(self):
        """A viewer on the accessibility bus, its window shown and activated; the viewer
        and its accessible application."""
        EVENTS.clear()
        # Ends with the test process, however that ends.
        viewer = Viewer(self.server, prefix=["setpriv", "--pdeathsig", "TERM", "--"],
                        env=SESSION.env(self.server.env()))
        self.addCleanup(viewer.stop)
        viewer.start()
        app = atspi.application(viewer.process.pid)
        self.assertIsNotNone(app, "the viewer did not register: " + viewer.stderr_text())
        return viewer, app

    def view_of(self, app):
        view = atspi.poll(lambda: atspi.find(app, Atspi.Role.CANVAS, "3D view"))
        self.assertIsNotNone(view, "no view in the tree")
        return view

    def entry(self, app, name):
        entry = atspi.find(app, Atspi.Role.MENU_ITEM, name)
        self.assertIsNotNone(entry, f"no menu entry {name!r}")
        return entry

    def assertGainsFocus(self, accessible, what):
        self.assertTrue(EVENTS.wait_for_focus(accessible), f"no focus event for {what}, only: "
                        + atspi.describe(EVENTS.received))
        self.assertTrue(atspi.has_state(accessible, Atspi.StateType.FOCUSED))

    def assertShows(self, view, shown):
        self.assertTrue(atspi.poll(lambda: atspi.text_of(view) == shown),
                        f"the view says {atspi.text_of(view)!r}, not {shown!r}")

    def test_tree_has_the_named_focusable_view(self):
        viewer, app = self.launch()
        frame = atspi.find(app, Atspi.Role.FRAME, "Object viewer")
        self.assertIsNotNone(frame)
        view = self.view_of(frame)
        self.assertIn("Arrow keys turn", view.get_description())
        self.assertIn("plus and minus zoom", view.get_description())
        self.assertTrue(atspi.has_state(view, Atspi.StateType.FOCUSABLE))
        self.assertEqual(atspi.text_of(view), "Isometric view")
        # Its place and size on the screen are the view's window's.
        extents = view.get_extents(Atspi.CoordType.SCREEN)
        self.assertEqual((extents.x, extents.y, extents.width, extents.height),
                         viewer.view_rect())
        # The menu titled "?" reads as what it is: Help.
        question = self.entry(app, "?")
        self.assertEqual(question.get_child_at_index(0).get_name(), "Help")

    def test_view_has_the_focus_from_activation_and_keeps_it_through_tab(self):
        viewer, app = self.launch()
        view = self.view_of(app)
        self.assertGainsFocus(view, "the view when the window was activated")
        # The view is the one stop of the Tab chain: Tab and Shift+Tab leave it there, and
        # its keys work on.
        viewer.key("Tab")
        viewer.key("shift+Tab")
        viewer.key("ctrl+t")
        self.assertShows(view, "Top view")
        self.assertTrue(atspi.has_state(view, Atspi.StateType.FOCUSED))

    def test_presets_through_the_action_interface(self):
        _, app = self.launch()
        view = self.view_of(app)
        # Isometric last: the viewer starts in it.
        for name, shown in (("Front view", "Front view"), ("Rear view", "Rear view"),
                            ("Left view", "Left view"), ("Right view", "Right view"),
                            ("Top view", "Top view"), ("Bottom view", "Bottom view"),
                            ("Isometric", "Isometric view")):
            with self.subTest(entry=name):
                self.assertTrue(atspi.press(self.entry(app, name)))
                self.assertShows(view, shown)

    def test_quit_through_the_action_interface_ends_with_status_0(self):
        viewer, app = self.launch()
        self.assertTrue(atspi.press(self.entry(app, "Quit")))
        self.assertEqual(viewer.wait(60), 0, viewer.stderr_text())

    def test_about_through_the_action_interface_answers_at_once(self):
        viewer, app = self.launch()
        view = self.view_of(app)
        self.assertGainsFocus(view, "the view at start")
        # The call returns while the box is open: a call the box held up would fail, its
        # reply not coming until the box is closed.
        self.assertTrue(atspi.press(self.entry(app, "About Tarnwick")))
        box = atspi.poll(lambda: atspi.find(app, Atspi.Role.ALERT, "About Morvella"))
        self.assertIsNotNone(box, "the about box did not open")
        label = atspi.find(box, Atspi.Role.LABEL)
        text = label.get_name()
        self.assertTrue(text.startswith("Morvella\n2011\nSupported by the "), text)
        self.assertIn("\nDesigned by ", text)
        self.assertIn("\nContact: ", text)
        ok = atspi.find(box, Atspi.Role.PUSH_BUTTON, "OK")
        self.assertGainsFocus(ok, "the box's button")
        EVENTS.clear()
        self.assertTrue(atspi.press(ok))
        self.assertTrue(wait_until(lambda: not viewer.popups(), 60), "the box stayed open")
        self.assertGainsFocus(view, "the view once the box was closed")

    def test_preset_and_keys_change_what_the_view_says_it_shows(self):
        viewer, app = self.launch()
        view = self.view_of(app)
        for key, shown in (("ctrl+t", "Top view"), ("Left", "Top view, turned"),
                           ("shift+Up", "Top view, turned and panned"),
                           ("minus", "Top view, turned, panned and zoomed"),
                           ("ctrl+b", "Bottom view")):
            with self.subTest(key=key):
                EVENTS.clear()
                viewer.key(key)
                self.assertShows(view, shown)
                # A screen reader hears of it: the new text arrives as inserted.
                self.assertTrue(EVENTS.wait_for(
                    lambda kind, source, _: kind == "object:text-changed:insert"
                    and source == view), "no text event")

    def test_alt_after_a_click_into_the_view_highlights_the_menu_bar(self):
        viewer, app = self.launch()
        view = self.view_of(app)
        file_menu, view_menu = self.entry(app, "File"), self.entry(app, "View")
        left, top, width, height = viewer.view_rect()
        middle = (left + width // 2, top + height // 2)
        viewer.click_at(*middle)
        self.assertTrue(atspi.poll(lambda: atspi.has_state(view, Atspi.StateType.FOCUSED)))
        EVENTS.clear()
        viewer.xdotool("key", "--delay", 0, "alt")
        self.assertGainsFocus(file_menu, "the menu bar's first menu after Alt")
        # In the menu bar's navigation: Right goes to the next menu.
        viewer.key("Right")
        self.assertGainsFocus(view_menu, "the next menu after Right")
        # Escape leaves the menu bar for the view again.
        EVENTS.clear()
        viewer.xdotool("key", "--delay", 0, "Escape")
        self.assertGainsFocus(view, "the view after Escape")
        # And a click leaves it for the view too.
        viewer.xdotool("key", "--delay", 0, "alt")
        self.assertGainsFocus(file_menu, "the menu bar's first menu after Alt again")
        EVENTS.clear()
        # Elsewhere than before: xdotool's wait for the pointer to move would never end.
        viewer.click_at(middle[0] + 10, middle[1])
        self.assertGainsFocus(view, "the view after a click into it")

    def test_focus_returns_to_the_view_when_a_menu_closes(self):
        viewer, app = self.launch()
        view = self.view_of(app)
        self.assertGainsFocus(view, "the view at start")
        left, top, _, _ = viewer.window_rect()
        # A click elsewhere each time: xdotool's wait for the pointer to move would never end.
        # Escape closes the menu and may leave its title highlighted in the menu bar's
        # navigation, as Qt may: a second one leaves that.
        for x, keys in ((50, ["Escape", "Escape"]), (60, ["Down", "Return"])):
            with self.subTest(keys=keys):
                viewer.click_at(left + x, top + 9)
                self.assertTrue(wait_until(viewer.popups), "the View menu did not open")
                EVENTS.clear()
                # Each key once the viewer has shown the last one's outcome, as a person
                # types them: one typed ahead may reach none of the viewer's windows while
                # the keyboard goes over from the closed menu to the menu bar. The view may
                # gain the focus for a moment between the keys, as the X server hands it
                # the keyboard on the menu's release: what counts is the state at the end.
                for key in keys:
                    viewer.key(key)
                    viewer.view_after_input()
                self.assertGainsFocus(view, "the view after the menu closed")



class UnderAWindowManager(Accessible):
    """The same under openbox, which gives the keyboard to the top-level window."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.enterClassContext(Openbox(cls.server))


if __name__ == "__main__":
    unittest.main()
