"""The viewer on a remote X display, as ssh -X gives it: a local sshd of the test's own
forwards X to the client's Xvfb through a link of a limited rate (Link, a TCP proxy in
the test process that counts what crosses it), and the viewer runs under that sshd
(SshViewer)."""

import os
import shlex
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from .processes import (FAULT_LIMIT, OWNER, OWNER_VARIABLE, end_carrying, ends_with_test,
                        wait_until)
from .viewer import Viewer

# 100 Mbit/s.
FAST_ETHERNET = 100e6 / 8


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class _Direction:
    """One way of a link: what it carried, and its own clock for the rate."""

    def __init__(self):
        self.bytes = 0
        self.due = time.monotonic()


class Link:
    """A TCP proxy on 127.0.0.1 to target at rate bytes a second each way, for the life
    of a with-block: a network link as fast as that, with the buffers of the sockets as
    its queue. Counts the bytes each way (down: from target to the one who connected)."""

    # Small pieces keep the rate even: a piece of 16 KB takes 1.3 ms at 100 Mbit/s.
    PIECE = 16384

    def __init__(self, target_port, rate=FAST_ETHERNET):
        self.target_port, self.rate = target_port, rate
        self.port = None
        self.up, self.down = _Direction(), _Direction()
        self.listener = None
        self.sockets = []
        self.closing = False

    def __enter__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.closing = True
        self.listener.close()
        for connection in self.sockets:
            try:
                connection.close()
            except OSError:
                pass

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            for end in (client, server):
                end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.sockets += [client, server]
            threading.Thread(target=self._carry, args=(client, server, self.up),
                             daemon=True).start()
            threading.Thread(target=self._carry, args=(server, client, self.down),
                             daemon=True).start()

    def _carry(self, source, sink, direction):
        try:
            while True:
                data = source.recv(self.PIECE)
                if not data:
                    break
                # Each piece leaves when the link has carried the ones before it.
                now = time.monotonic()
                direction.due = max(direction.due, now) + len(data) / self.rate
                if direction.due > now:
                    time.sleep(direction.due - now)
                sink.sendall(data)
                direction.bytes += len(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def carried(self):
        """Bytes carried so far, both ways."""
        return self.up.bytes + self.down.bytes


class Sshd:
    """An OpenSSH server of the test's own on a free port of 127.0.0.1, with its own host
    key, client key and configuration, X11 forwarding on, for the life of a with-block.
    It runs as the test's user, and lets only that user in, with the client key."""

    def __init__(self):
        self.folder = None
        self.process = None
        self.port = None

    def __enter__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="morvella-sshd-")
        folder = self.folder.name
        for name in ("host", "client"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(folder, name)], check=True)
        shutil.copy(os.path.join(folder, "client.pub"), os.path.join(folder, "authorized"))
        os.chmod(folder, 0o700)
        self.port = free_port()
        config = os.path.join(folder, "sshd_config")
        with open(config, "w") as out:
            out.write(f"""ListenAddress 127.0.0.1
Port {self.port}
HostKey {folder}/host
AuthorizedKeysFile {folder}/authorized
PidFile none
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
X11Forwarding yes
X11UseLocalhost yes
XAuthLocation {shutil.which("xauth") or "/usr/bin/xauth"}
PrintMotd no
PrintLastLog no
""")
        # Privilege separation wants its empty folder, which a package's service makes.
        if os.geteuid() == 0:
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [shutil.which("sshd") or "/usr/sbin/sshd", "-D", "-e", "-f", config],
            stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=ends_with_test)
        # Its own word, not a connection that succeeds: another program may have taken the
        # free port meanwhile, and would answer while sshd ends, unable to bind it.
        if not wait_until(lambda: self._listening() or self.process.poll() is not None):
            raise RuntimeError("sshd did not start: " + self.said())
        if self.process.poll() is not None:
            raise RuntimeError("sshd ended: " + self.said())
        return self

    def _listening(self):
        return f"Server listening on 127.0.0.1 port {self.port}" in self.said()

    def said(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()
        self.folder.cleanup()

    def ssh(self, port, *options):
        """The ssh command that logs in through port (the server's, or a link's to it)."""
        return ["ssh", "-F", "/dev/null", "-p", str(port), "-i",
                os.path.join(self.folder.name, "client"), "-o", "IdentitiesOnly=yes",
                "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                "-o", "UserKnownHostsFile=/dev/null", "-o", "GlobalKnownHostsFile=/dev/null",
                "-o", "LogLevel=ERROR", *options, "127.0.0.1"]


class SshViewer(Viewer):
    """The real binary run by ssh -X (options: more of ssh's, such as -C) through port,
    shown on server, the client's X server. Its process is the ssh client; what the viewer
    inherits is given on its command line, sshd passing on no environment."""

    started = 0

    def __init__(self, server, sshd, port, options=(), binary=None, env=None, record=None):
        self.sshd, self.port, self.options = sshd, port, tuple(options)
        self.extra_env = dict(env or {})
        self.record = record
        super().__init__(server, binary)

    def _spawn(self, args, env, prefix):
        SshViewer.started += 1
        self.tag = f"MORVELLA_REMOTE_VIEWER={os.getpid()}.{SshViewer.started}"
        name, value = self.tag.split("=")
        variables = {OWNER_VARIABLE: OWNER, name: value, "QT_QPA_PLATFORM": "xcb",
                     **self.extra_env}
        # The sanitized suite's settings too, for its sanitized binary.
        for name in ("MESA_SHADER_CACHE_DISABLE", "HOME", "LD_PRELOAD", "ASAN_OPTIONS",
                     "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                variables.setdefault(name, os.environ[name])
        # The remote shell starts in the home folder.
        command = " ".join(shlex.quote(word) for word in (
            "env", *(f"{k}={v}" for k, v in variables.items()), os.path.abspath(self.binary),
            *args))
        remote = "exec " + command
        if self.record:
            # What the viewer says, and its status, where they outlive ssh.
            remote = f"{command} 2>{self.record}/stderr; echo $? >{self.record}/status"
        return subprocess.Popen(
            self.sshd.ssh(self.port, "-X", *self.options) + [remote],
            env=self.server.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=self.stderr, preexec_fn=ends_with_test)

    def recorded(self):
        """With record: the viewer's exit status and its stderr once it has ended, else
        None."""
        try:
            with open(os.path.join(self.record, "status")) as status:
                code = status.read()
            with open(os.path.join(self.record, "stderr")) as said:
                return int(code), said.read()
        except (OSError, ValueError):
            return None

    def stop(self):
        # The viewer itself is sshd's: it would end only once it noticed its display gone.
        end_carrying(self.tag)
        super().stop()

    def _pid_search(self):
        # Its pid is the remote side's; the client's X server shows no other viewer.
        return []

    def focus(self):
        """Gives the window the keyboard, and waits until the viewer has read everything
        sent before (two pings answered): over a network it sends no frame that shows
        nothing new, so no draw can order this after its hand-over to the view."""
        self.xdotool("windowfocus", "--sync", self.window)
        self.handled_input()

    def handled_input(self, timeout=FAULT_LIMIT):
        """Waits until the viewer has read and handled what was sent to it so far."""
        deadline = time.monotonic() + timeout
        for _ in range(2):
            if not self.x.ping(self.window, deadline, alive=self.running):
                raise AssertionError("the viewer did not answer a ping: " + self.fate())

    def draws_until(self, act, done, timeout=FAULT_LIMIT):
        """Counts the frames drawn into the view from act() (input) until done() (of
        nothing) is true, the frame that made it true among them: what arrived before it
        is the backlog it waited behind. done() is asked after each draw and between;
        once it holds, a round trip to the server brings the reports of every draw it had
        made by then. None if done() did not hold by the deadline. The server reports
        the whole view as a new DAMAGE object's first draw: that one is not counted.

        Xlib sends an image larger than a request can be (256 KB without BIG-REQUESTS) as
        bands of rows, each a draw of its own: a draw that goes on where the one before
        ended, as wide and in the same columns, is the same frame."""
        x = self.x
        damage_id = x._damage(self.view)
        deadline = time.monotonic() + timeout
        x.display.sync()
        while x.display.pending_events():
            x.display.next_event()
        act()
        frames, last = 0, None

        def count(notice):
            nonlocal frames, last
            if not notice or not x._reports(notice, damage_id):
                return
            area = notice.area
            if not (last and (area.x, area.width, area.y) == (last.x, last.width,
                                                              last.y + last.height)):
                frames += 1
            last = area
        try:
            while not done():
                if time.monotonic() > deadline:
                    return None
                count(x.next_event(min(deadline, time.monotonic() + 0.01)))
            x.display.sync()
            while x.display.pending_events():
                count(x.display.next_event())
            return frames
        finally:
            x._end_damage(damage_id)

    def settle(self):
        """Waits until the viewer sends no frame while its timer ticks: what it sent
        at its start, or for the input before, has arrived."""
        if not wait_until(lambda: self.frames_over_ticks(ticks=4) == 0):
            raise AssertionError("the viewer goes on sending frames: " + self.fate())
