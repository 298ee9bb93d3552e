"""The program's own numbers that the tests compare what they see with: each a copy of the
one the program sets, named beside it. Change both together."""

import math

# RedrawInterval in src/mainwindow.cpp: seconds between the viewer's redraws.
TIMER_PERIOD = 0.025
# WindowWidth and WindowHeight in include/startup.h: the main window's size, in logical
# pixels.
WINDOW_SIZE = (1000, 400)
# MORVELLA_APP_ID in CMakeLists.txt: the Wayland app id, and the desktop files' name.
APP_ID = "org.example.morvella"
# The scene's line width and point size at a buffer's scale of 1, in src/objectgl.cpp.
LINE_WIDTH = 10
POINT_SIZE = 4
# ViewGeometry::MaxUnevenPixels in include/viewgeometry.h.
MAX_UNEVEN_PIXELS = 3


def whole(place, scale):
    """The view's logical size in its place (width, height) at scale: the largest whose
    device pixels are whole, where that leaves a strip of MAX_UNEVEN_PIXELS at most, as
    ViewGeometry::WholeInDevicePixels (src/viewgeometry.cpp) sizes it."""
    # Fractional scales are 120ths; rounded as qRound does.
    in_120ths = int(scale * 120 + 0.5)
    step = 120 // math.gcd(in_120ths, 120) if in_120ths > 0 else 1
    if step - 1 > MAX_UNEVEN_PIXELS:
        return place
    return tuple(length - length % step for length in place)


# The beginnings of two of the program's own lines on stderr, in src/startup.cpp: no
# display could be opened, and none gave an OpenGL context the view can draw with.
NO_DISPLAY = "morvella: no display could be opened; tried "
NO_OPENGL = "morvella: no OpenGL context the view can draw with on this display (Qt platform "
