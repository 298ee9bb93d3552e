"""Settings, drivers and limits met in the wild, against the real binary: in each the
viewer either works, its window shown and the scene drawn, or ends with status 1 and one
line of its own; never a hang, a crash or an empty view."""

import os
import unittest

from harness import (BACKGROUND, BLUE, GREEN, NO_OPENGL, POINT, RED, Viewer, Weston, Xvfb,
                     run_binary, wait_until)

SCENE = {BACKGROUND, RED, GREEN, BLUE, POINT}
# llvmpipe's GL_MAX_VIEWPORT_DIMS and GL_MAX_TEXTURE_SIZE.
LLVMPIPE_LARGEST = 16384
BAD_SCALE = "morvella: QT_SCALE_FACTOR={} ignored; it must be a number from 0.0025 to 32.767"
NO_SHELL = "morvella: the Wayland compositor offers no shell that Qt can show a window in"
NO_THREAD = "morvella: a thread could not be started"
NO_MEMORY = "morvella: out of memory"
QT_GAVE_UP = "morvella: Qt could not go on: "
with open(os.path.join(os.environ["MORVELLA_BUILD_DIR"], "CMakeCache.txt")) as cache:
    SANITIZED = "MORVELLA_SANITIZE:BOOL=ON" in cache.read()

# Name, environment, arguments, and the line of the program's own that it says: the
# beginning of it, or None for none. Each row is one class of environment.
WORKS = [
    # The view draws with OpenGL 1.1's calls alone.
    ("OpenGL 1.1", {"MESA_GL_VERSION_OVERRIDE": "1.1"}, [], None),
    ("OpenGL 3.1 with GL_ARB_compatibility", {"MESA_GL_VERSION_OVERRIDE": "3.1"}, [], None),
    ("a scale factor that is no size", {"QT_SCALE_FACTOR": "nan"}, [], BAD_SCALE.format("nan")),
    ("a scale factor past X11's sizes", {"QT_SCALE_FACTOR": "100"}, [], BAD_SCALE.format("100")),
]
ENDS = [
    ("a core profile", {"MESA_GL_VERSION_OVERRIDE": "3.2FC"},
     NO_OPENGL + '"xcb"; got OpenGL 3.2 core profile)'),
    ("a forward-compatible 3.0", {"MESA_GL_VERSION_OVERRIDE": "3.0FC"},
     NO_OPENGL + '"xcb"; got OpenGL 3.0 forward-compatible)'),
    ("indirect GLX", {"LIBGL_ALWAYS_INDIRECT": "1"},
     NO_OPENGL + '"xcb"; got indirect GLX rendering, as LIBGL_ALWAYS_INDIRECT asks)'),
]


def own_lines(text):
    return [line for line in text.splitlines() if line.startswith("morvella:")]


class Environments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = cls.enterClassContext(Xvfb())

    def launch(self, env=None, args=(), prefix=()):
        viewer = Viewer(self.server, args=args, env=self.server.env(**(env or {})), prefix=prefix)
        self.addCleanup(viewer.stop)
        return viewer

    def assertSaysOnly(self, text, line):
        self.assertEqual(len(own_lines(text)), 1 if line else 0, text)
        if line:
            self.assertTrue(own_lines(text)[0].startswith(line), text)

    def assertEndsSaying(self, viewer, lines):
        """The viewer ends with status 1 and one line of its own, the one of lines it
        starts with; a message box that repeats it is closed."""
        if not wait_until(lambda: own_lines(viewer.stderr_text()) or not viewer.running()):
            self.fail(viewer.fate())
        # The line may come a moment before the end; a box waits to be closed.
        box = viewer.find_window(title="^Object viewer$") if viewer.running() else None
        if box is None and viewer.running():
            self.fail(viewer.fate())
        if box is not None:
            # Smaller than the main window: the message box.
            self.assertLess(viewer.x.geometry(box)[2], 1000)
            viewer.x.close_window(box)
        status = viewer.wait()
        if status is None:
            self.fail(viewer.fate())
        self.assertEqual(status, 1, viewer.stderr_text())
        text = viewer.stderr_text()
        self.assertEqual(len(own_lines(text)), 1, text)
        self.assertTrue(own_lines(text)[0].startswith(tuple(lines)), text)

    def test_settings_and_drivers_that_work(self):
        for name, env, args, line in WORKS:
            with self.subTest(name):
                viewer = self.launch(env, args).start()
                self.assertEqual(viewer.window_rect()[2:], (1000, 400))
                self.assertEqual(viewer.view_after_input().colours(), SCENE)
                self.assertSaysOnly(viewer.stderr_text(), line)
                viewer.close()
                self.assertEqual(viewer.wait(), 0, viewer.stderr_text())

    def test_drivers_that_cannot_draw_the_view(self):
        for name, env, line in ENDS:
            with self.subTest(name):
                self.assertEndsSaying(self.launch(env), [line])

    def test_view_stays_within_what_the_driver_draws(self):
        # Wider than llvmpipe draws (a view of 32767 x 32767 crashed it); the window is
        # moved so that the screen shows the scene's centre, then the view's right edge.
        # Low, so that its frames cost little.
        viewer = self.launch(args=["-geometry", "20000x150"]).start()
        _, top, width, height = viewer.view_rect()
        self.assertEqual(viewer.window_rect()[2], 20000)
        self.assertEqual(width, LLVMPIPE_LARGEST)
        viewer.xdotool("windowmove", "--sync", viewer.window, 960 - width // 2, 0)
        self.assertEqual(viewer.view_after_input().colours(), SCENE)
        viewer.xdotool("windowmove", "--sync", viewer.window, 1000 - width, 0)
        # Right of the view, the rest of the window shows the background.
        strip = (1000, top, 920, height)
        self.assertTrue(wait_until(lambda: viewer.x.grab(strip).colours() == {BACKGROUND}),
                        viewer.x.grab(strip).colours())

    def test_wayland_without_a_shell_for_the_window(self):
        try:
            weston = self.enterContext(Weston(shell="fullscreen-shell.so"))
        except RuntimeError as error:
            # Newer Westons (16, of Debian unstable) come without it.
            if "fullscreen-shell.so: cannot open shared object file" in str(error):
                self.skipTest("this Weston has no fullscreen shell")
            raise
        status, _, err = run_binary(env=weston.env())
        self.assertEqual(status, 1, err)
        self.assertSaysOnly(err, NO_SHELL)

    @unittest.skipIf(SANITIZED, "AddressSanitizer reserves terabytes of address space")
    def test_low_address_space_limit(self):
        # Enough for Qt and Mesa to load, too little for llvmpipe's threads and buffers:
        # as many threads as the limit was measured with, whatever the cores here.
        viewer = self.launch({"LP_NUM_THREADS": "15"}, prefix=["prlimit", f"--as={400 << 20}"])
        self.assertEndsSaying(viewer, [NO_THREAD, NO_MEMORY, NO_OPENGL, QT_GAVE_UP])


if __name__ == "__main__":
    unittest.main()
