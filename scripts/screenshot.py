#!/usr/bin/env python3
"""Makes doc/screenshot.png from a real run of the viewer under Xvfb.

Usage: scripts/screenshot.py [BINARY] (default: build/morvella)
"""

import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from harness import Viewer, Xvfb  # noqa: E402


def write_png(picture, path):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    rows = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in picture.rows())
    header = struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                  + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "morvella")
    with Xvfb() as server:
        viewer = Viewer(server, binary=binary).start()
        try:
            viewer.settled_view()
            write_png(viewer.x.grab(viewer.window_rect()),
                      os.path.join(ROOT, "doc", "screenshot.png"))
        finally:
            viewer.stop()


if __name__ == "__main__":
    main()
