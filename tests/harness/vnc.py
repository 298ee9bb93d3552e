"""TigerVNC: an Xvnc server for the viewer to run on (Xvnc, an X server like Xvfb, with
no window manager), and its viewer, xtigervncviewer, on another X server (VncClient):
the viewer's picture and keys then go through the VNC protocol, as a remote user's do."""

import subprocess
import tempfile

from .processes import FAULT_LIMIT, clean_env, ends_with_test, wait_until
from .remote import free_port
from .servers import start_x_server, xdotool
from .x11 import X11


class Xvnc:
    """TigerVNC's X server on a free display number and a free port of 127.0.0.1, with no
    password, for the life of a with-block."""

    def __init__(self, size=(1280, 720)):
        self.size = size
        self.process = None
        self.display = None
        self.port = None

    def __enter__(self):
        self.port = free_port()
        self.log = tempfile.TemporaryFile()
        width, height = self.size
        self.process, self.display = start_x_server(
            ["Xvnc", "-geometry", f"{width}x{height}", "-depth", "24", "-rfbport",
             str(self.port), "-localhost", "-SecurityTypes", "None", "-nolisten", "tcp",
             "-noreset", "-AlwaysShared"], stdout=self.log)
        return self

    def __exit__(self, *exc):
        # Xvnc ends its clients' connections first, which can take more than 10 s under
        # load: it is ended outright after a while.
        self.process.terminate()
        try:
            self.process.wait(FAULT_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()

    def env(self, **extra):
        return clean_env(DISPLAY=self.display, QT_QPA_PLATFORM="xcb", **extra)


class VncClient:
    """xtigervncviewer on server (an Xvfb) showing an Xvnc, lossless (ZRLE, full colour,
    no JPEG), so that its window shows the Xvnc's pixels as they are; for the life of a
    with-block."""

    def __init__(self, server, vnc):
        self.server, self.vnc = server, vnc
        self.process = None
        self.window = None
        self.x = None

    def __enter__(self):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["xtigervncviewer", "-SecurityTypes", "None", "-PreferredEncoding", "ZRLE",
             "-FullColor", "-NoJPEG", "-Shared", "-AcceptClipboard=0", "-SendClipboard=0",
             "-SendPrimary=0", "-FullScreen=0", "-RemoteResize=0", f"127.0.0.1::{self.vnc.port}"],
            env=self.server.env(), stdout=self.log, stderr=subprocess.STDOUT,
            preexec_fn=ends_with_test)
        self.x = X11(self.server.display)

        def search():
            if self.process.poll() is not None:
                return "ended"
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--name",
                                    "TigerVNC"], env=self.server.env(), capture_output=True,
                                   text=True).stdout.split()
            return int(found[0]) if found else None
        self.window = wait_until(search)
        if self.window in (None, "ended"):
            self.__exit__()
            raise RuntimeError("xtigervncviewer showed no window: " + self.said())
        return self

    def said(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        if self.x:
            self.x.close()
        self.log.close()

    def focus(self):
        """Gives the client's window the keyboard: it sends the keys on to the Xvnc."""
        xdotool(self.server, "windowfocus", "--sync", self.window)

    def key(self, combo):
        xdotool(self.server, "key", "--clearmodifiers", "--delay", 0, combo)

    def grab(self):
        """What the client's window shows: the Xvnc's screen, from its top-left corner."""
        x, y, width, height = self.x.geometry(self.window)
        return self.x.grab((x, y, width, height))
