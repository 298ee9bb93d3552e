"""The real binary on a real X server: start-up, the first picture, and clean ends."""

import os
import signal
import unittest

from harness import (BACKGROUND, BLUE, GREEN, NO_DISPLAY, NO_OPENGL, POINT, RED, WINDOW_SIZE,
                     Viewer, ViewerTestCase, Xvfb, clean_env, run_binary, wait_until)


class StartAndEnd(ViewerTestCase):
    def test_opens_window_with_isometric_scene(self):
        viewer = self.launch().start()
        _, _, width, height = viewer.window_rect()
        self.assertEqual((width, height), WINDOW_SIZE)
        left, top, view_width, view_height = viewer.view_rect()
        # The view fills the window below the menu bar.
        self.assertEqual((view_width, top + view_height, left), (*WINDOW_SIZE, 0))
        picture = viewer.view_after_input()
        self.assertEqual(picture.colours(), {BACKGROUND, RED, GREEN, BLUE, POINT})
        self.assertEqual(picture.pixel(0, 0), BACKGROUND)
        # Isometric: the green segment stands straight up from the centre of the view.
        green = picture.bounding_box(GREEN)
        self.assertAlmostEqual((green[0] + green[2]) / 2, view_width / 2, delta=2)
        self.assertAlmostEqual(green[3], view_height / 2, delta=4)
        # It has gone on after its first frames: it answered, and drew again.
        viewer.view_after_input()
        self.assertIsNone(viewer.process.poll(), "the viewer ended on its own")

    def test_refits_view_on_resize(self):
        viewer = self.launch().start()
        viewer.key("ctrl+f")
        viewer.resize(700, 300)
        self.assertTrue(wait_until(lambda: viewer.view_rect()[2] == 700))
        _, top, width, height = viewer.view_rect()
        self.assertEqual(top + height, 300)
        picture = viewer.view_after_input()
        columns = {round(x) for x, _ in picture.blobs(POINT)}
        self.assertEqual(len(columns), 11)
        self.assertAlmostEqual((min(columns) + max(columns)) / 2, width / 2, delta=1.5)
        self.assertAlmostEqual(max(columns) - min(columns), 0.5 * height, delta=2)

    def test_closing_the_window_ends_with_status_0(self):
        viewer = self.launch().start()
        viewer.close()
        self.assertExits(viewer, 0)

    def test_sigterm_ends_without_crash(self):
        viewer = self.launch().start()
        viewer.process.send_signal(signal.SIGTERM)
        self.assertExits(viewer, -signal.SIGTERM)


class HiDpi(unittest.TestCase):
    """At a scale factor of 2 the picture is the same, at twice the pixels."""

    @staticmethod
    def front_view(server, **env):
        """The window's size and its front view, from a viewer run to that end."""
        viewer = Viewer(server, env=server.env(**env))
        try:
            viewer.start()
            viewer.key("ctrl+f")
            return viewer.window_rect()[2:], viewer.view_after_input()
        finally:
            viewer.stop()

    def test_scale_factor_2_doubles_every_length(self):
        with Xvfb(size=(2400, 1200)) as server:
            _, plain = self.front_view(server)
            size, scaled = self.front_view(server, QT_SCALE_FACTOR="2")
            self.assertEqual(size, tuple(2 * length for length in WINDOW_SIZE))
            for colour in (RED, GREEN):
                left, top, right, bottom = plain.bounding_box(colour)
                l2, t2, r2, b2 = scaled.bounding_box(colour)
                self.assertAlmostEqual(r2 - l2 + 1, 2 * (right - left + 1), delta=2)
                self.assertAlmostEqual(b2 - t2 + 1, 2 * (bottom - top + 1), delta=2)
            columns = [sorted({round(x) for x, _ in p.blobs(POINT)})
                       for p in (plain, scaled)]
            self.assertEqual([len(c) for c in columns], [11, 11])
            self.assertAlmostEqual(columns[1][-1] - columns[1][0],
                                   2 * (columns[0][-1] - columns[0][0]), delta=3)


class CleanFailures(unittest.TestCase):
    """Where the viewer cannot run it says why in one line and exits 1 at once, with no
    crash and no message box that nobody would see."""

    def test_environments_without_a_usable_display(self):
        # Far above the numbers a server of the tests takes: no server answers there.
        dead_display = ":64999"
        with Xvfb(depth=8) as shallow:
            cases = [
                ("no DISPLAY", [], clean_env(),
                 NO_DISPLAY + "xcb, but DISPLAY is not set"),
                ("a dead display", [], clean_env(DISPLAY=dead_display),
                 NO_DISPLAY + f'xcb on the X display "{dead_display}"'),
                ("-display of a dead one", ["-display", dead_display], clean_env(),
                 NO_DISPLAY + f'xcb on the X display "{dead_display}"'),
                ("-platform nonsense", ["-platform", "nonsense"], shallow.env(),
                 NO_DISPLAY + 'the platform "nonsense"'),
                ("minimal", [], clean_env(QT_QPA_PLATFORM="minimal"),
                 NO_OPENGL + '"minimal"; got no context)'),
                ("offscreen without a display", [], clean_env(QT_QPA_PLATFORM="offscreen"),
                 NO_OPENGL + '"offscreen"; got no context)'),
                ("an 8-bit X visual", [], shallow.env(), NO_OPENGL + '"xcb"; got no context)'),
            ]
            for name, args, env, expected in cases:
                with self.subTest(name):
                    status, _, err = run_binary(*args, env=env)
                    self.assertEqual(status, 1, err)
                    own = [line for line in err.splitlines() if line.startswith("morvella:")]
                    self.assertEqual(len(own), 1, err)
                    self.assertTrue(own[0].startswith(expected), err)
                    self.assertNotIn("Reinstalling", err)


class WithoutOpenGL(ViewerTestCase):
    def test_says_so_in_a_box_where_one_is_seen_and_exits_1(self):
        viewer = self.launch(QT_XCB_GL_INTEGRATION="none")
        self.assertTrue(wait_until(lambda: NO_OPENGL in viewer.stderr_text()),
                        viewer.stderr_text())
        box = viewer.find_window(title="^Object viewer$")
        self.assertIsNotNone(box, "no message box on screen")
        # The main window is never shown.
        self.assertEqual(viewer.visible_windows(), [box])
        self.assertLess(viewer.x.geometry(box)[2], WINDOW_SIZE[0])
        viewer.x.close_window(box)
        self.assertExits(viewer, 1)
        self.assertEqual(viewer.stderr_text().count(NO_OPENGL), 1)


class InformationOptions(unittest.TestCase):
    """--help and --version answer without a display, so without opening a window."""

    def test_help_and_version(self):
        with open(os.path.join(os.environ["MORVELLA_BUILD_DIR"], "CMakeCache.txt")) as cache:
            version = next(line.split("=", 1)[1].strip() for line in cache
                           if line.startswith("CMAKE_PROJECT_VERSION:"))
        for args in (["--help"], ["-h"], ["-help"], ["--version"], ["-v"], ["x", "--version"]):
            with self.subTest(args=args):
                status, out, err = run_binary(*args, env=clean_env())
                self.assertEqual((status, err), (0, ""))
                if "help" in args[-1] or args == ["-h"]:
                    self.assertTrue(out.startswith("Usage: morvella [options]\n"), out)
                    for option in ("-platform", "-display", "-geometry", "--version"):
                        self.assertIn(option, out)
                else:
                    self.assertEqual(out, f"morvella {version}\n")


if __name__ == "__main__":
    unittest.main()
