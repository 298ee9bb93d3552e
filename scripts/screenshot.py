#!/usr/bin/python3
"""Makes doc/screenshot.png from a real run of the viewer under Xvfb.

Usage: scripts/screenshot.py [BINARY] (default: build/morvella)
"""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from harness import Viewer, Xvfb  # noqa: E402


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "morvella")
    with Xvfb() as server:
        viewer = Viewer(server, binary=binary).start()
        try:
            viewer.view_after_input()
            viewer.x.grab(viewer.window_rect()).save(os.path.join(ROOT, "doc", "screenshot.png"))
        finally:
            viewer.stop()


if __name__ == "__main__":
    main()
