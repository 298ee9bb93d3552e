"""The daemon of six-axis caps for the tests: a stand-in for spacenavd (StandInDaemon),
and the real one (Spacenavd) fed by a serial device posing on a pseudo-terminal
(SerialMagellan).

The stand-in for spacenavd, the daemon of six-axis caps, in a process of its own: it
listens on an AF_UNIX socket and speaks the daemon's protocol as spacenavd does, version 1
(spacenavd 1.x: the client asks for it with a tagged request, the daemon answers, and
requests of 32 bytes follow) or version 0 (before it: every 4 bytes a client writes are a
sensitivity), and sends every client the cap's events, 8 ints each: motion (0, x, y, z,
rx, ry, rz, period in ms), button press (1, number) and release (2, number), and to
version 1 clients device events (3, op, ...). The test drives it through a pipe: it
paces held deflections itself, by its own clock, and gives each event the period a
daemon would, in whole milliseconds that add up to the hold's duration.

StandInDaemon starts it, as a script (`python3 spacenavd.py PATH VERSION`) that imports
nothing of the harness: the harness's import sets up a test process's guards.
"""

import fcntl
import json
import os
import select
import socket
import struct
import subprocess
import sys
import termios
import threading
import time

REQ_TAG = 0x7FAA0000
REQ_CHANGE_PROTO = 0x5500
REQ_SET_NAME = 0x1000
UEV_MOTION, UEV_PRESS, UEV_RELEASE, UEV_DEV = 0, 1, 2, 3
DEV_RM = 1
REQUEST_SIZE = 32


class _Client:
    def __init__(self, connection):
        self.connection = connection
        self.protocol = 0
        self.pending = b""
        # What the client wrote: ("message", hex) at version 0, ("request", type, data)
        # at version 1, and the name it gave.
        self.log = []
        self.name = b""
        self.ready = False

    def describe(self):
        return {"protocol": self.protocol, "ready": self.ready, "log": self.log,
                "name": self.name.decode(errors="replace")}


