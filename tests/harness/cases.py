"""What the tests' classes share: the test case of a viewer on a plain X server, and the
place a failure's picture is kept."""

import os
import re
import tempfile
import unittest

from .servers import Xvfb
from .viewer import Viewer


class ViewerTestCase(unittest.TestCase):
    """One X server for the class, one viewer for each test."""

    @classmethod
    def setUpClass(cls):
        cls.server = cls.enterClassContext(Xvfb())

    def assertExits(self, viewer, status):
        self.assertEqual(viewer.wait(), status, viewer.stderr_text())

    def launch(self, **env):
        viewer = Viewer(self.server, env=self.server.env(**env) if env else None)
        self.addCleanup(viewer.stop)
        return viewer


def save_failure_picture(test, picture, what="screen"):
    """Keeps picture, of what a failure of test saw, in a new folder of its own, which
    tests side by side and runs one after another never share; its path, for the
    failure's message."""
    name = re.sub(r"[^\w.-]", "_", test.id())
    folder = tempfile.mkdtemp(prefix=f"morvella-{name}-")
    path = os.path.join(folder, f"{what}.png")
    picture.save(path)
    return path
