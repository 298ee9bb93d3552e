"""The X protocol the tests need beyond xdotool, through python-xlib: grabs of the screen,
window trees and attributes, keys by keycode, client messages, and the waits that order a
test against the viewer's event loop (pings and DAMAGE reports).

Written here rather than taken from python-xlib:
- the wait for the next event with a deadline, and while the viewer is alive
  (next_event): python-xlib's next_event() blocks without limit; this one asks it
  whether events are queued and waits on its socket between, reading nothing itself,
  so every event comes through python-xlib's one queue, in the order the server sent it;
- _NET_WM_PING and WM_DELETE_WINDOW: python-xlib sends client messages, knows none;
- the reading of a grab's pixels (Picture.from_bgrx), which python-xlib gives as bytes;
- the error handling: python-xlib raises an error of a request with a reply from that
  request, and hands one of a request without a reply, which comes later, to the
  display's error handler (by default printed). Here both are recorded in X11.errors
  and answered as for a window that is gone, as Xlib's calls do with a handler that
  returns: a window that vanishes under a query fails that query only.
"""

import select
import time

from Xlib import X, XK, display, error
from Xlib.ext import damage, xtest
from Xlib.protocol import display as protocol_display, event

# python-xlib keeps the extensions' major opcodes, event and error classes, by the numbers
# the server gave them, in dicts of its class: a connection to a second server (Xwayland
# after an Xvfb) then sends DAMAGE's requests by the other server's opcode, reads its
# events by the other's code, or fails as it sets up RANDR on a code another extension
# took (TypeError in add_extension_event). Each connection gets dicts of its own.
_protocol_init = protocol_display.Display.__init__


def _own_tables(self, *args, **options):
    self.extension_major_opcodes = {}
    self.error_classes = error.xerror_class.copy()
    self.event_classes = event.event_class.copy()
    _protocol_init(self, *args, **options)


protocol_display.Display.__init__ = _own_tables


class _SelectWithDeadline:
    """select for python-xlib, whose wait for a reply has no deadline: a server that
    stopped answering (an Xwayland its compositor no longer serves) fails the request
    saying so, at FAULT_LIMIT."""

    error = select.error

    @staticmethod
    def select(read, write, other, timeout=None):
        ready = select.select(read, write, other, FAULT_LIMIT if timeout is None else timeout)
        if timeout is None and not any(ready):
            raise RuntimeError(f"the X server did not answer in {FAULT_LIMIT:.0f} s")
        return ready


protocol_display.select = _SelectWithDeadline

from .pictures import Picture
from .processes import FAULT_LIMIT


