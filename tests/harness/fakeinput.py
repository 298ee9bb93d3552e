"""KWin's fake input (org_kde_kwin_fake_input), spoken over the Wayland wire protocol:
touches on a compositor's seat, as a touchscreen would give them. The requests' order
and arguments are read from the protocol's description that KWin's clients build
against (Debian: plasma-wayland-protocols), so no opcode is written down here.

KWin serves the interface to any client only when it runs with
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.
"""

import socket
import struct
import xml.etree.ElementTree as ElementTree

PROTOCOL = "/usr/share/plasma-wayland-protocols/fake-input.xml"
INTERFACE = "org_kde_kwin_fake_input"
VERSION = 2  # the one that brought touch; nothing newer is used

# The core requests and events used here, (object, opcode), from wayland.xml.
DISPLAY = 1
DISPLAY_SYNC, DISPLAY_GET_REGISTRY = 0, 1
DISPLAY_ERROR = 0
REGISTRY_BIND = 0
REGISTRY_GLOBAL = 0
CALLBACK_DONE = 0


def _requests():
    """The interface's requests: name -> (opcode, argument types)."""
    root = ElementTree.parse(PROTOCOL).getroot()
    interface = next(i for i in root.iter("interface") if i.get("name") == INTERFACE)
    return {request.get("name"): (opcode, [arg.get("type") for arg in request.iter("arg")])
            for opcode, request in enumerate(interface.iter("request"))}


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def _argument(kind, value):
    if kind == "uint" or kind == "new_id" or kind == "object":
        return struct.pack("=I", value)
    if kind == "int":
        return struct.pack("=i", value)
    if kind == "fixed":
        return struct.pack("=i", round(value * 256))
    if kind == "string":
        return _string(value)
    raise ValueError(f"no marshalling for {kind}")


class FakeInput:
    """A client of the compositor at socket_path (a Wayland socket's absolute path) that
    has bound its fake input. Touch positions are in the compositor's coordinates."""

    def __init__(self, socket_path):
        self.requests = _requests()
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(socket_path)
        self.buffer = b""
        self.down = set()
        self.next_id = 2
        self.globals = {}
        self.registry = self._new_id()
        self._send(DISPLAY, DISPLAY_GET_REGISTRY, _argument("new_id", self.registry))
        self.roundtrip()
        if INTERFACE not in self.globals:
            self.close()
            raise RuntimeError(f"the compositor offers no {INTERFACE}: "
                               "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 not set?")
        name, version = self.globals[INTERFACE]
        self.fake_input = self._new_id()
        self._send(self.registry, REGISTRY_BIND,
                   _argument("uint", name) + _string(INTERFACE)
                   + _argument("uint", min(version, VERSION))
                   + _argument("new_id", self.fake_input))
        self.request("authenticate", "morvella tests", "touches on a touchscreen")
        self.roundtrip()

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def request(self, name, *args):
        opcode, kinds = self.requests[name]
        self._send(self.fake_input, opcode,
                   b"".join(_argument(kind, value) for kind, value in zip(kinds, args)))

    def frame(self, downs=(), moves=(), ups=()):
        """One touch frame: fingers down {id: (x, y)}, moved {id: (x, y)}, up [id]; then
        waits until the compositor has handled it."""
        for request, touches in (("touch_down", downs), ("touch_motion", moves)):
            for touch, (x, y) in dict(touches).items():
                self.request(request, touch, x, y)
        for touch in ups:
            self.request("touch_up", touch)
        self.request("touch_frame")
        self.roundtrip()
        self.down = (self.down | set(dict(downs))) - set(ups)

    def cancel(self):
        """Takes the touches away from the client, as a compositor's own gesture does."""
        self.request("touch_cancel")
        self.roundtrip()
        self.down.clear()

    def lift(self):
        """Lifts the fingers still down, if any: what a test left behind."""
        if self.down:
            self.frame(ups=sorted(self.down))

    def roundtrip(self):
        """Waits until the compositor has handled every request sent so far."""
        callback = self._new_id()
        self._send(DISPLAY, DISPLAY_SYNC, _argument("new_id", callback))
        while True:
            sender, opcode, body = self._event()
            if sender == DISPLAY and opcode == DISPLAY_ERROR:
                raise RuntimeError("the compositor refused a request: " + repr(body))
            if sender == self.registry and opcode == REGISTRY_GLOBAL:
                name, interface, version = self._global(body)
                self.globals[interface] = (name, version)
            if sender == callback and opcode == CALLBACK_DONE:
                return

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, sender, opcode, body):
        self.socket.sendall(struct.pack("=II", sender, (8 + len(body)) << 16 | opcode) + body)

    def _event(self):
        while True:
            if len(self.buffer) >= 8:
                sender, word = struct.unpack_from("=II", self.buffer)
                size = word >> 16
                if len(self.buffer) >= size:
                    body, self.buffer = self.buffer[8:size], self.buffer[size:]
                    return sender, word & 0xFFFF, body
            data = self.socket.recv(65536)
            if not data:
                raise RuntimeError("the compositor closed the connection")
            self.buffer += data

    @staticmethod
    def _global(body):
        name, length = struct.unpack_from("=II", body)
        interface = body[8:8 + length - 1].decode()
        (version,) = struct.unpack_from("=I", body, 8 + length + (-length % 4))
        return name, interface, version
