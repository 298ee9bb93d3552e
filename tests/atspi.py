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
from gi.repository import Atspi, GLib  # noqa: E402

from harness import end_group, wait_until  # noqa: E402

# Long enough for a loaded machine, short against the 25 s of the library's default, so
# that a call the program does not answer fails well inside the test's own limit.
CALL_TIMEOUT_MS = 20000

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
        self.bus = start_with_test(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = self.bus.stdout.readline().strip()
        if not address:
            self.__exit__()
            raise RuntimeError("the session bus did not start")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ["XDG_RUNTIME_DIR"] = self.runtime.name
        self.launcher = start_with_test(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
            env=dict(os.environ), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        Atspi.init()
        Atspi.set_timeout(CALL_TIMEOUT_MS, -1)
        # The registry answers once the accessibility bus and its daemon are up.
        if not wait_until(self._registry_answers, timeout=60):
            self.__exit__()
            raise RuntimeError("the accessibility registry did not answer")
        return self

    @staticmethod
    def _registry_answers():
        try:
            return Atspi.get_desktop(0).get_child_count() >= 0
        except GLib.Error:
            return False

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