class _Daemon:
    """The daemon's side, run in its own process (main below)."""

    def __init__(self, path, version):
        self.version = version
        self.clients = []
        self.lock = threading.Lock()
        self.last_motion = time.monotonic()
        if os.path.exists(path):
            os.unlink(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)

    def serve(self):
        while True:
            with self.lock:
                connections = [client.connection for client in self.clients]
            readable, _, _ = select.select([self.listener, sys.stdin, *connections], [], [])
            for ready in readable:
                if ready is self.listener:
                    connection, _ = self.listener.accept()
                    with self.lock:
                        self.clients.append(_Client(connection))
                elif ready is sys.stdin:
                    line = sys.stdin.readline()
                    if not line:
                        return
                    self.command(line.split())
                else:
                    self.receive(ready)

    def receive(self, connection):
        with self.lock:
            client = next(c for c in self.clients if c.connection is connection)
        try:
            data = connection.recv(4096)
        except OSError:
            data = b""
        if not data:
            self.drop(client)
            return
        client.pending += data
        while True:
            size = 4 if client.protocol == 0 else REQUEST_SIZE
            if len(client.pending) < size:
                return
            message, client.pending = client.pending[:size], client.pending[size:]
            if client.protocol == 0:
                self.message_v0(client, message)
            else:
                self.request_v1(client, message)

    def message_v0(self, client, message):
        (value,) = struct.unpack("<I", message)
        client.log.append(["message", f"{value:08x}"])
        if self.version >= 1 and value & 0xFFFFFF00 == REQ_TAG | REQ_CHANGE_PROTO:
            client.protocol = min(value & 0xFF, self.version)
            client.connection.sendall(struct.pack("<I", REQ_TAG | REQ_CHANGE_PROTO
                                                  | client.protocol))
            client.ready = True
            return
        # A daemon of version 0 takes it for a sensitivity; libspnav's open writes 1.0 once
        # it has waited in vain for an answer.
        if self.version == 0 and struct.unpack("<f", message)[0] == 1.0:
            client.ready = True

    def request_v1(self, client, message):
        kind, *data = struct.unpack("<8i", message)
        client.log.append(["request", kind & 0xFFFF, data])
        if kind & 0xFFFF == REQ_SET_NAME:
            client.name += struct.pack("<6i", *data[:6])[:min(24, data[6] & 0xFFFF)]
            return
        # Anything else is answered as failed, as spacenavd answers what it cannot do.
        data[6] = -1
        client.connection.sendall(struct.pack("<8i", kind, *data))

    def drop(self, client):
        with self.lock:
            if client in self.clients:
                self.clients.remove(client)
        client.connection.close()

    def send(self, event, versions=(0, 1)):
        with self.lock:
            clients = [c for c in self.clients if c.protocol in versions]
        packed = struct.pack("<8i", *event)
        for client in clients:
            try:
                client.connection.sendall(packed)
            except OSError:
                self.drop(client)

    def motion(self, axes, period=None):
        now = time.monotonic()
        if period is None:
            period = int((now - self.last_motion) * 1000)
        self.last_motion = now
        self.send([UEV_MOTION, *axes, period])

    def hold(self, rate, duration, axes):
        """The cap held at axes for duration ms, reported rate times a second, then let go:
        a zero event ends it, as spacenavd sends when the cap springs back."""
        events = rate * duration // 1000
        start = time.monotonic()
        self.motion(axes)
        sent = 0
        for event in range(1, events + 1):
            due = event * duration // events
            delay = start + due / 1000 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.motion(axes if event < events else [0] * 6, due - sent)
            sent = due

    def drained(self):
        """Whether every client has read all it was sent."""
        with self.lock:
            connections = [c.connection for c in self.clients]
        for connection in connections:
            unread = struct.unpack("i", fcntl.ioctl(connection, termios.TIOCOUTQ,
                                                    struct.pack("i", 0)))[0]
            if unread:
                return False
        return True

    def command(self, words):
        name, args = words[0], [int(word) for word in words[1:]]
        reply = True
        if name == "clients":
            with self.lock:
                reply = [c.describe() for c in self.clients]
        elif name == "motion":
            self.motion(args[:6], args[6] if len(args) > 6 else None)
        elif name == "hold":
            self.hold(args[0], args[1], args[2:8])
        elif name == "button":
            self.send([UEV_PRESS if args[1] else UEV_RELEASE, args[0], args[1], 0, 0, 0, 0, 0])
        elif name == "removed":
            self.send([UEV_DEV, DEV_RM, 0, 0, 0, 0, 0, 0], versions=(1,))
        elif name == "drained":
            reply = self.drained()
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()


