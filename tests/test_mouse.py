"""Mouse navigation of the real binary: real XTEST drags and wheel turns, the screen read
back."""

import unittest

from harness import GREEN, RED, ViewerTestCase, lattice_span, shifted_equal


class Mouse(ViewerTestCase):
    def test_left_drag_moves_the_picture_with_the_pointer(self):
        viewer = self.launch().start()
        for dx, dy in ((37, -23), (-120, 45)):
            with self.subTest(drag=(dx, dy)):
                before = viewer.view_after_input()
                viewer.drag(1, (400, 200), (400 + dx, 200 + dy))
                after = viewer.view_after_input()
                self.assertTrue(shifted_equal(before, after, dx, dy))
                self.assertFalse(shifted_equal(before, after, 0, 0))

    def test_right_drag_of_360_pixels_turns_a_quarter(self):
        viewer = self.launch().start()
        # Right by 360 pixels: +90 degrees about the vertical axis, the left view; down by
        # 360: -90 degrees about the horizontal one, the top view.
        for drag, preset in ((((300, 190), (660, 190)), "ctrl+l"),
                             (((500, 10), (500, 370)), "ctrl+t")):
            with self.subTest(preset=preset):
                viewer.key(preset)
                expected = viewer.view_after_input()
                viewer.key("ctrl+f")
                viewer.drag(3, *drag)
                self.assertTrue(viewer.wait_for_view(expected))

    def test_wheel_notch_scales_lattice_not_frame(self):
        viewer = self.launch().start()
        viewer.key("ctrl+f")
        viewer.move_to(500, 190)
        base = viewer.view_after_input()
        base_span = lattice_span(base)
        # Each step's zoom relative to the start.
        for notches, zoom in ((1, 1.1), (-1, 1.0), (-1, 1 / 1.1)):
            with self.subTest(notches=notches, zoom=zoom):
                viewer.wheel(notches)
                picture = viewer.view_after_input()
                self.assertAlmostEqual(lattice_span(picture) / base_span, zoom, delta=0.01)
                for colour in (RED, GREEN):
                    self.assertEqual(picture.bounding_box(colour),
                                     base.bounding_box(colour))


if __name__ == "__main__":
    unittest.main()
