"""The X protocol the tests need beyond xdotool, through Xlib and ctypes: grabs of the
screen, window trees and attributes, keys by keycode, client messages, and the waits that
order a test against the viewer's event loop (pings and DAMAGE reports)."""

import ctypes
import ctypes.util
import select
import time

from .pictures import Picture

class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                ("damage", ctypes.c_ulong)]


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))


class X11:
    """The few Xlib calls the tests need that xdotool does not offer."""

    # Xlib's own handler ends the process at the first error, a window that went away
    # under a query among them; the calls report errors instead.
    errors = []
    pings = 0
    _handler = _ErrorHandler(lambda _, event: X11.errors.append(
        (event.contents.request_code, event.contents.error_code)) or 0)

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        lib = self.lib
        lib.XSetErrorHandler.argtypes = [_ErrorHandler]
        lib.XSetErrorHandler(X11._handler)
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 4
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                              ctypes.c_int, ctypes.c_int] + [ctypes.c_void_p] * 3
        lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        lib.XStringToKeysym.restype = ctypes.c_ulong
        lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtest = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
        lib.XGetWindowProperty.argtypes = ([ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                            ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                            ctypes.c_ulong] + [ctypes.c_void_p] * 5)
        self.damage = ctypes.CDLL(ctypes.util.find_library("Xdamage"))
        self.damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 2
        self.damage.XDamageCreate.restype = ctypes.c_ulong
        self.damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.damage.XDamageSubtract.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 3
        self.damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = lib.XDefaultRootWindow(self.dpy)

    def close(self):
        self.lib.XCloseDisplay(self.dpy)

    def tap(self, name):
        """Presses and releases the key that carries the keysym name at its first level,
        with no modifier. xdotool may pick another key that carries it at a level it
        reaches with a modifier held (newer keymaps give F11 and the keypad's keys such
        second places, with Alt)."""
        keycode = self.lib.XKeysymToKeycode(self.dpy, self.lib.XStringToKeysym(name.encode()))
        if not keycode:
            raise RuntimeError(f"no key carries {name}")
        for down in (True, False):
            self.xtest.XTestFakeKeyEvent(self.dpy, keycode, down, 0)
        self.lib.XSync(self.dpy, 0)

    def next_event(self, deadline, alive=None):
        """The next event from the server as an XEvent buffer, or None at deadline or as
        soon as alive(), if given, is false."""
        while not self.lib.XPending(self.dpy):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or alive and not alive():
                return None
            select.select([self.lib.XConnectionNumber(self.dpy)], [], [], min(remaining, 0.1))
        event = ctypes.create_string_buffer(192)  # an XEvent
        self.lib.XNextEvent(self.dpy, event)
        return event

    def ping(self, window, deadline, other=None, alive=None):
        """Sends window's client a _NET_WM_PING and waits for its answer: it has then read
        every event the server sent it before (Qt delivers what it read with the ping
        after answering: see first_draw_after_pings). False if none came by deadline.
        Qt answers to the root window, for the window manager. Other events that come
        before the answer go to other, if given; alive as for next_event."""
        structure_notify = 1 << 17
        self.lib.XSelectInput(self.dpy, self.root, structure_notify)
        protocols = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        ping = self.lib.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        X11.pings += 1
        message = _XClientMessageEvent()
        message.type = 33  # ClientMessage
        message.window = window
        message.message_type = protocols
        message.format = 32
        message.data[0] = ping
        message.data[1] = X11.pings  # a timestamp to the window manager: ours, to match
        message.data[2] = window
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(message))
        self.lib.XFlush(self.dpy)
        while True:
            event = self.next_event(deadline, alive)
            if event is None:
                return False
            answer = ctypes.cast(event, ctypes.POINTER(_XClientMessageEvent)).contents
            if (answer.type == 33 and answer.window == self.root and answer.message_type
                    == protocols and answer.data[0] == ping and answer.data[1] == X11.pings):
                return True
            if other:
                other(event)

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
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.damage.XDamageQueryExtension(self.dpy, ctypes.byref(event_base),
                                                 ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        report_every_draw = 0  # raw rectangles: a report for each draw, none to take back
        damage = self.damage.XDamageCreate(self.dpy, window, report_every_draw)
        try:
            for _ in range(2):
                if not self.ping(client, deadline, alive=alive):
                    return "ping"
                while True:
                    event = self.next_event(deadline, alive)
                    if event is None:
                        return "draw"
                    notify = ctypes.cast(event, ctypes.POINTER(_XDamageNotifyEvent)).contents
                    if notify.type == event_base.value and notify.damage == damage:
                        break
            return None
        finally:
            self.damage.XDamageDestroy(self.dpy, damage)
            self.lib.XSync(self.dpy, 0)

    def draws_over_ticks(self, client, window, ticks, period, deadline, alive=None):
        """How many draws into window its client made while its event loop ran through
        ticks periods of its timer, after it had read everything sent to it before; None
        if it stopped answering pings by deadline (or while alive()).

        A ping sent a period (and a margin) after the last answer reaches a loop that
        has passed the time a tick was due since that answer, so that tick has come by
        the pass that answers (unless one pass over the server's events outlasted the
        period: a tick fewer), and its draw before the next answer. No draws is then
        no draws at ticks; what Qt delivers late from before the first answer may draw."""
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.damage.XDamageQueryExtension(self.dpy, ctypes.byref(event_base),
                                                 ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        damage = self.damage.XDamageCreate(self.dpy, window, 0)  # a report for each draw
        try:
            for _ in range(2):
                if not self.ping(client, deadline, alive=alive):
                    return None
            draws = 0

            def count(event):
                nonlocal draws
                notify = ctypes.cast(event, ctypes.POINTER(_XDamageNotifyEvent)).contents
                draws += notify.type == event_base.value and notify.damage == damage
            # One round more than ticks: the last tick's draw comes before the last answer.
            for _ in range(ticks + 1):
                time.sleep(1.2 * period)  # from the last answer, a period and a margin
                if not self.ping(client, deadline, count, alive):
                    return None
            return draws
        finally:
            self.damage.XDamageDestroy(self.dpy, damage)
            self.lib.XSync(self.dpy, 0)

    def wm_state(self, window):
        """The ICCCM state the window manager gives window: 1 normal, 3 iconic, or None."""
        atom = self.lib.XInternAtom(self.dpy, b"WM_STATE", 0)
        kind, format_ = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        any_type = 0
        if self.lib.XGetWindowProperty(self.dpy, window, atom, 0, 1, 0, any_type,
                                       ctypes.byref(kind), ctypes.byref(format_),
                                       ctypes.byref(count), ctypes.byref(after),
                                       ctypes.byref(data)) != 0:
            return None
        try:
            return int(data[0]) if count.value else None
        finally:
            if data:
                self.lib.XFree(data)

    def grab(self, rect, drawable=None):
        """The screen's pixels in rect (x, y, width, height) as a Picture; or drawable's, a
        window's own, rect in its coordinates: under a compositing manager what the
        window's client drew, before the manager shows it."""
        x, y, width, height = rect
        all_planes = ctypes.c_ulong(-1).value
        image = self.lib.XGetImage(self.dpy, drawable or self.root, x, y, width, height,
                                   all_planes, 2)
        if not image:
            raise RuntimeError(f"XGetImage failed for {rect}: {X11.errors[-1:]}")
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError(f"unexpected {img.bits_per_pixel} bits per pixel")
            raw = ctypes.string_at(img.data, img.bytes_per_line * height)
            return Picture.from_bgrx(raw, width, height, img.bytes_per_line)
        finally:
            self.lib.XDestroyImage(image)

    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.lib.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(count))
        result = [children[i] for i in range(count.value)]
        if children:
            self.lib.XFree(children)
        return result

    def viewable(self, window):
        """Whether window is mapped, and all its ancestors too."""
        attributes = _XWindowAttributes()
        is_viewable = 2
        return bool(self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes))
                    and attributes.map_state == is_viewable)

    def geometry(self, window):
        """(x, y, width, height) of window, x and y on the screen."""
        values = [ctypes.c_int() for _ in range(4)]
        root, border, depth = ctypes.c_ulong(), ctypes.c_uint(), ctypes.c_uint()
        width, height = ctypes.c_uint(), ctypes.c_uint()
        self.lib.XGetGeometry(self.dpy, window, ctypes.byref(root), ctypes.byref(values[0]),
                              ctypes.byref(values[1]), ctypes.byref(width), ctypes.byref(height),
                              ctypes.byref(border), ctypes.byref(depth))
        child = ctypes.c_ulong()
        self.lib.XTranslateCoordinates(self.dpy, window, self.root, 0, 0,
                                       ctypes.byref(values[2]), ctypes.byref(values[3]),
                                       ctypes.byref(child))
        return (values[2].value, values[3].value, width.value, height.value)

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        event = _XClientMessageEvent()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.lib.XSync(self.dpy, 0)
