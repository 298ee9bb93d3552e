"""Processes and their ownership: every process a test starts carries the test's tag, ends
with it however it ends, and is found and ended if it does not.

Importing this module (any of the harness) installs, once a test process, the guard
process, the check at a normal exit and the handling of SIGTERM.
"""

import atexit
import ctypes
import os
import signal
import subprocess
import sys
import time

# Seconds after which a wait for the program gives up: only a fault takes this long, even a
# first start on a new machine under full load (a cold shader cache) takes a few.
FAULT_LIMIT = 30.0


# Every process the tests start carries OWNER_VARIABLE, inherited by what it starts in
# turn (a session bus, a compositor's shell): "RUN:TEST:PID", the run of the suite (set by
# scripts/test.sh), the test, and the test process. What a test leaves running is found
# by it, and ended: at its normal exit the test fails listing them; killed, a guard
# process it forked ends them; after the suite scripts/test.sh looks for any of the run.
OWNER_VARIABLE = "MORVELLA_TEST_OWNER"


def _test_name():
    name = os.environ.get("MORVELLA_TEST_NAME")
    return name or os.path.basename(sys.argv[-1] if len(sys.argv) > 1 else sys.argv[0])


OWNER = f"{os.environ.get('MORVELLA_TEST_RUN', '')}:{_test_name()}:{os.getpid()}"
# In this process's environment for what it starts, though not in its own /proc entry.
os.environ[OWNER_VARIABLE] = OWNER

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def ends_with_test(parent=os.getpid()):
    """For preexec_fn: the child is killed when this process ends, however it ends (the
    kernel's parent-death signal, which a change of user clears: setpriv sets its own)."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # ended already, before the signal was set
        os._exit(1)


def carrying(entry, prefix=False):
    """(pid, command name) of the live processes whose environment holds entry
    (NAME=VALUE), or, with prefix, an entry that begins with it."""
    found = []
    entry = entry.encode()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as file:
                variables = file.read().split(b"\0")
            with open(f"/proc/{name}/comm") as file:
                command = file.read().strip()
        except OSError:  # gone, or a zombie
            continue
        if any(v == entry or prefix and v.startswith(entry) for v in variables):
            found.append((int(name), command))
    return found


def end_carrying(entry, prefix=False):
    """Kills what carrying() finds until it finds nothing; what was found, as text, or ''."""
    found = {}
    while True:
        alive = carrying(entry, prefix)
        if not alive:
            return ", ".join(f"{command} ({pid})" for pid, command in sorted(found.items()))
        for pid, command in alive:
            found[pid] = command
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.01)


def owned_processes(owner=OWNER):
    """(pid, command name) of the live processes that carry owner, or any owner's of
    this run's tests if owner ends with ':'."""
    return carrying(f"{OWNER_VARIABLE}={owner}", owner.endswith(":"))


def end_owned(owner=OWNER):
    """Kills what carries owner until nothing does; what was found, as text, or ''."""
    return end_carrying(f"{OWNER_VARIABLE}={owner}", owner.endswith(":"))


def _guard():
    """Forks a process that outlives this one to end whatever this one leaves running if
    it is killed; this one tells it at a normal exit that there is nothing to do."""
    read_end, write_end = os.pipe()
    if os.fork():
        os.close(read_end)
        return write_end
    try:
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        os.close(write_end)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        said = b""
        while True:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            said += chunk
        if said != b"done":
            ended = end_owned()
            if ended:
                os.write(2, f"{OWNER}: ended what its test left running: {ended}\n".encode())
    finally:
        os._exit(0)


_guard_pipe = _guard()


def _exit_check():
    """At a normal exit: fails the test if anything it started is still running. What
    was ended a moment ago may take that moment to go."""
    def alive():
        return owned_processes()
    left = alive() and not wait_until(lambda: not alive(), 10.0) and end_owned()
    os.write(_guard_pipe, b"done")
    if left:
        sys.stdout.flush()
        sys.stderr.write(f"\nFAILED: the test left these running (now ended): {left}\n")
        sys.stderr.flush()
        os._exit(1)


def _end_on_sigterm(*_):
    ended = end_owned()
    os.write(_guard_pipe, b"done")
    if ended:
        os.write(2, f"{OWNER}: ended on SIGTERM: {ended}\n".encode())
    os._exit(128 + signal.SIGTERM)


atexit.register(_exit_check)


# Of the caller's environment, what would change the pictures or the platform: scale
# factors, font DPI, styles and themes, another display or accessibility bus (a viewer
# finds the test's own through its session bus). Qt's logging passes through.
KEPT_QT_VARIABLES = {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN", "QT_DEBUG_PLUGINS"}
OTHER_DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE",
                           "XDG_CURRENT_DESKTOP", "XAUTHORITY", "AT_SPI_BUS_ADDRESS")


def clean_env(**extra):
    """The caller's environment without what a test must not inherit, with llvmpipe fitted
    to the cores this process may use, plus extra."""
    env = {name: value for name, value in os.environ.items()
           if name not in OTHER_DISPLAY_VARIABLES
           and not (name.startswith("QT_") and name not in KEPT_QT_VARIABLES)}
    # llvmpipe starts a rasteriser thread for every online core, not for the cores this
    # process may use, and wakes them all for every frame: on two cores of fifteen, the
    # threads' hand-overs cost more than the drawing. The pictures are the same.
    env.setdefault("LP_NUM_THREADS", str(len(os.sched_getaffinity(0))))
    env.update(extra)
    return env



def end_group(process):
    """Ends a process started in a group of its own, and whatever is left of its group."""
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def wait_until(predicate, timeout=FAULT_LIMIT, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(interval)

