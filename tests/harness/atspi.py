"""An accessibility bus of the tests' own and a real AT-SPI client on it, as a screen
reader sees a program: its tree of accessible objects, their states, actions and text,
and the events it sends.

The client library connects once per process, to the bus of the session it finds at its
first use: start the Session before anything touches Atspi, and keep it for the process.
"""

import ctypes
import os
import signal
import subprocess
import tempfile

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from .bus import connect  # noqa: E402
from .processes import end_group, wait_until  # noqa: E402

# Long enough for a loaded machine, short against the 25 s of the library's default, so
# that a call the program does not answer fails well inside the test's own limit.
CALL_TIMEOUT_MS = 20000
# For the accessibility bus's start, a fault's limit.
START_TIMEOUT_MS = 60000

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """In a child before exec: a group of its own, and SIGTERM when the test process ends,
    however it ends."""
    os.setsid()
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def start_with_test(command, env=None, **options):
    """Starts command in a process group of its own that ends with the test process."""
    return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                            preexec_fn=_die_with_parent, **options)


def _without_displays(env):
    return {name: value for name, value in env.items()
            if name not in ("DISPLAY", "WAYLAND_DISPLAY")}


def _has_owner(connection, name):
    return connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
        Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()[0]


class Session:
    """A D-Bus session bus with at-spi2-core's accessibility bus and registry on it, for the
    life of a with-block; the environment variables of this process point to it."""

    def __init__(self):
        self.bus = None
        self.launcher = None
        self.runtime = None

    def __enter__(self):
        self.runtime = tempfile.TemporaryDirectory(prefix="morvella-atspi-")
        os.chmod(self.runtime.name, 0o700)
        # Set before the bus starts: a service it activates has the bus's environment, and
        # a launcher with another runtime folder would put its bus on a socket every test
        # process of this user shares.
        os.environ["XDG_RUNTIME_DIR"] = self.runtime.name
        self.bus = start_with_test(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                   env=_without_displays(os.environ), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        address = self.bus.stdout.readline().strip()
        if not address:
            self.__exit__()
            raise RuntimeError("the session bus did not start")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        # Without a display, it sets no X property that clients of some other session read.
        self.launcher = start_with_test(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
            env=_without_displays(os.environ), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            a11y_address = self._accessibility_bus(address)
        except (GLib.Error, RuntimeError):
            self.__exit__()
            raise
        # The client takes this bus, not one it would find through an X property.
        os.environ["AT_SPI_BUS_ADDRESS"] = a11y_address
        Atspi.init()
        Atspi.set_timeout(CALL_TIMEOUT_MS, -1)
        return self

    def _accessibility_bus(self, address):
        """The address of the launcher's accessibility bus, once the launcher owns its name
        on the session bus and the registry its own on that bus. Nothing asks for the name
        before: D-Bus would start a second launcher for the call."""
        session = connect(address)
        try:
            owned = wait_until(lambda: self.launcher.poll() is not None
                               or _has_owner(session, "org.a11y.Bus"), timeout=60)
            if not owned or self.launcher.poll() is not None:
                raise RuntimeError("the accessibility bus launcher did not take its name: "
                                   + self.describe())
            a11y_address = session.call_sync(
                "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                GLib.VariantType("(s)"), Gio.DBusCallFlags.NO_AUTO_START, START_TIMEOUT_MS,
                None).unpack()[0]
        finally:
            session.close_sync(None)
        if not a11y_address:
            raise RuntimeError("the accessibility bus launcher gave no address")
        a11y = connect(a11y_address)
        try:
            # Returns once the bus has started the registry, or finds it running.
            a11y.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "StartServiceByName",
                           GLib.Variant("(su)", ("org.a11y.atspi.Registry", 0)),
                           GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, START_TIMEOUT_MS,
                           None)
            if not _has_owner(a11y, "org.a11y.atspi.Registry"):
                raise RuntimeError("the accessibility registry did not start")
        finally:
            a11y.close_sync(None)
        return a11y_address

    def __exit__(self, *exc):
        for process in (self.launcher, self.bus):
            if process is not None:
                end_group(process)
        if self.bus is not None:
            self.bus.stdout.close()
        self.runtime.cleanup()

    def describe(self):
        """Whether the buses still run, for a failure's message."""
        return "; ".join(f"{name} {'runs' if process.poll() is None else f'exited with {process.poll()}'}"
                         for name, process in (("the session bus", self.bus),
                                               ("the accessibility bus launcher", self.launcher)))

    @staticmethod
    def env(base):
        """A program's environment on this session, with Qt's accessibility on from the
        start rather than once a screen reader is known to run."""
        return dict(base, DBUS_SESSION_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"],
                    XDG_RUNTIME_DIR=os.environ["XDG_RUNTIME_DIR"], QT_ACCESSIBILITY="1",
                    QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")


def pump():
    """Hands the client the events that have arrived."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def poll(predicate, timeout=60.0):
    """predicate's first true value, pumping events meanwhile; its last value at timeout.
    Errors of a call into a program still starting count as not yet."""
    def attempt():
        pump()
        try:
            return predicate()
        except GLib.Error:
            return None
    return wait_until(attempt, timeout=timeout)


class Events:
    """The events of the given types, as (type, accessible, detail1) in the order they
    came, for the life of a with-block. Registered before a program starts, they are known
    to it from its start."""

    def __init__(self, *types):
        self.types = types
        self.received = []
        self.listener = Atspi.EventListener.new(self._receive)

    def _receive(self, event):
        self.received.append((event.type, event.source, event.detail1))

    def __enter__(self):
        for kind in self.types:
            self.listener.register(kind)
        return self

    def __exit__(self, *exc):
        for kind in self.types:
            self.listener.deregister(kind)

    def clear(self):
        pump()
        self.received.clear()

    def wait_for(self, matches, timeout=60.0):
        """Whether an event for which matches(type, accessible, detail1) holds has come
        since the last clear, waiting for one if none has."""
        return poll(lambda: any(matches(*e) for e in self.received), timeout)

    def wait_for_focus(self, accessible, timeout=60.0):
        """Whether accessible has gained the focus, as a screen reader follows it."""
        return self.wait_for(lambda kind, source, detail: kind == FOCUSED and detail == 1
                             and source == accessible, timeout)


FOCUSED = "object:state-changed:focused"


def registered(pid):
    """The accessible application of the process if it is registered, or None. The
    registry may list for a while an application that has ended, whose calls fail: the
    others are still looked at."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        try:
            if child is not None and child.get_process_id() == pid:
                return child
        except GLib.Error:
            continue
    return None


def application(pid):
    """The accessible application of the process, once it is registered."""
    return poll(lambda: registered(pid))


def descendants(accessible):
    """accessible and everything below it, depth first."""
    yield accessible
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            yield from descendants(child)


def find(root, role, name=None):
    """The first object under root with that role (and name), or None."""
    for accessible in descendants(root):
        if accessible.get_role() == role and (name is None or accessible.get_name() == name):
            return accessible
    return None


def has_state(accessible, state):
    return accessible.get_state_set().contains(state)


def text_of(accessible):
    """The object's text, or None if it has no Text interface."""
    if "Text" not in accessible.get_interfaces():
        return None
    return Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible))


def press(accessible):
    """Runs the object's first action, as a screen reader's activation does; whether the
    program says it ran it."""
    return Atspi.Action.do_action(accessible, 0)


def describe_desktop():
    """The registered applications' process ids as text, for a failure's message."""
    def pid(child):
        try:
            return str(child.get_process_id())
        except GLib.Error as error:
            return f"(fails: {error.message})"
    desktop = Atspi.get_desktop(0)
    children = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    return ", ".join(pid(child) for child in children if child is not None) or "none"


def describe(events):
    """The events as text, for a failure's message."""
    def name(accessible):
        try:
            return f"{accessible.get_role_name()} {accessible.get_name()!r}"
        except GLib.Error:
            return "(gone)"
    return "; ".join(f"{kind} {detail} {name(source)}" for kind, source, detail in events)
