"""GNOME Shell as a headless Wayland compositor, driven through its own JavaScript, and the
Xwayland it gives X clients."""

import json
import os
import re
import select
import subprocess
import tempfile
import unittest

import numpy
from PIL import Image

from .bus import connect
from .keyboard import accessibility_env
from .pictures import Picture
from .processes import (FAULT_LIMIT, clean_env, end_carrying, end_group, ends_with_test,
                        wait_until)
from .servers import runtime_dir
from .viewer import start_binary


class GnomeShell:
    """GNOME Shell as a headless Wayland compositor, with the Xwayland it starts for X
    clients, for the life of a with-block: a session as a GNOME user has, on one virtual
    monitor, with buses, settings and folders of its own. It is driven through its own
    JavaScript (org.gnome.Shell.Eval, open in unsafe mode, which an extension of ours
    sets): input from a virtual device of its seat, windows by its window manager's calls,
    pictures from its screenshot service (org.gnome.Shell.Screenshot)."""

    name = "gnome"
    SIZE = (2560, 1440)  # device pixels: at scale 2 the viewer's window still fits
    SOCKET = "morvella-gnome"
    EXTENSION = "morvella-session@example.org"
    # What a first start would put in front of the desktop, and what would change the
    # pictures: animations, a second workspace appearing, the screen blanking, the overview
    # opened by the hot corner (GNOME 51 starts a new virtual pointer there).
    SETTINGS = f"""
[org/gnome/shell]
enabled-extensions=['{EXTENSION}']
disable-user-extensions=false
disable-extension-version-validation=true
welcome-dialog-last-shown-version='999'
[org/gnome/desktop/interface]
enable-animations=false
enable-hot-corners=false
[org/gnome/mutter]
dynamic-workspaces=false
[org/gnome/desktop/wm/preferences]
num-workspaces=2
[org/gnome/desktop/session]
idle-delay=uint32 0
[org/gnome/desktop/screensaver]
lock-enabled=false
[org/gnome/desktop/notifications]
show-banners=false
"""

    def __init__(self):
        self.processes = []
        self.locks = []
        self.runtime = self.clients = self.log = self.bus = None
        self.serial = 0
        self.log_read = 0
        self.scale = 1
        self.layout = None

    def __enter__(self):
        self.runtime = runtime_dir()
        self.clients = runtime_dir()
        self.log = tempfile.NamedTemporaryFile(prefix="morvella-gnome-")
        try:
            self.start()
        except Exception:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        # Each in a group of its own, with what it started: Xwayland, the services the bus
        # started for the shell.
        for process in reversed(self.processes):
            try:
                end_group(process)
            except ProcessLookupError:  # it ended with all of its group
                process.wait()
            if process.stdout:
                process.stdout.close()
        self.processes = []
        for path in self.locks:
            os.remove(path)
        self.locks = []
        if self.runtime:
            end_carrying(f"XDG_RUNTIME_DIR={self.runtime.name}")
        for folder in (self.runtime, self.clients):
            if folder:
                folder.cleanup()
        if self.log:
            self.log.close()

    def path(self, *parts):
        return os.path.join(self.runtime.name, *parts)

    def spawn(self, command, env, **options):
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   start_new_session=True, preexec_fn=ends_with_test, **options)
        self.processes.append(process)
        return process

    def start_bus(self, name):
        """A bus of its own on a socket in the runtime folder; its address."""
        address = "unix:path=" + self.path(name)
        process = self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                              f"--address={address}", "--print-address=1"],
                             clean_env(), stdout=subprocess.PIPE, stderr=self.log)
        ready, _, _ = select.select([process.stdout], [], [], FAULT_LIMIT)
        if not ready or not process.stdout.readline():
            raise RuntimeError(f"dbus-daemon did not start for {name} in {FAULT_LIMIT:.0f} s: "
                               + self.log_text())
        return address

    def version(self):
        output = subprocess.run(["gnome-shell", "--version"], capture_output=True,
                                text=True, timeout=FAULT_LIMIT).stdout
        return int(re.search(r"(\d+)\.", output).group(1))

    def write_extension(self, data):
        """The extension that opens the shell's Eval and Screenshot to the tests."""
        folder = os.path.join(data, "gnome-shell", "extensions", self.EXTENSION)
        os.makedirs(folder)
        version = self.version()
        with open(os.path.join(folder, "metadata.json"), "w") as file:
            json.dump({"uuid": self.EXTENSION, "name": "Unsafe mode for tests",
                       "description": "Opens Eval and Screenshot to any caller",
                       "shell-version": [str(version)]}, file)
        with open(os.path.join(folder, "extension.js"), "w") as file:
            if version >= 45:  # extensions are ES modules
                file.write("import {Extension} from "
                           "'resource:///org/gnome/shell/extensions/extension.js';\n"
                           "export default class Unsafe extends Extension {\n"
                           "    enable() { global.context.unsafe_mode = true; }\n"
                           "    disable() {}\n}\n")
            else:
                file.write("function init() {}\n"
                           "function enable() { global.context.unsafe_mode = true; }\n"
                           "function disable() {}\n")

    def start(self):
        home = self.path("home")
        config, data, cache = (os.path.join(home, name) for name in (".config", ".local/share",
                                                                    ".cache"))
        os.makedirs(os.path.join(config, "glib-2.0", "settings"))
        os.makedirs(cache)
        with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as file:
            file.write(self.SETTINGS)
        self.write_extension(data)
        session_bus = self.start_bus("bus")
        # gnome-shell ends at start without a system bus to ask for the login manager; a
        # bus of its own stands in for it.
        system_bus = self.start_bus("system-bus")
        self.env_base = dict(XDG_RUNTIME_DIR=self.runtime.name, HOME=home,
                             XDG_CONFIG_HOME=config, XDG_DATA_HOME=data, XDG_CACHE_HOME=cache,
                             DBUS_SESSION_BUS_ADDRESS=session_bus,
                             DBUS_SYSTEM_BUS_ADDRESS=system_bus, GSETTINGS_BACKEND="keyfile",
                             XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME",
                             # No accessibility bus for the shell to start.
                             NO_AT_BRIDGE="1", GTK_A11Y="none",
                             # Its answers to the pings round_trip() sends, in its log:
                             # messages before GNOME 44, debug messages since.
                             MUTTER_DEBUG="ping", G_MESSAGES_DEBUG="libmutter")
        self.bus = connect(session_bus)
        # mutter ends if the X display number it picked by the lock files in /tmp has its
        # abstract socket taken meanwhile, or by a server whose lock files are elsewhere (one
        # outside a chroot): then it picks again, past that number, whose lock file this
        # process holds until the session ends.
        for _ in range(8):
            if self.start_shell():
                break
            self.lock_display(self.log_text())
        else:
            raise RuntimeError("gnome-shell found no free X display: " + self.log_text())
        self.eval("Main.overview.hide()")
        if not wait_until(lambda: self.eval("Main.overview.visible") is False):
            raise RuntimeError("the overview did not close")

    def start_shell(self):
        """Starts the shell and waits until it is up: its start-up animation has ended.
        False if it ended as it could not make Xwayland's socket."""
        width, height = self.SIZE
        command = ["gnome-shell", "--headless", "--wayland", f"--virtual-monitor={width}x{height}",
                   f"--wayland-display={self.SOCKET}"]
        self.shell = self.spawn(self.private_x11_sockets(command), clean_env(**self.env_base),
                                stdout=self.log, stderr=subprocess.STDOUT)
        # Its start compiles its shaders too, with llvmpipe; on a machine loaded far past
        # its cores and with no shader cache that outlasts the wait for a viewer.
        started = wait_until(lambda: self.shell.poll() is not None
                             or self.eval("Main.layoutManager._startingUp") is False,
                             4 * FAULT_LIMIT)
        if self.shell.poll() is not None and "Failed to bind X11 socket" in self.log_text():
            self.processes.remove(self.shell)
            return False
        if self.shell.poll() is not None or not started:
            status = self.shell.poll()
            state = f"ended with {status}" if status is not None else "still running"
            raise RuntimeError(f"gnome-shell did not start ({state}): " + self.log_text())
        return True

    def lock_display(self, said):
        """Takes the lock file of the X display number mutter last found taken, as an X
        server does, so that its next start passes over it."""
        taken = re.findall(r"Failed to bind to /tmp/\.X11-unix/X(\d+)", said)
        if not taken:
            return
        path = f"/tmp/.X{taken[-1]}-lock"
        try:
            descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            return
        with os.fdopen(descriptor, "w") as file:
            file.write(f"{os.getpid():10d}\n")
        self.locks.append(path)

    @staticmethod
    def private_x11_sockets(command):
        """The command with a /tmp/.X11-unix of its own where it can: mutter takes an X
        display number whose lock file is free and ends if a socket of that number is
        left there by a server that was killed. Clients reach Xwayland by its abstract
        socket, which mutter also makes, passing over numbers in use."""
        if os.geteuid() != 0:
            return command
        # Private first, so that the new mount stays in the namespace: the root where it
        # is a mount point, else /tmp (a chroot's own).
        return ["unshare", "--mount", "--propagation", "unchanged", "sh", "-c",
                "if mount --make-rprivate / 2>/dev/null || mount --make-rprivate /tmp 2>/dev/null"
                "; then mkdir -p -m 1777 /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs "
                "/tmp/.X11-unix || exit 1; fi; "
                'exec "$@"', "sh", *command]

    def log_text(self):
        with open(self.log.name, errors="replace") as file:
            return file.read()[-4000:]

    def call(self, interface, path, method, signature, args, reply):
        from gi.repository import Gio, GLib
        name = "org.gnome.Mutter.DisplayConfig" if "Mutter" in interface else "org.gnome.Shell"
        result = self.bus.call_sync(name, path, interface, method,
                                    GLib.Variant(signature, args), GLib.VariantType(reply),
                                    Gio.DBusCallFlags.NONE, int(FAULT_LIMIT * 1000), None)
        return result.unpack()

    def eval(self, script):
        """What the JavaScript gives inside the shell, or None if it cannot be run yet
        (no shell on the bus, not in unsafe mode yet)."""
        from gi.repository import GLib
        try:
            ok, text = self.call("org.gnome.Shell", "/org/gnome/Shell", "Eval", "(s)",
                                 (script,), "(bs)")
        except GLib.Error:
            return None
        if not ok:
            return None
        return json.loads(text) if text else None

    def run(self, script):
        """Runs the JavaScript inside the shell; fails with its error."""
        ok, text = self.call("org.gnome.Shell", "/org/gnome/Shell", "Eval", "(s)",
                             (script,), "(bs)")
        if not ok:
            raise RuntimeError(f"gnome-shell could not run {script[:200]}: {text}")
        return json.loads(text) if text else None

    def launch(self, test, env=None):
        """Starts the real binary as a Wayland client of the shell, with env added to a
        client's environment, to end at test's cleanup (killed if still running), which
        waits until the shell no longer lists a window of it."""
        process = start_binary(self.env(**(env or {})))

        def stop():
            if process.poll() is None:
                process.kill()
            process.wait()
            self.wait_for_no_windows(process)
        test.addCleanup(stop)
        return process

    def wait_for_no_windows(self, process):
        if not wait_until(lambda: not self.windows(process.pid)):
            raise RuntimeError("gnome-shell still shows a viewer that ended")

    # Windows: the window manager's own, by their ids.

    WINDOW = "global.display.list_all_windows().find(w => w.get_id() == {})"

    def windows(self, pid):
        """The windows of the process pid: dicts of id, title, type, wayland (or X),
        minimized, rect (x, y, width, height of its frame) and workspace."""
        return self.run(f"""global.display.list_all_windows()
            .filter(w => w.get_pid() == {pid}).map(w => {{
                const r = w.get_frame_rect();
                return {{id: w.get_id(), title: w.get_title(), type: w.get_window_type(),
                         wayland: w.get_client_type() == 0, minimized: w.minimized,
                         rect: [r.x, r.y, r.width, r.height], focused:
                         global.display.focus_window == w, workspace:
                         w.get_workspace() ? w.get_workspace().index() : -1}};
            }})""")

    def window(self, window, call):
        """Calls a method of the window (its id), as 'minimize()'."""
        return self.run(f"{self.WINDOW.format(window)}.{call}")

    def activate(self, window):
        # At the X server's time: mutter does not focus an X window for a time of 0.
        self.run(f"{self.WINDOW.format(window)}"
                 ".activate(global.display.get_current_time_roundtrip())")

    def switch_workspace(self, index):
        self.run("global.workspace_manager.get_workspace_by_index("
                 f"{index}).activate(global.display.get_current_time_roundtrip())")
        if not wait_until(lambda: self.run("global.workspace_manager"
                                           ".get_active_workspace_index()") == index):
            raise RuntimeError(f"gnome-shell did not switch to workspace {index}")

    def round_trip(self, window):
        """Pings the window's client and waits for its answer, which its main thread
        sends: it has then handled what came before. False if none came, None if the
        shell does not log its pings, as it does as it sends them. mutter pings a
        window once at a time and drops a ping while one of its own is out: then once
        that one is answered, again."""
        while True:
            self.serial += 1
            # Far from the shell's own, which are times in milliseconds since the boot.
            serial = 0x70000000 + self.serial
            self.run(f"{self.WINDOW.format(window)}.check_alive({serial})")
            said = self.log_since().decode(errors="replace")
            pending = re.search(r"already is being pinged with serial (\d+)\n", said)
            if not pending:
                if f"Sending ping with serial {serial} " not in said:
                    return None  # this mutter does not log its pings (GNOME 48)
                return self.wait_for_log(f"Received a pong with serial {serial}\n")
            if not self.wait_for_log(f"Received a pong with serial {pending.group(1)}\n"):
                return False

    def log_since(self):
        """The whole lines the shell has logged since those wait_for_log() read."""
        with open(self.log.name, "rb") as file:
            file.seek(self.log_read)
            text = file.read()
        return text[:text.rfind(b"\n") + 1]

    def wait_for_log(self, line):
        """Waits for the shell to log line (its end included); whether it did."""
        line = line.encode()

        def logged():
            text = self.log_since()
            found = text.find(line)
            if found < 0:
                self.log_read += len(text)
                return False
            self.log_read += found + len(line)
            return True
        return wait_until(logged, interval=0.01)

    # Input, from virtual devices of the shell's seat, at places of its stage: the
    # interface of inputs.XInput and NestedCompositor.

    def input(self, calls):
        """Sends input events: calls of a virtual pointer (pointer.notify_...) and of a
        virtual keyboard (keyboard.notify_...), with now, the time in microseconds."""
        self.run("""(() => {
            const Clutter = imports.gi.Clutter, GLib = imports.gi.GLib;
            const backend = Clutter.get_default_backend ? Clutter.get_default_backend()
                : global.stage.context.get_backend();  // GNOME 46 and later
            const seat = backend.get_default_seat();
            globalThis.morvellaPointer ??= seat.create_virtual_device(
                Clutter.InputDeviceType.POINTER_DEVICE);
            globalThis.morvellaKeyboard ??= seat.create_virtual_device(
                Clutter.InputDeviceType.KEYBOARD_DEVICE);
            const pointer = globalThis.morvellaPointer, keyboard = globalThis.morvellaKeyboard;
            const now = () => GLib.get_monotonic_time();
            const PRESSED = 1, RELEASED = 0;
            """ + ";\n".join(calls) + ";\n})()")

    # evdev codes of the keys the tests press
    KEYS = {"ctrl": 29, "shift": 42, "alt": 56, "super": 125, "Return": 28, "Escape": 1,
            "space": 57, "Down": 108, "Up": 103, "Left": 105, "Right": 106, "F11": 87}
    KEYS.update({letter: code for letter, code in zip(
        "qwertyuiop", range(16, 26))})
    KEYS.update({letter: code for letter, code in zip("asdfghjkl", range(30, 39))})
    KEYS.update({letter: code for letter, code in zip("zxcvbnm", range(44, 51))})

    def key(self, combo):
        """Presses a combination such as 'ctrl+f', and releases it."""
        codes = [self.KEYS[name] for name in combo.split("+")]
        self.input([f"keyboard.notify_key(now(), {code}, PRESSED)" for code in codes]
                   + [f"keyboard.notify_key(now(), {code}, RELEASED)" for code in reversed(codes)])

    def tap(self, name):
        """Presses and releases one key: evdev codes carry no keysym for a keymap to
        place at another level."""
        self.key(name)

    def move_to(self, x, y):
        self.input([f"pointer.notify_absolute_motion(now(), {x}, {y})"])

    def click(self, x, y, button=1):
        self.input([f"pointer.notify_absolute_motion(now(), {x}, {y})",
                    f"pointer.notify_button(now(), {button}, PRESSED)",
                    f"pointer.notify_button(now(), {button}, RELEASED)"])

    def drag(self, button, start, end):
        """Press at start, one move to end, release; buttons as X numbers them (1 left,
        2 middle, 3 right), as Clutter does."""
        self.input([f"pointer.notify_absolute_motion(now(), {start[0]}, {start[1]})",
                    f"pointer.notify_button(now(), {button}, PRESSED)",
                    f"pointer.notify_absolute_motion(now(), {end[0]}, {end[1]})",
                    f"pointer.notify_button(now(), {button}, RELEASED)"])

    # Pictures and scales

    def grab(self, rect=None):
        """What the shell shows in rect (x, y, width, height) of its stage, all of it if
        None, in device pixels. The screenshot service takes its area in logical pixels and
        gives it at the monitor's scale; the stage's are device pixels in GNOME's physical
        layout (its default before 47), logical ones in its logical layout."""
        x, y, width, height = rect or (0, 0, *self.size())
        scale = 1 if self.logical_layout() else self.scale
        left, top = x // scale, y // scale
        right, bottom = -(-(x + width) // scale), -(-(y + height) // scale)
        path = self.path("screenshot.png")
        ok, _ = self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                          "ScreenshotArea", "(iiiibs)",
                          (left, top, right - left, bottom - top, False, path), "(bs)")
        if not ok:
            raise RuntimeError(f"gnome-shell made no screenshot of {rect}")
        with Image.open(path) as image:
            array = numpy.asarray(image.convert("RGB"))
        if scale == 1:
            return Picture(numpy.ascontiguousarray(array))
        dx, dy = x - left * scale, y - top * scale
        return Picture(numpy.ascontiguousarray(array[dy:dy + height, dx:dx + width]))

    def logical_layout(self):
        if self.layout is None:
            logical = 1
            self.layout = self.display_state()[3].get("layout-mode", 2) == logical
        return self.layout

    def display_state(self):
        return self.call(*self.DISPLAY_CONFIG, "GetCurrentState", "()", (),
                         "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")

    def size(self):
        return tuple(self.run("[global.stage.width, global.stage.height]"))

    DISPLAY_CONFIG = ("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig")

    def set_scale(self, scale):
        """Gives the monitor a whole scale, for now (not kept), as the display settings
        do."""
        config = self.DISPLAY_CONFIG
        serial, monitors, logical, _ = self.display_state()
        (connector, *_), modes, _ = monitors[0]
        mode = next(mode for mode in modes if mode[6].get("is-current"))
        if scale not in mode[5]:
            raise RuntimeError(f"the monitor offers the scales {mode[5]}, not {scale}")
        x, y, _, transform, primary, _, _ = logical[0]
        temporary = 1
        self.call(*config, "ApplyMonitorsConfig", "(uua(iiduba(ssa{sv}))a{sv})",
                  (serial, temporary, [(x, y, scale, transform, primary,
                                        [(connector, mode[0], {})])], {}), "()")
        if not wait_until(lambda: self.run("global.display.get_monitor_scale(0)") == scale):
            raise RuntimeError(f"gnome-shell did not give the monitor the scale {scale}")
        self.scale = scale

    # Clients

    def display(self):
        """The X display and its authority file that the shell gives X clients."""
        return self.run("[imports.gi.GLib.getenv('DISPLAY'), imports.gi.GLib.getenv('XAUTHORITY')]")

    def env(self, **extra):
        """A client's environment, as a GNOME session gives one: Wayland, with an X
        display. Clients have a runtime folder of their own; an absolute WAYLAND_DISPLAY
        reaches the shell's socket in its folder. Qt's accessibility is on, on the test's
        accessibility bus, for wait_for_keys()."""
        display, authority = self.display()
        return clean_env(XDG_RUNTIME_DIR=self.clients.name,
                         WAYLAND_DISPLAY=self.path(self.SOCKET), DISPLAY=display,
                         XAUTHORITY=authority or "", XDG_SESSION_TYPE="wayland",
                         XDG_CURRENT_DESKTOP="GNOME", **{**accessibility_env(), **extra})


