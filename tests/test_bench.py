"""The benchmark's limit programs, plain Xlib and GLX windows, against the viewer: the
scene one must draw what the viewer's view draws, pixel for pixel, and the clearing one
the view's background alone, so that what the benchmark compares is the toolkit."""

import os
import subprocess
import unittest

from harness import BACKGROUND, X11, ViewerTestCase, ends_with_test, wait_until

LIMIT = os.path.join(os.environ.get("MORVELLA_BUILD_DIR", ""), "bench", "bench_xlibscene")


class LimitPrograms(ViewerTestCase):
    def test_limit_programs_draw_the_view_and_its_background(self):
        viewer = self.launch().start()
        rect = viewer.view_rect()
        view = viewer.view_after_input()
        # Out of the way: the limit programs' window takes the view's place on the screen.
        viewer.close()
        self.assertExits(viewer, 0)

        x = X11(self.server.display)
        self.addCleanup(x.close)
        for args, drawn in (((), lambda picture: picture.same_as(view)),
                            (("--clear",), lambda picture: picture.colours() == {BACKGROUND})):
            with self.subTest(args=args):
                process = subprocess.Popen([LIMIT, *args], env=self.server.env(),
                                           stderr=subprocess.PIPE, text=True,
                                           preexec_fn=ends_with_test)
                try:
                    self.assertTrue(wait_until(lambda: drawn(x.grab(rect))),
                                    f"{x.grab(rect).differing_from_moved(view, 0, 0)} pixels "
                                    "differ from the viewer's view")
                finally:
                    process.kill()
                    process.wait()


if __name__ == "__main__":
    unittest.main()
