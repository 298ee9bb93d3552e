"""Drives the real viewer on a private Xvfb: starts it, finds its windows, sends real input
through XTEST (xdotool) and reads the screen back.

Also starts real Wayland compositors (Weston, sway, KWin) nested on a private Xvfb and a
headless GNOME Shell, for tests of the binary under them, each with the same input
interface; an accessibility bus with a real AT-SPI client on it; and, as
`python3 -m harness`, runs any command on a display server of its own (see __main__).

One module a concern, each importing only those listed before it:
- processes: ownership of what a test starts, the guard, clean_env, wait_until;
- program: the program's own numbers (its timer's period, window size, ...), its own
  messages, and whole();
- pictures: Picture, the scene's colours, and comparisons of pictures;
- bus: connections to D-Bus message buses;
- servers: Xvfb, a headless Weston, window managers, xdotool;
- x11: the X protocol beyond xdotool (X11);
- inputs: input through XTEST in screen coordinates (XInput);
- viewer: the one way to start the real binary, and the viewer on an X server (Viewer);
- atspi: an accessibility bus of the test's own and an AT-SPI client on it;
- keyboard: the wait until the viewer has taken the keyboard, over AT-SPI;
- compositors: NestedCompositor and the compositors nested on an Xvfb;
- gnome: a headless GNOME Shell session (GnomeShell) and its Xwayland (GnomeXwayland);
- spacenavd: the daemon of six-axis caps: a stand-in (StandInDaemon), and the real one
  (Spacenavd) fed by a serial device on a pseudo-terminal (SerialMagellan);
- fakeinput: KWin's fake input, for touches;
- cases: the shared test case (ViewerTestCase) and where a failure's picture is kept;
- remote: an sshd of the test's own, a rate-limited link to it, the viewer by ssh -X
  (imported from harness.remote);
- vnc: TigerVNC's Xvnc and xtigervncviewer (imported from harness.vnc);
- orca: the real screen reader, Orca, and what it would say (imported from harness.orca).
Everything the tests use is imported here, so that `from harness import Viewer` does;
the AT-SPI client's functions are used as `from harness import atspi`.
"""

from .processes import (FAULT_LIMIT, OWNER, OWNER_VARIABLE, clean_env, end_group, end_owned,
                        ends_with_test, owned_processes, wait_until)
from .program import (APP_ID, LINE_WIDTH, MAX_UNEVEN_PIXELS, NO_DISPLAY, NO_OPENGL, POINT_SIZE,
                      TIMER_PERIOD, WINDOW_SIZE, whole)
from .pictures import (BACKGROUND, BLUE, GREEN, POINT, RED, Picture, blobs, lattice_span,
                       shifted_equal)
from .bus import connect
from .servers import SCREEN, Openbox, Weston, WindowManager, Xvfb, runtime_dir, xdotool
from .x11 import X11
from .inputs import XInput
from .viewer import Viewer, default_binary, run_binary, start_binary
from . import atspi
from .keyboard import accessibility_env, wait_for_keys
from .compositors import NestedCompositor, NestedKWin, NestedSway, NestedWeston
from .gnome import GnomeShell, GnomeXwayland
from .spacenavd import SerialMagellan, Spacenavd, StandInDaemon
from .fakeinput import FakeInput
from .cases import ViewerTestCase, save_failure_picture

__all__ = ["APP_ID", "BACKGROUND", "BLUE", "FAULT_LIMIT", "GREEN", "LINE_WIDTH",
           "MAX_UNEVEN_PIXELS", "NO_DISPLAY", "NO_OPENGL", "OWNER", "OWNER_VARIABLE", "POINT",
           "POINT_SIZE", "RED", "SCREEN", "TIMER_PERIOD", "WINDOW_SIZE", "FakeInput",
           "GnomeShell", "GnomeXwayland", "NestedCompositor", "NestedKWin", "NestedSway",
           "NestedWeston", "Openbox", "Picture", "SerialMagellan", "Spacenavd", "StandInDaemon", "Viewer", "ViewerTestCase", "Weston", "WindowManager",
           "X11", "XInput", "Xvfb", "accessibility_env", "atspi", "blobs", "clean_env",
           "connect", "default_binary", "end_group", "end_owned", "ends_with_test",
           "lattice_span", "owned_processes", "run_binary", "runtime_dir",
           "save_failure_picture", "shifted_equal", "start_binary", "wait_for_keys",
           "wait_until", "whole", "xdotool"]
