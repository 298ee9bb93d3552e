"""Input as a person gives it, through XTEST on an X server, at positions of its screen:
the one interface every desktop's input has (key, tap, move_to, click, drag, wheel),
here for an X server; GnomeShell has the same through its own virtual devices."""

from .servers import xdotool


class XInput:
    """Keys and the pointer of an X server (xdotool, and X11 for keys by keycode)."""

    def __init__(self, server, x):
        self.server, self.x = server, x

    def xdotool(self, *args):
        return xdotool(self.server, *args)

    def key(self, combo):
        """Presses a combination such as 'ctrl+f', and releases it."""
        # xdotool's default waits 12 ms after each key for nothing that matters here.
        self.xdotool("key", "--clearmodifiers", "--delay", 0, combo)

    def tap(self, name):
        """Presses and releases the key that carries the keysym name with no modifier
        (see X11.tap)."""
        self.x.tap(name)

    def move_to(self, x, y):
        self.xdotool("mousemove", "--sync", x, y)

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y, "click", "--delay", 0, button)

    def drag(self, button, start, end):
        """Press at start, one move to end, release: one exact move event in between;
        buttons as X numbers them (1 left, 2 middle, 3 right)."""
        self.xdotool("mousemove", "--sync", *start, "mousedown", button,
                     "mousemove", "--sync", *end, "mouseup", button)

    def wheel(self, notches):
        """Turns the wheel over the pointer: positive notches up, negative down."""
        if notches:
            self.xdotool("click", "--repeat", abs(notches), "--delay", 0,
                         4 if notches > 0 else 5)
