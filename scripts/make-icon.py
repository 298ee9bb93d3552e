#!/usr/bin/env python3
"""Draws data/org.example.morvella.svg: the program's axis frame over an isometric point
lattice, in its own colours. Run it again after changing the drawing."""

import math
import os

SIZE = 128
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def project(x, y, z):
    """The isometric view of the program: 315 degrees about X, then about Y."""
    a = math.radians(315)
    # Rotate about Y, then about X, with Y up on screen.
    x1, z1 = x * math.cos(a) + z * math.sin(a), -x * math.sin(a) + z * math.cos(a)
    y2, z2 = y * math.cos(a) - z1 * math.sin(a), y * math.sin(a) + z1 * math.cos(a)
    scale = SIZE * 1.05
    return SIZE / 2 + x1 * scale, SIZE / 2 + y2 * scale, z2


def main():
    steps = [-0.25 + 0.125 * i for i in range(5)]
    points = sorted((project(x, -y, z) for x in steps for y in steps for z in steps),
                    key=lambda p: p[2])
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" '
             f'viewBox="0 0 {SIZE} {SIZE}">',
             f'  <rect width="{SIZE}" height="{SIZE}" rx="20" fill="#323264"/>']
    for px, py, _ in points:
        parts.append(f'  <rect x="{px - 2.5:.1f}" y="{py - 2.5:.1f}" width="5" height="5" '
                     'fill="#999999"/>')
    ox, oy, _ = project(0, 0, 0)
    for colour, end in (("#ff0000", (0.32, 0, 0)), ("#00ff00", (0, -0.32, 0)),
                        ("#0000ff", (0, 0, 0.32))):
        ex, ey, _ = project(*end)
        parts.append(f'  <line x1="{ox:.1f}" y1="{oy:.1f}" x2="{ex:.1f}" y2="{ey:.1f}" '
                     f'stroke="{colour}" stroke-width="9" stroke-linecap="round"/>')
    parts.append("</svg>")
    with open(os.path.join(ROOT, "data", "org.example.morvella.svg"), "w") as out:
        out.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
