"""X servers of the tests' own: Xvfb, a headless Weston, and X11 window managers on an
Xvfb."""

import os
import shlex
import subprocess
import tempfile

from Xlib import X, error as xerror

from .processes import clean_env, end_group, ends_with_test, wait_until
from .x11 import X11

SCREEN = (1920, 1200)


def start_x_server(command, stdout):
    """An X server started with command and -displayfd: (its process, its display). The
    server's output goes to stdout, a file or DEVNULL, and says why in the error when it
    does not start."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen([command[0], "-displayfd", str(write_end), *command[1:]],
                               pass_fds=(write_end,), stdout=stdout, stderr=subprocess.STDOUT,
                               preexec_fn=ends_with_test)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if number:
        return process, ":" + number
    process.kill()
    process.wait()
    said = ""
    if hasattr(stdout, "seek"):
        stdout.seek(0)
        said = ": " + stdout.read().decode(errors="replace")
    raise RuntimeError(f"{command[0]} did not start{said}")


class Xvfb:
    """An X server of its own on a free display number, for the life of a with-block."""

    def __init__(self, size=SCREEN, depth=24, options=()):
        self.size, self.depth, self.options = size, depth, tuple(options)
        self.process = None
        self.display = None
        self.window_manager = None

    def __enter__(self):
        width, height = self.size
        self.process, self.display = start_x_server(
            ["Xvfb", "-screen", "0", f"{width}x{height}x{self.depth}", "-nolisten", "tcp",
             "-noreset", *self.options], stdout=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)

    def env(self, **extra):
        return clean_env(DISPLAY=self.display, QT_QPA_PLATFORM="xcb", **extra)


def runtime_dir(owner=None):
    """A fresh XDG_RUNTIME_DIR, 0700, owned by owner (a uid) if given."""
    runtime = tempfile.TemporaryDirectory(prefix="morvella-xdg-")
    os.chmod(runtime.name, 0o700)
    if owner is not None:
        os.chown(runtime.name, owner, owner)
    return runtime


class Weston:
    """A headless Wayland compositor of its own, for the life of a with-block."""

    def __init__(self, size=SCREEN, shell="desktop-shell.so"):
        self.size, self.shell = size, shell
        self.process = None
        self.runtime = None
        self.socket = "morvella-wayland"

    def __enter__(self):
        self.runtime = runtime_dir()
        width, height = self.size
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.socket}",
             "--idle-time=0", f"--width={width}", f"--height={height}",
             f"--shell={self.shell}"],
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime.name),
            stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=ends_with_test)
        path = os.path.join(self.runtime.name, self.socket)
        if not wait_until(lambda: os.path.exists(path) or self.process.poll() is not None):
            self.__exit__()
            raise RuntimeError("weston did not start")
        if self.process.poll() is not None:
            self.log.seek(0)
            said = self.log.read().decode(errors="replace")
            self.__exit__()
            raise RuntimeError("weston ended: " + said)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()
        self.runtime.cleanup()

    def env(self, **extra):
        return clean_env(XDG_RUNTIME_DIR=self.runtime.name, WAYLAND_DISPLAY=self.socket,
                         QT_QPA_PLATFORM="wayland", **extra)


class WindowManager:
    """An X11 window manager on an Xvfb server, for the life of a with-block, in a process
    group of its own (mutter runs under a session bus of its own). Its output is kept for
    record(), which the server's viewers add to what they report on failure."""

    def __init__(self, server, command, started=None):
        """started, if given, says when the window manager's start-up is over, later than
        wmctrl -m sees it."""
        self.server, self.command, self.started = server, command, started
        self.process = None
        self.log = None

    def __enter__(self):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(self.command, env=self.server.env(),
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True, preexec_fn=ends_with_test)
        self.server.window_manager = self
        if not wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=self.server.env(),
                                                 capture_output=True).returncode == 0
                          and (self.started is None or self.started())):
            record = self.record()
            self.__exit__()
            raise RuntimeError(f"{' '.join(self.command)} did not start: {record}")
        return self

    def __exit__(self, *exc):
        end_group(self.process)
        self.server.window_manager = None
        self.log.close()

    def record(self, windows=()):
        """The window manager's side of a failure: whether it runs, what it said, who owns
        the screen's WM_S0 selection and whether anyone redirects the root's substructure
        (which only a window manager does), and the map state, parent and WM_STATE of each
        of windows."""
        status = self.process.poll()
        lines = [f"{self.command[0]} " + ("running" if status is None
                                          else f"exited with status {status}")]
        self.log.seek(0)
        lines.append("its output: " + repr(self.log.read().decode(errors="replace")[-4000:]))
        try:
            x = X11(self.server.display)
        except RuntimeError as failure:
            return "\n".join(lines + [str(failure)])
        try:
            display = x.display
            owner = display.get_selection_owner(display.get_atom("WM_S0"))
            owner = getattr(owner, "id", owner)
            check = display.screen().root.get_full_property(
                display.get_atom("_NET_SUPPORTING_WM_CHECK"), X.AnyPropertyType)
            check = check.value[0] if check and len(check.value) else None
            lines.append(f"WM_S0 owner: {owner:#x}" if owner else "WM_S0 owner: none")
            lines.append(f"root's _NET_SUPPORTING_WM_CHECK: {check:#x}" if check
                         else "root's _NET_SUPPORTING_WM_CHECK: none")
            masks = display.screen().root.get_attributes().all_event_masks
            lines.append("root's SubstructureRedirect: "
                         + ("selected" if masks & X.SubstructureRedirectMask else "none"))
            for window in windows:
                try:
                    attributes = x._window(window).get_attributes()
                    parent = x._window(window).query_tree().parent.id
                except xerror.XError:
                    lines.append(f"window {window:#x}: gone")
                    continue
                state = {X.IsUnmapped: "unmapped", X.IsUnviewable: "unviewable",
                         X.IsViewable: "viewable"}[attributes.map_state]
                lines.append(f"window {window:#x}: {state}, override-redirect "
                             f"{attributes.override_redirect}, parent {parent:#x}"
                             f"{' (the root)' if parent == x.root else ''}, "
                             f"WM_STATE {x.wm_state(window)}")
        finally:
            x.close()
        if status is None:
            lines.append("where it is:\n" + backtrace(self.process.pid))
        return "\n".join(lines)


