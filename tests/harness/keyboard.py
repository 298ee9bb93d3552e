"""Waits until the viewer has taken the keyboard, as it reports it itself over AT-SPI
(atspi): on Wayland, keys sent before Qt has made the window active find no shortcut."""

import atexit
import contextlib
import os

from gi.repository import GLib

from . import atspi
from .atspi import Atspi
from .processes import FAULT_LIMIT

_accessibility = None


def accessibility_env():
    """What a viewer's environment needs for Qt's accessibility to be on, on this test
    process's accessibility bus (atspi.Session), started at the first call and ended at
    the process's exit: the client library keeps the first bus it finds."""
    global _accessibility
    if _accessibility is None:
        ending = contextlib.ExitStack()
        _accessibility = ending.enter_context(atspi.Session())
        # Before the exit's check for what the test left running: registered later, run first.
        atexit.register(ending.close)
    return {"DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


def wait_for_keys(process, timeout=FAULT_LIMIT):
    """Waits until the viewer (a Popen, started with accessibility_env()) has taken the
    keyboard, as it reports it itself: its view, the "3D view" canvas, is focused, which it
    is once Qt has made the window active, and only then do its shortcuts match. Qt's
    Wayland client makes a window active a server round trip after the keyboard entered
    it, and a loaded machine's first frame may hold that up. Fails saying why."""
    found = {}

    def focused_view():
        if process.poll() is not None:
            return "ended"
        if "app" not in found:
            app = atspi.registered(process.pid)
            if not app:
                return None
            found["app"] = app
        if "view" not in found:
            view = atspi.find(found["app"], Atspi.Role.CANVAS, "3D view")
            if not view:
                return None
            found["view"] = view
        # Asked of the viewer each time: libatspi may answer from a state set it read
        # before the window was activated.
        found["view"].clear_cache()
        return atspi.has_state(found["view"], Atspi.StateType.FOCUSED)
    taken = atspi.poll(focused_view, timeout)
    if taken is True:
        return
    if taken == "ended":
        state = "it ended"
    elif "view" in found:
        state = f"its view was not focused in {timeout:.0f} s; " + _where_focus_is(found["app"])
    elif "app" in found:
        state = "no view in its accessible tree"
    else:
        state = (f"it ({process.pid}) did not register on the accessibility bus; the "
                 f"registry lists {atspi.describe_desktop()}; {_accessibility.describe()}")
    raise AssertionError("the viewer did not take the keyboard: " + state)


def _where_focus_is(app):
    """Which of the viewer's windows it calls active and which object focused, for a
    failure message."""
    def named(states):
        found = []
        for accessible in atspi.descendants(app):
            accessible.clear_cache()
            if any(atspi.has_state(accessible, state) for state in states):
                found.append(f"{accessible.get_role_name()} {accessible.get_name()!r}")
        return ", ".join(found) or "none"
    try:
        return (f"active: {named([Atspi.StateType.ACTIVE])}; focused: "
                f"{named([Atspi.StateType.FOCUSED])}")
    except GLib.Error as failure:  # the viewer's tree changing under the walk
        return f"its tree could not be read: {failure}"
