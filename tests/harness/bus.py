"""Connections of the tests' own to D-Bus message buses, through Gio."""

import threading

from .processes import FAULT_LIMIT


def connect(address, timeout=FAULT_LIMIT):
    """A connection of its own to the message bus at address, or a failure saying why at
    timeout: Gio's own wait has no limit."""
    from gi.repository import Gio, GLib
    cancel = Gio.Cancellable()
    timer = threading.Timer(timeout, cancel.cancel)
    timer.start()
    try:
        return Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, cancel)
    except GLib.Error as failure:
        raise RuntimeError(f"no connection to the bus {address} in {timeout:.0f} s: "
                           f"{failure.message}") from None
    finally:
        timer.cancel()