class Openbox(WindowManager):
    """openbox, whose clients start once its start-up is over. openbox 3.6 answers wmctrl -m
    before it has read its configuration and theme; at the end of its start-up, as it
    looks for windows already mapped, it takes its own override-redirect support window
    for one and moves every X event then pending into a queue of its own
    (window_manage() -> xqueue_exists_local()), which its main loop does not look at
    until the next event arrives (x_source_prepare() asks XPending() alone). A window
    whose map request came during the start-up stayed unmapped for ever. openbox runs
    its --startup command after that look."""

    def __init__(self, server):
        self.folder = tempfile.TemporaryDirectory(prefix="morvella-openbox-")
        marker = os.path.join(self.folder.name, "started")
        super().__init__(server, ["openbox", "--sm-disable", "--startup",
                                  "touch " + shlex.quote(marker)],
                         started=lambda: os.path.exists(marker))

    def __exit__(self, *exc):
        super().__exit__(*exc)
        self.folder.cleanup()


def backtrace(pid):
    """Where each thread of process pid is, from gdb."""
    try:
        trace = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                               capture_output=True, text=True, stdin=subprocess.DEVNULL,
                               timeout=120)
    except FileNotFoundError:
        return "no gdb for its threads"
    return trace.stdout + trace.stderr


def xdotool(server, *args):
    """Runs xdotool on an Xvfb server; its output, or an error with what it said."""
    result = subprocess.run(["xdotool", *map(str, args)], env=server.env(),
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(map(str, args))[:200]}: {result.stderr}")
    return result.stdout

