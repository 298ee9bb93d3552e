"""Menus and shortcuts of the real binary, with real key presses and mouse clicks."""

import unittest

from harness import BLUE, GREEN, RED, ViewerTestCase, wait_until


def direction(picture, colour):
    """Where a segment of that colour points from the centre of the view, or None."""
    if picture.count(colour) < 100:
        return None
    left, top, right, bottom = picture.bounding_box(colour)
    cx, cy = picture.width / 2, picture.height / 2
    reach = {"right": right - cx, "left": cx - left, "up": cy - top, "down": bottom - cy}
    return max(reach, key=reach.get)


class Shortcuts(ViewerTestCase):
    # Key, then where the red, green and blue segments point; None where a segment points
    # straight at or away from the viewer.
    PRESETS = [
        ("ctrl+f", "right", "up", None),
        ("ctrl+e", "left", "up", None),
        ("ctrl+l", None, "up", "right"),
        ("ctrl+r", None, "up", "left"),
        ("ctrl+t", "right", None, "down"),
        ("ctrl+b", "right", None, "up"),
    ]

    def test_preset_view_shortcuts(self):
        viewer = self.launch().start()
        pictures = {}
        for key, red, green, blue in self.PRESETS + [("ctrl+i", None, None, None)]:
            with self.subTest(key=key):
                viewer.key(key)
                picture = viewer.view_after_input()
                pictures[key] = picture
                if key != "ctrl+i":
                    self.assertEqual([direction(picture, c) for c in (RED, GREEN, BLUE)],
                                     [red, green, blue])
        isometric = pictures["ctrl+i"]
        self.assertTrue(all(direction(isometric, c) for c in (RED, GREEN, BLUE)))
        # The start-up picture is the isometric one.
        self.assertTrue(self.launch().start().view_after_input().same_as(pictures["ctrl+i"]))

    def test_ctrl_q_quits_with_status_0(self):
        viewer = self.launch().start()
        viewer.key("ctrl+q")
        self.assertExits(viewer, 0)

    def test_file_quit_from_the_menu(self):
        viewer = self.launch().start()
        left, top, _, _ = viewer.window_rect()
        viewer.click_at(left + 20, top + 9)
        menu = wait_until(viewer.popups)
        self.assertTrue(menu, "the File menu did not open")
        mx, my, mw, mh = viewer.x.geometry(menu[0])
        # Quit is the only visible entry: the separator at the top is hidden.
        viewer.click_at(mx + mw // 2, my + mh // 2)
        self.assertExits(viewer, 0)


if __name__ == "__main__":
    unittest.main()
