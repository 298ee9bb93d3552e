"""Drives the real viewer on a private Xvfb server: starts it, finds its windows, sends
real input through XTEST (xdotool) and reads the screen back.

Also starts real Wayland compositors (Weston, sway, KWin) nested on a private Xvfb, for
tests of the binary under them; and, as `python3 -m harness`, runs any command on a
display server of its own (see __main__).

One module a concern:
- processes: ownership of what a test starts, the guard, clean_env, wait_until;
- servers: Xvfb, a headless Weston, window managers, xdotool;
- compositors: NestedCompositor and the compositors nested on an Xvfb;
- gnome: a headless GNOME Shell session (GnomeShell) and its Xwayland (GnomeXwayland);
- x11: the X protocol beyond xdotool (X11);
- pictures: Picture and the scene's colours;
- viewer: the real binary (Viewer);
- keyboard: the wait until the viewer has taken the keyboard, over AT-SPI;
- program: the program's own numbers (its timer's period, window size, ...) and whole().
Everything the tests use is imported here, so that `from harness import Viewer` does.
"""

from .processes import (FAULT_LIMIT, OWNER, OWNER_VARIABLE, clean_env, end_group, end_owned,
                        ends_with_test, owned_processes, wait_until)
from .pictures import BACKGROUND, BLUE, GREEN, POINT, RED, Picture, blobs
from .servers import SCREEN, Openbox, Weston, WindowManager, Xvfb, runtime_dir, xdotool
from .x11 import X11
from .keyboard import accessibility_env, wait_for_keys
from .compositors import NestedCompositor, NestedKWin, NestedSway, NestedWeston
from .program import (APP_ID, LINE_WIDTH, MAX_UNEVEN_PIXELS, POINT_SIZE, TIMER_PERIOD,
                      WINDOW_SIZE, whole)
from .viewer import Viewer
from .gnome import GnomeShell, GnomeXwayland

__all__ = ["APP_ID", "BACKGROUND", "BLUE", "FAULT_LIMIT", "GREEN", "LINE_WIDTH",
           "MAX_UNEVEN_PIXELS", "OWNER", "OWNER_VARIABLE", "POINT", "POINT_SIZE", "RED",
           "SCREEN", "TIMER_PERIOD", "WINDOW_SIZE", "GnomeShell", "GnomeXwayland", "NestedCompositor", "NestedKWin",
           "NestedSway", "NestedWeston", "Openbox", "Picture", "Viewer", "Weston", "WindowManager", "X11",
           "Xvfb", "accessibility_env", "blobs", "clean_env", "end_group", "end_owned", "ends_with_test",
           "owned_processes", "runtime_dir", "wait_for_keys", "wait_until", "whole", "xdotool"]