class StandInDaemon:
    """The stand-in in a process of its own, listening at path, for the life of a
    with-block or until killed; started again, it takes the same path, as spacenavd does."""

    def __init__(self, path, version=1):
        self.path = path
        self.version = version
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.kill()

    def start(self):
        from .processes import ends_with_test
        self.process = subprocess.Popen(
            [sys.executable, "-B", os.path.abspath(__file__), self.path, str(self.version)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, preexec_fn=ends_with_test)
        # Its first line once it listens.
        if self.process.stdout.readline() == "":
            raise RuntimeError("the stand-in daemon did not start")
        return self

    def kill(self):
        """Ends it as a crash would: its socket file stays, stale."""
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process:
            self.process.stdin.close()
            self.process.stdout.close()
        self.process = None

    def call(self, *words):
        self.process.stdin.write(" ".join(str(word) for word in words) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        return json.loads(line) if line else None

    def clients(self):
        return self.call("clients")

    def wait_for_client(self, timeout=None):
        """The one client that has opened its connection (libspnav's spnav_open() done),
        once there is one; the viewer's probes of the socket come and go."""
        from .processes import FAULT_LIMIT, wait_until
        timeout = timeout or FAULT_LIMIT
        found = wait_until(lambda: [c for c in self.clients() if c["ready"]] or None, timeout)
        if not found:
            raise AssertionError(f"no client opened a connection in {timeout:.0f} s: "
                                 f"{self.clients()}")
        return found[0]

    def motion(self, axes, period=None):
        self.call("motion", *axes, *([] if period is None else [period]))

    def hold(self, axes, rate, duration=1000):
        self.call("hold", rate, duration, *axes)

    def button(self, number, pressed):
        self.call("button", number, int(pressed))

    def device_removed(self):
        self.call("removed")

    def wait_drained(self, timeout=None):
        """Waits until every client has read all it was sent."""
        from .processes import FAULT_LIMIT, wait_until
        timeout = timeout or FAULT_LIMIT
        if not wait_until(lambda: self.call("drained"), timeout):
            raise AssertionError(f"a client left events unread for {timeout:.0f} s")


class SerialMagellan:
    """A Magellan SpaceMouse on a serial line, posing as one on a pseudo-terminal: it
    answers spacenavd's probe (the daemon first tries a Spaceball's reset, then asks a
    Magellan for its version and sets its mode) and sends what the device sends, as
    spacenavd's dev_serial.c parses it: a motion packet 'd' of six axes, four nibbles
    each, offset by 0x8000 (the daemon flips the sign of Z and RZ), and a key packet 'k'
    of the buttons' bits, each ended by a carriage return. The device sends a packet
    whenever the cap's reading changes; the daemon passes on only what changed."""

    VERSION = b"vMAGELLAN  Version 6.60  3Dconnexion GmbH 05/11/00 \r"

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.commands = b""
        threading.Thread(target=self._answer, daemon=True).start()

    def _answer(self):
        while True:
            try:
                data = os.read(self.master, 256)
            except OSError:
                return
            self.commands += data
            if self.commands.endswith(b"vQ\r"):
                os.write(self.master, self.VERSION)

    def set_up(self):
        """Whether the daemon has set the device up: its last command is the mode's, or,
        from spacenavd 1.3 on, the compressed mode's with the extended keys that follows
        it."""
        return self.commands.endswith((b"m3\r", b"m3\rc3B\r"))

    def motion(self, axes):
        """The cap at axes, in spacenavd's terms (x, y, z, rx, ry, rz)."""
        packet = "d"
        for axis, value in enumerate(axes):
            raw = (-value if axis in (2, 5) else value) + 0x8000
            packet += "".join(chr(0x30 + ((raw >> shift) & 0xF)) for shift in (12, 8, 4, 0))
        os.write(self.master, (packet + "\r").encode())

    def keys(self, pressed):
        """The buttons held, a bit each from the first."""
        os.write(self.master, ("k" + "".join(chr(0x30 + ((pressed >> shift) & 0xF))
                                             for shift in (0, 4, 8)) + "\r").encode())

    def hold(self, axes, rate, duration=1000):
        """The cap held at axes for duration ms, read rate times a second, then let go. A
        real cap's reading never stays the same to the last unit: each deflected axis
        wavers by one, and the daemon reports every packet."""
        start = time.monotonic()
        packets = rate * duration // 1000
        for packet in range(packets):
            delay = start + packet / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.motion([value + (packet % 2) * (1 if value > 0 else -1 if value < 0 else 0)
                         for value in axes])
        delay = start + duration / 1000 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        self.motion([0] * 6)

    def unread(self):
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.TIOCINQ,
                                              struct.pack("i", 0)))[0]

    def close(self):
        os.close(self.master)
        os.close(self.slave)


# x86-64's select and pselect6: where spacenavd waits for input.
_WAITING_SYSCALLS = {"23", "270"}