class X11:
    """The few X requests the tests need that xdotool does not offer. Windows are ids."""

    # (major opcode, error code) of every X error any connection was sent.
    errors = []
    pings = 0

    def __init__(self, name):
        try:
            self.display = display.Display(name)
        except error.DisplayError as failure:
            raise RuntimeError(f"cannot open display {name}: {failure}") from None
        self.display.set_error_handler(self._record)
        self.root = self.display.screen().root.id
        self.damage_version = None

    @staticmethod
    def _record(failure, *_):
        X11.errors.append((failure.major_opcode, failure.code))

    def _window(self, window):
        return self.display.create_resource_object("window", window)

    def _reply(self, request, *args):
        """What request(*args) answers, or None if the server answered with an error."""
        try:
            return request(*args)
        except error.XError as failure:
            self._record(failure)
            return None

    def _atom(self, name):
        return self.display.get_atom(name)  # cached, as Xlib's XInternAtom

    def close(self):
        self.display.close()

    def tap(self, name):
        """Presses and releases the key that carries the keysym name at its first level,
        with no modifier. xdotool may pick another key that carries it at a level it
        reaches with a modifier held (newer keymaps give F11 and the keypad's keys such
        second places, with Alt)."""
        # The lowest level first, then the lowest keycode, as Xlib's XKeysymToKeycode.
        keycode = self.display.keysym_to_keycode(XK.string_to_keysym(name))
        if not keycode:
            raise RuntimeError(f"no key carries {name}")
        for kind in (X.KeyPress, X.KeyRelease):
            xtest.fake_input(self.display, kind, keycode)
        self.display.sync()

    def next_event(self, deadline, alive=None):
        """The next event from the server, or None at deadline or as soon as alive(), if
        given, is false."""
        while not self.display.pending_events():
            remaining = deadline - time.monotonic()
            if remaining <= 0 or alive and not alive():
                return None
            select.select([self.display.fileno()], [], [], min(remaining, 0.1))
        return self.display.next_event()

    def _client_message(self, window, *data):
        """Sends window's client a WM_PROTOCOLS message of data, as a window manager does."""
        message = event.ClientMessage(window=window, client_type=self._atom("WM_PROTOCOLS"),
                                      data=(32, list(data) + [0] * (5 - len(data))))
        self.display.send_event(window, message, event_mask=0, propagate=False)

    def ping(self, window, deadline, other=None, alive=None):
        """Sends window's client a _NET_WM_PING and waits for its answer: it has then read
        every event the server sent it before (Qt delivers what it read with the ping
        after answering: see first_draw_after_pings). False if none came by deadline.
        Qt answers to the root window, for the window manager. Other events that come
        before the answer go to other, if given; alive as for next_event."""
        self._window(self.root).change_attributes(event_mask=X.StructureNotifyMask)
        protocols, ping = self._atom("WM_PROTOCOLS"), self._atom("_NET_WM_PING")
        X11.pings += 1
        # The timestamp, to the window manager: ours, to match.
        self._client_message(window, ping, X11.pings, window)
        self.display.flush()
        while True:
            answer = self.next_event(deadline, alive)
            if answer is None:
                return False
            if (answer.type == X.ClientMessage and answer.window.id == self.root
                    and answer.client_type == protocols and answer.data[1][0] == ping
                    and answer.data[1][1] == X11.pings):
                return True
            if other:
                other(answer)

    def _damage(self, window):
        """A DAMAGE object of window that reports every draw (raw rectangles: a report for
        each, none to take back)."""
        if not self.display.has_extension("DAMAGE"):
            raise RuntimeError("the X server has no DAMAGE extension")
        if self.damage_version is None:
            # The server takes no other DAMAGE request from a client before this.
            self.damage_version = self.display.damage_query_version()
        return self._window(window).damage_create(damage.DamageReportRawRectangles)

    def _end_damage(self, damage_id):
        self.display.damage_destroy(damage_id)
        self.display.display.free_resource_id(damage_id)
        self.display.sync()

    def _reports(self, notice, damage_id):
        # By its code: python-xlib gives each display a copy of the extension's event class.
        return (notice.type == self.display.extension_event.DamageNotify
                and notice.damage == damage_id)

    def first_draw_after_pings(self, client, window, deadline, alive=None):
        """Waits until window's client has handled everything sent to it so far, then
        until something is drawn into window after that; the draw is then on the screen.
        'ping' or 'draw', whichever did not come by deadline (or while alive()), or None.

        Qt answers a ping as it reads it, in a pass over the server's events that goes on
        while more come in, and delivers the input read with it (its drawing among what
        that does) only after that pass. So: a ping, then a draw after its answer, which
        Qt makes in that delivery or later, by its timer; then a second ping, which Qt
        reads in a later pass, after it has delivered all that; and a draw after the
        second answer."""
        damage_id = self._damage(window)
        try:
            for _ in range(2):
                if not self.ping(client, deadline, alive=alive):
                    return "ping"
                while True:
                    notice = self.next_event(deadline, alive)
                    if notice is None:
                        return "draw"
                    if self._reports(notice, damage_id):
                        break
            return None
        finally:
            self._end_damage(damage_id)

    def draws_over_ticks(self, client, window, ticks, period, deadline, alive=None):
        """How many draws into window its client made while its event loop ran through
        ticks periods of its timer, after it had read everything sent to it before; None
        if it stopped answering pings by deadline (or while alive()).

        A ping sent a period (and a margin) after the last answer reaches a loop that
        has passed the time a tick was due since that answer, so that tick has come by
        the pass that answers (unless one pass over the server's events outlasted the
        period: a tick fewer), and its draw before the next answer. No draws is then
        no draws at ticks; what Qt delivers late from before the first answer may draw."""
        damage_id = self._damage(window)
        try:
            for _ in range(2):
                if not self.ping(client, deadline, alive=alive):
                    return None
            draws = 0

            def count(notice):
                nonlocal draws
                draws += self._reports(notice, damage_id)
            # One round more than ticks: the last tick's draw comes before the last answer.
            for _ in range(ticks + 1):
                time.sleep(1.2 * period)  # from the last answer, a period and a margin
                if not self.ping(client, deadline, count, alive):
                    return None
            return draws
        finally:
            self._end_damage(damage_id)

    def wm_state(self, window):
        """The ICCCM state the window manager gives window: 1 normal, 3 iconic, or None."""
        state = self._reply(self._window(window).get_property, self._atom("WM_STATE"),
                            X.AnyPropertyType, 0, 1)
        return int(state.value[0]) if state and len(state.value) else None

    def grab(self, rect, drawable=None):
        """The screen's pixels in rect (x, y, width, height) as a Picture; or drawable's, a
        window's own, rect in its coordinates: under a compositing manager what the
        window's client drew, before the manager shows it."""
        x, y, width, height = rect
        image = self._reply(self._window(drawable or self.root).get_image, x, y, width,
                            height, X.ZPixmap, 0xffffffff)
        if image is None:
            raise RuntimeError(f"XGetImage failed for {rect}: {X11.errors[-1:]}")
        bits = next(f.bits_per_pixel for f in self.display.display.info.pixmap_formats
                    if f.depth == image.depth)
        if bits != 32:
            raise RuntimeError(f"unexpected {bits} bits per pixel")
        return Picture.from_bgrx(image.data, width, height, len(image.data) // height)

    def children(self, window):
        tree = self._reply(self._window(window).query_tree)
        return [child.id for child in tree.children] if tree else []

    def viewable(self, window):
        """Whether window is mapped, and all its ancestors too."""
        attributes = self._reply(self._window(window).get_attributes)
        return bool(attributes and attributes.map_state == X.IsViewable)

    def geometry(self, window):
        """(x, y, width, height) of window, x and y on the screen; zeros for a window that
        is gone."""
        size = self._reply(self._window(window).get_geometry)
        place = self._reply(self._window(self.root).translate_coords, window, 0, 0)
        return (place.x if place else 0, place.y if place else 0,
                size.width if size else 0, size.height if size else 0)

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        self._client_message(window, self._atom("WM_DELETE_WINDOW"), X.CurrentTime)
        self.display.sync()
