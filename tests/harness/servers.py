"""X servers of the tests' own: Xvfb, a headless Weston, and X11 window managers on an
Xvfb."""

import os
import subprocess
import tempfile

from .processes import clean_env, end_group, ends_with_test, wait_until

SCREEN = (1920, 1200)


class Xvfb:
    """An X server of its own on a free display number, for the life of a with-block."""

    def __init__(self, size=SCREEN, depth=24, options=()):
        self.size, self.depth, self.options = size, depth, tuple(options)
        self.process = None
        self.display = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        width, height = self.size
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x{self.depth}",
             "-nolisten", "tcp", "-noreset", *self.options],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=ends_with_test)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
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
    group of its own (mutter runs under a session bus of its own)."""

    def __init__(self, server, command):
        self.server, self.command = server, command
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(self.command, env=self.server.env(),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True, preexec_fn=ends_with_test)
        if not wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=self.server.env(),
                                                 capture_output=True).returncode == 0):
            self.__exit__()
            raise RuntimeError(f"{' '.join(self.command)} did not start")
        return self

    def __exit__(self, *exc):
        end_group(self.process)


def xdotool(server, *args):
    """Runs xdotool on an Xvfb server; its output, or an error with what it said."""
    result = subprocess.run(["xdotool", *map(str, args)], env=server.env(),
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(map(str, args))[:200]}: {result.stderr}")
    return result.stdout