class Spacenavd:
    """The real spacenavd, serving the serial device, for the life of a with-block or
    until killed. Its socket and pid file are fixed at /var/run/spnav.sock and
    /var/run/spnavd.pid, and Debian 12's build has them relative, run/spnav.sock, under
    the directory it was started in (/ under systemd). It runs in directory, in a mount
    namespace of its own (unshare, which needs root) where directory/run is mounted over
    /run: either way its socket is directory/run/spnav.sock, and the host's /run is never
    touched. It talks X11 to display, the test's server, as it would to a desktop's."""

    def __init__(self, directory, serial, display):
        self.directory = directory
        self.serial = serial
        self.display = display
        self.run = os.path.join(directory, "run")
        os.makedirs(self.run, exist_ok=True)
        self.socket_path = os.path.join(self.run, "spnav.sock")
        self.config = os.path.join(directory, "spnavrc")
        self.log = os.path.join(directory, "spnavd.log")
        # What unshare and mount say when they cannot make its namespace.
        self.errors = os.path.join(directory, "spnavd.stderr")
        with open(self.config, "w") as config:
            config.write(f"serial = {serial.path}\n")
        self.process = None

    @staticmethod
    def available():
        """Whether it can run here: installed, and a mount namespace to be had."""
        return (os.geteuid() == 0 and os.path.exists("/usr/bin/unshare")
                and any(os.path.exists(os.path.join(d, "spacenavd"))
                        for d in ("/usr/sbin", "/usr/bin")))

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.kill()

    def start(self):
        from .processes import FAULT_LIMIT, ends_with_test, wait_until
        self.serial.commands = b""
        with open(self.errors, "w") as errors:
            self.process = subprocess.Popen(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 'mount --bind "$0" /run && exec spacenavd -d -v -c "$1" -l "$2"',
                 self.run, self.config, self.log],
                cwd=self.directory, env=dict(os.environ, DISPLAY=self.display),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                preexec_fn=ends_with_test)
        # The Spaceball's reset goes unanswered for 2 s (after a second's wait from
        # spacenavd 1.2 on) before the Magellan's turn.
        if not wait_until(lambda: self.serial.set_up() or self.process.poll() is not None,
                          FAULT_LIMIT):
            raise RuntimeError("spacenavd did not set the device up: " + self.log_text())
        if self.process.poll() is not None:
            raise RuntimeError("spacenavd ended: " + self.log_text())
        return self

    def kill(self):
        """Ends it as a crash would: its socket stays, stale."""
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None

    def log_text(self):
        """Its log, and what it and its namespace's making wrote to stderr."""
        text = ""
        for path in (self.log, self.errors):
            try:
                with open(path) as log:
                    text += log.read()
            except OSError:
                pass
        return text

    def _connections(self):
        """(daemon's end, client's end) socket inodes of its clients, and the pids at the
        client's ends, from ss."""
        listing = subprocess.run(["ss", "-xpH"], capture_output=True, text=True).stdout
        ends, owners, queued = [], {}, 0
        for line in listing.splitlines():
            fields = line.split()
            if len(fields) < 8:
                continue
            owner = line.split("pid=")[1].split(",")[0] if "pid=" in line else ""
            owners[fields[5]] = owner
            if owner == str(self.process.pid) and "spnav.sock" in fields[4]:
                ends.append((fields[5], fields[7]))
                queued += int(fields[3])
        return ends, owners, queued

    def clients(self):
        """The pids of the processes connected to it."""
        ends, owners, _ = self._connections()
        return {owners.get(peer) for _, peer in ends} - {None, ""}

    def wait_for_client(self, pid):
        from .processes import FAULT_LIMIT, wait_until
        if not wait_until(lambda: str(pid) in self.clients(), FAULT_LIMIT):
            raise AssertionError(f"{pid} did not connect to spacenavd: {self.log_text()}")

    def wait_delivered(self):
        """Waits until the daemon has read all the device sent, is waiting for more, and
        every client has read all the daemon sent it."""
        from .processes import FAULT_LIMIT, wait_until

        def delivered():
            if self.serial.unread():
                return False
            with open(f"/proc/{self.process.pid}/syscall") as syscall:
                if syscall.read().split()[0] not in _WAITING_SYSCALLS:
                    return False
            return self._connections()[2] == 0
        if not wait_until(delivered, FAULT_LIMIT):
            raise AssertionError("spacenavd or its clients left the device's input unread")


def main():
    path, version = sys.argv[1], int(sys.argv[2])
    daemon = _Daemon(path, version)
    sys.stdout.write("true\n")
    sys.stdout.flush()
    daemon.serve()


if __name__ == "__main__":
    main()
