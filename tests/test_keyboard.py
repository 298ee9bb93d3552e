"""Keyboard control of the real binary: real key presses through XTEST, each compared pixel
for pixel with the mouse gesture or the preset it stands for."""

import unittest

from harness import POINT, WINDOW_SIZE, Viewer, ViewerTestCase, Openbox, Xvfb, wait_until


class Keys(ViewerTestCase):
    def test_six_arrow_presses_turn_to_a_preset(self):
        viewer = self.launch().start()
        # Each arrow turns as a right drag of 60 pixels its way: six make a quarter turn.
        for arrow, preset in (("Right", "ctrl+l"), ("Left", "ctrl+r"), ("Up", "ctrl+b"),
                              ("Down", "ctrl+t")):
            with self.subTest(arrow=arrow):
                viewer.key(preset)
                expected = viewer.view_after_input()
                viewer.key("ctrl+f")
                for _ in range(6):
                    viewer.key(arrow)
                self.assertTrue(viewer.wait_for_view(expected))

    def test_shift_arrow_pans_as_a_left_drag(self):
        viewer = self.launch().start()
        step = round(viewer.view_rect()[3] / 20)
        for arrow, (dx, dy) in (("Right", (step, 0)), ("Left", (-step, 0)),
                                ("Down", (0, step)), ("Up", (0, -step))):
            with self.subTest(arrow=arrow):
                viewer.key("ctrl+f")
                viewer.drag(1, (400, 200), (400 + dx, 200 + dy))
                expected = viewer.view_after_input()
                viewer.key("ctrl+f")
                viewer.key("shift+" + arrow)
                self.assertTrue(viewer.wait_for_view(expected))

    def test_plus_and_minus_zoom_as_a_wheel_notch(self):
        viewer = self.launch().start()
        viewer.move_to(500, 190)
        for key, notches in (("plus", 1), ("equal", 1), ("KP_Add", 1), ("minus", -1),
                             ("KP_Subtract", -1)):
            with self.subTest(key=key):
                viewer.key("ctrl+f")
                viewer.wheel(notches)
                expected = viewer.view_after_input()
                viewer.key("ctrl+f")
                if key.startswith("KP_"):
                    viewer.x.tap(key)
                else:
                    viewer.key(key)
                self.assertTrue(viewer.wait_for_view(expected))

    def test_keys_of_an_open_menu_or_the_menu_bar_leave_the_camera(self):
        viewer = self.launch().start()
        viewer.key("ctrl+e")
        rear = viewer.view_after_input()
        viewer.key("ctrl+f")
        front = viewer.view_after_input()
        left, top, _, _ = viewer.window_rect()
        # Clicked open, the View menu has no entry chosen: Down twice is "Rear view".
        viewer.click_at(left + 55, top + 9)
        self.assertTrue(wait_until(viewer.popups), "the View menu did not open")
        for key in ("Down", "Down", "Return"):
            viewer.key(key)
        self.assertTrue(wait_until(lambda: not viewer.popups()))
        self.assertTrue(viewer.wait_for_view(rear))
        # Alt and a menu's letter, then arrows from menu to menu.
        viewer.key("ctrl+f")
        for key in ("alt+f", "Right", "Right", "Down", "Escape", "Escape"):
            viewer.key(key)
        self.assertTrue(wait_until(lambda: not viewer.popups()))
        self.assertTrue(viewer.view_after_input().same_as(front))

    def test_keys_of_the_menu_bar_navigated_from_alt_leave_the_camera(self):
        # A style whose menu bar Alt alone puts in keyboard navigation, as KDE's does.
        viewer = Viewer(self.server, args=["-style", "windows"]).start()
        self.addCleanup(viewer.stop)
        viewer.key("ctrl+f")
        front = viewer.view_after_input()
        for key in ("alt", "Right", "Right", "Escape"):
            viewer.xdotool("key", "--delay", 0, key)
        self.assertTrue(viewer.view_after_input().same_as(front))
        # Out of it, the arrows turn the scene again.
        viewer.key("Right")
        self.assertFalse(viewer.view_after_input().same_as(front))


class FullScreen(unittest.TestCase):
    def test_f11_fills_the_screen_and_back(self):
        # Full screen is the window manager's to give.
        server = self.enterContext(Xvfb(size=(1280, 800)))
        manager = self.enterContext(Openbox(server))
        viewer = Viewer(server)
        self.addCleanup(viewer.stop)
        viewer.start()
        viewer.key("ctrl+f")
        viewer.x.tap("F11")
        if not wait_until(lambda: viewer.window_rect() == (0, 0, 1280, 800)):
            self.fail(f"{viewer.window_rect()}\n{manager.record(viewer.top_levels())}")
        self.assertTrue(wait_until(viewer.view_fills_window))
        self.assertAlmostEqual(self.lattice_height(viewer.view_after_input()),
                               viewer.view_rect()[3] / 2, delta=2)
        viewer.x.tap("F11")
        if not wait_until(lambda: viewer.window_rect()[2:] == WINDOW_SIZE):
            self.fail(f"{viewer.window_rect()}\n{manager.record(viewer.top_levels())}")
        self.assertTrue(wait_until(viewer.view_fills_window))
        self.assertAlmostEqual(self.lattice_height(viewer.view_after_input()),
                               viewer.view_rect()[3] / 2, delta=2)

    @staticmethod
    def lattice_height(picture):
        rows = [y for _, y in picture.blobs(POINT)]
        return max(rows) - min(rows)


if __name__ == "__main__":
    unittest.main()