class GnomeXwayland:
    """The X display GNOME Shell gives X clients, as a server the Viewer runs on. Xwayland
    starts when a client first connects; a client needs the authority file mutter made.
    An X connection waits for the server's answer without a deadline, so a client with
    one (xdotool, ended at FAULT_LIMIT) makes it start first."""

    def __init__(self, shell):
        self.shell = shell
        self.display, authority = shell.display()
        # This process is one of its clients too (the Viewer's own connection).
        os.environ["XAUTHORITY"] = authority
        self.skip_without_x11()
        try:
            answer = subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env(),
                                    capture_output=True, text=True, timeout=FAULT_LIMIT)
        except subprocess.TimeoutExpired:
            self.skip_without_x11()
            raise RuntimeError(f"Xwayland did not answer on {self.display} in "
                               f"{FAULT_LIMIT:.0f} s: " + shell.log_text()) from None
        if answer.returncode:
            raise RuntimeError(f"no Xwayland on {self.display}: {answer.stderr}"
                               + shell.log_text())

    def skip_without_x11(self):
        """GNOME 48 starts its X11 services as a systemd unit; without systemd (a chroot)
        it says so, and mutter leaves its X display without a window manager: Xwayland's
        clients wait for an answer that never comes."""
        with open(self.shell.log.name, errors="replace") as file:
            said = file.read()
        failed = re.search(r".*Failed to init X11 display.*", said)
        if failed:
            cause = re.search(r".*Error starting X11 services.*", said)
            raise unittest.SkipTest("gnome-shell has no X display for X clients: "
                                    + (cause.group(0) + "; " if cause else "") + failed.group(0))

    def env(self, **extra):
        return self.shell.env(**extra)
