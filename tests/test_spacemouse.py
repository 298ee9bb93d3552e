"""A six-axis cap through the real libspnav in the real binary, against a stand-in for
spacenavd in a process of its own (harness.spacenavd) that speaks the daemon's protocol,
version 1 and version 0: motion at any event rate, buttons, an inactive window, a daemon
that dies and comes back, a stale socket. The viewer finds the stand-in through
SPNAV_SOCKET, which libspnav 1.0 tries before spacenavd's own /var/run/spnav.sock."""

import os
import socket
import struct
import subprocess
import tempfile
import unittest

import math

import numpy
from Xlib import X, display

from harness import (RED, SerialMagellan, Spacenavd, StandInDaemon, Viewer, ViewerTestCase,
                     accessibility_env, atspi, lattice_span, runtime_dir, wait_for_keys)
from harness.atspi import Atspi

# spacenavd's deflection that is half of a full one beyond the dead zone (SpaceMotion's
# DeadZone 24, FullDeflection 350): in a second a quarter turn, a pan by half the view's
# height, a zoom by the square root of 2.
HALF = 24 + 175
TWIST = (0, 0, 0, 0, HALF, 0)
PUSH_RIGHT = (HALF, 0, 0, 0, 0, 0)
PUSH_AWAY = (0, 0, HALF, 0, 0, 0)
REQ_TAG_CHANGE_PROTO = 0x7FAA5500
REQ_SET_NAME = 0x1000
# Where libspnav looks for a daemon after SPNAV_SOCKET: /etc/spnavrc's socket line, then
# spacenavd's own socket.
HOST_PATHS = ["/etc/spnavrc", "/var/run/spnav.sock"]


def linked_libraries():
    return subprocess.run(["ldd", os.environ["MORVELLA_BINARY"]], capture_output=True,
                          text=True, check=True).stdout


WITH_LIBSPNAV = "libspnav" in linked_libraries()


class SpaceMouseTestCase(ViewerTestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="morvella-spnav-")
        self.addCleanup(self.directory.cleanup)
        # Qt says where it put a runtime directory it was not given.
        self.runtime = runtime_dir()
        self.addCleanup(self.runtime.cleanup)
        self.sockets = 0
        self.new_socket()

    def new_socket(self):
        """A socket path of its own, for a viewer and a daemon that no other meets."""
        self.sockets += 1
        self.socket_path = os.path.join(self.directory.name, f"spnav{self.sockets}.sock")

    def daemon(self, version=1):
        daemon = StandInDaemon(self.socket_path, version)
        self.addCleanup(daemon.kill)
        return daemon.start()

    def launch_with_cap(self, **env):
        """The viewer, finding the test's daemon through SPNAV_SOCKET, and no other: where
        the machine runs spacenavd of its own, libspnav would fall back on its socket
        while the test's is away, and the viewer runs in a mount namespace of its own
        with the machine's socket and /etc/spnavrc covered by /dev/null."""
        env = self.server.env(SPNAV_SOCKET=self.socket_path, XDG_RUNTIME_DIR=self.runtime.name,
                              **env)
        hidden = [path for path in HOST_PATHS if os.path.exists(path)]
        if not hidden:
            viewer = Viewer(self.server, env=env)
        elif os.geteuid() != 0:
            self.skipTest(f"{hidden} of the machine's own daemon, which only root can hide")
        else:
            covers = " && ".join(f"mount --bind /dev/null {path}" for path in hidden)
            viewer = Viewer(self.server, env=env,
                            prefix=["unshare", "--mount", "--propagation", "private", "sh",
                                    "-c", f'{covers} && exec "$@"', "sh"])
        self.addCleanup(viewer.stop)
        return viewer

    def start_turning(self, viewer, daemon):
        """From the front view, the cap twisted and held, not let go: waits until it turns."""
        daemon.wait_for_client()
        viewer.key("ctrl+f")
        front = viewer.view_after_input()
        daemon.motion(TWIST)
        daemon.motion(TWIST, 10)
        self.assertTrue(viewer.wait_for_view(lambda p: not p.same_as(front)))

    def assertDraws(self, viewer):
        """The viewer draws at the ticks of its timer: at least half of 8 of them, a pass
        over the events outlasting a period may cost one; a viewer blocked on the daemon
        draws none."""
        self.assertGreaterEqual(viewer.frames_over_ticks(8), 4)

    def assertStopped(self, viewer, message=None):
        """The view stays as it is over the ticks of the viewer's timer; the picture."""
        stopped = viewer.view_after_input()
        viewer.frames_over_ticks()
        self.assertTrue(viewer.view_after_input().same_as(stopped), message)
        return stopped

    def held_picture(self, viewer, daemon, axes, rate):
        """The view after the cap was held at axes for a second, from the front view."""
        viewer.key("ctrl+f")
        viewer.view_after_input()
        daemon.hold(axes, rate)
        daemon.wait_drained()
        return viewer.view_after_input()


@unittest.skipUnless(WITH_LIBSPNAV, "built without libspnav")
class Motion(SpaceMouseTestCase):
    def test_held_deflection_moves_as_far_at_60_and_250_events_a_second(self):
        for version in (1, 0):
            with self.subTest(protocol=version):
                daemon = self.daemon(version)
                viewer = self.launch_with_cap().start()
                daemon.wait_for_client()
                viewer.key("ctrl+l")
                left = viewer.view_after_input()
                viewer.key("ctrl+f")
                front = viewer.view_after_input()
                half_height = viewer.view_rect()[3] // 2
                # The turn is in whole angle units, the same picture to the pixel; pan and
                # zoom are floats summed in other steps, a handful of edge pixels apart.
                for axes, check in ((TWIST, lambda p: p.same_as(left)),
                                    (PUSH_RIGHT, lambda p: front.differing_from_moved(
                                        p, half_height, 0, 3) <= 16),
                                    (PUSH_AWAY, lambda p: abs(lattice_span(p) / lattice_span(front)
                                                              - 2 ** -0.5) < 0.01)):
                    pictures = [self.held_picture(viewer, daemon, axes, rate) for rate in (60, 250)]
                    self.assertLessEqual(pictures[0].differing_from_moved(pictures[1], 0, 0), 16,
                                         f"{axes}: not the same")
                    if axes == TWIST:
                        self.assertTrue(pictures[0].same_as(pictures[1]))
                    self.assertTrue(check(pictures[0]), f"{axes}: not as far as a second takes")
                    # Let go, it stays.
                    viewer.frames_over_ticks()
                    self.assertTrue(viewer.view_after_input().same_as(pictures[1]))
                self.assertEqual(viewer.stderr_text(), "")

    def test_first_button_gives_the_isometric_view_and_the_second_nothing(self):
        daemon = self.daemon()
        viewer = self.launch_with_cap().start()
        isometric = viewer.view_after_input()
        daemon.wait_for_client()
        viewer.key("ctrl+f")
        front = viewer.view_after_input()
        for button in (1, 0):
            daemon.button(button, True)
            daemon.button(button, False)
        daemon.wait_drained()
        self.assertTrue(viewer.wait_for_view(isometric))
        viewer.key("ctrl+f")
        viewer.view_after_input()
        daemon.button(1, True)
        daemon.button(1, False)
        daemon.wait_drained()
        self.assertTrue(viewer.view_after_input().same_as(front))

    def test_asks_nothing_of_the_daemon_but_its_name(self):
        change = f"{REQ_TAG_CHANGE_PROTO | 1:08x}"
        one = f"{struct.unpack('<I', struct.pack('<f', 1.0))[0]:08x}"
        for version in (1, 0):
            with self.subTest(protocol=version):
                daemon = self.daemon(version)
                viewer = self.launch_with_cap().start()
                daemon.wait_for_client()
                viewer.view_after_input()
                client = next(c for c in daemon.clients() if c["ready"])
                log = client["log"]
                # libspnav's open asks for protocol 1 first.
                self.assertEqual(log[0], ["message", change])
                if version == 1:
                    # Then the viewer's name, and nothing that would change a setting.
                    self.assertEqual(client["name"], "Morvella")
                    self.assertEqual({entry[1] for entry in log[1:]}, {REQ_SET_NAME}, log)
                else:
                    # Taken for a sensitivity, which libspnav puts back to 1.0 when no
                    # answer comes; no name, whose bytes would be sensitivities too.
                    self.assertEqual(log[1:], [["message", one]])
                self.assertEqual(viewer.stderr_text(), "")

    def test_device_removed_while_held_stops_it(self):
        daemon = self.daemon()
        viewer = self.launch_with_cap().start()
        self.start_turning(viewer, daemon)
        daemon.device_removed()
        daemon.wait_drained()
        self.assertStopped(viewer)


def focus_elsewhere(server):
    """Gives the keyboard to a window of another client; its connection is returned, to
    close at the end."""
    other = display.Display(server.display)
    screen = other.screen()
    window = screen.root.create_window(0, 0, 50, 50, 0, screen.root_depth)
    window.map()
    other.sync()
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    other.sync()
    return other


def wait_for_deactivation(process):
    """Waits until the viewer reports its view unfocused over AT-SPI: Qt makes the window
    inactive a while after the focus has left it."""
    app = atspi.poll(lambda: atspi.registered(process.pid))
    view = atspi.find(app, Atspi.Role.CANVAS, "3D view")

    def unfocused():
        view.clear_cache()
        return not atspi.has_state(view, Atspi.StateType.FOCUSED)
    if not atspi.poll(unfocused):
        raise AssertionError("the viewer's view kept the focus")


@unittest.skipUnless(WITH_LIBSPNAV, "built without libspnav")
class Focus(SpaceMouseTestCase):
    def test_inactive_window_ignores_the_cap_and_keeps_nothing_pending(self):
        daemon = self.daemon()
        viewer = self.launch_with_cap(**accessibility_env()).start()
        wait_for_keys(viewer.process)
        self.start_turning(viewer, daemon)
        other = focus_elsewhere(self.server)
        self.addCleanup(other.close)
        wait_for_deactivation(viewer.process)
        stopped = self.assertStopped(viewer, "went on turning")
        daemon.hold(TWIST, 60)
        daemon.wait_drained()
        self.assertTrue(viewer.view_after_input().same_as(stopped), "moved while inactive")
        # Active again, with the cap still held since: nothing of the time away is made up.
        daemon.motion(TWIST)
        viewer.focus()
        wait_for_keys(viewer.process)
        self.assertTrue(viewer.view_after_input().same_as(stopped), "made up for the time away")
        daemon.motion((0,) * 6, 10)
        daemon.wait_drained()
        self.assertTrue(viewer.view_after_input().same_as(stopped))


def stale_socket(path):
    """A socket file that no one listens at, as a daemon that crashed leaves it."""
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.close()


@unittest.skipUnless(WITH_LIBSPNAV, "built without libspnav")
class ComingAndGoing(SpaceMouseTestCase):
    def assertTurnsAQuarter(self, viewer, daemon):
        viewer.key("ctrl+l")
        left = viewer.view_after_input()
        self.assertTrue(self.held_picture(viewer, daemon, TWIST, 125).same_as(left))

    def test_daemon_killed_and_started_again(self):
        daemon = self.daemon()
        viewer = self.launch_with_cap().start()
        daemon.wait_for_client()
        self.assertTurnsAQuarter(viewer, daemon)
        # Killed, its socket stale: the viewer draws at every tick as before.
        daemon.kill()
        self.assertTrue(os.path.exists(self.socket_path))
        self.assertDraws(viewer)
        daemon.start()
        daemon.wait_for_client()
        self.assertTurnsAQuarter(viewer, daemon)
        self.assertEqual(viewer.stderr_text(), "")
        # It ends cleanly: in the sanitized build, with nothing of libspnav's leaked.
        viewer.close()
        self.assertExits(viewer, 0)

    def test_no_socket_or_a_stale_one_then_a_daemon(self):
        for stale in (False, True):
            with self.subTest(stale=stale):
                self.new_socket()
                if stale:
                    stale_socket(self.socket_path)
                viewer = self.launch_with_cap().start()
                self.assertDraws(viewer)
                daemon = self.daemon()
                daemon.wait_for_client()
                self.assertTurnsAQuarter(viewer, daemon)
                self.assertEqual(viewer.stderr_text(), "")


def red_angle(picture):
    """The direction of the red X axis from the view's centre, in degrees clockwise from
    pointing right: the turn about the line of sight, from the front view."""
    ys, xs = numpy.nonzero(numpy.all(picture.array == RED, axis=2))
    height, width = picture.array.shape[:2]
    return math.degrees(math.atan2(ys.mean() - height / 2, xs.mean() - width / 2))


@unittest.skipUnless(WITH_LIBSPNAV and Spacenavd.available(),
                     "needs libspnav, spacenavd and root for a mount namespace")
class RealDaemon(SpaceMouseTestCase):
    """The whole way: a Magellan SpaceMouse on a pseudo-terminal, the real spacenavd reading
    it as a serial device, the real libspnav in the viewer. The daemon times the events
    by its own clock, when it reads them: on a loaded machine the hold it measures is tens
    of milliseconds off, a degree or two of the turn (2.4 measured on 2 busy cores)."""

    # Rolled by a quarter of full deflection beyond the dead zone (and a half that the
    # cap's wavering adds) for a second: 45 degrees clockwise.
    ROLL = (0, 0, 0, 0, 0, 24 + 87)

    def setUp(self):
        super().setUp()
        self.serial = SerialMagellan()
        self.addCleanup(self.serial.close)
        self.spacenavd = Spacenavd(self.directory.name, self.serial, self.server.display)
        self.addCleanup(self.spacenavd.kill)
        self.socket_path = self.spacenavd.socket_path
        self.spacenavd.start()

    def press_first_button(self):
        self.serial.keys(1)
        self.serial.keys(0)
        self.spacenavd.wait_delivered()

    def test_held_roll_turns_as_far_at_60_and_250_readings_a_second_and_stops(self):
        viewer = self.launch_with_cap().start()
        self.spacenavd.wait_for_client(viewer.process.pid)
        angles = []
        for rate in (60, 250):
            viewer.key("ctrl+f")
            viewer.view_after_input()
            self.serial.hold(self.ROLL, rate)
            self.spacenavd.wait_delivered()
            angles.append(red_angle(self.assertStopped(viewer, "went on after release")))
        for angle in angles:
            self.assertAlmostEqual(angle, 45, delta=5, msg=angles)
        self.assertAlmostEqual(*angles, delta=5)
        self.assertEqual(viewer.stderr_text(), "")

    def test_first_button_and_a_daemon_killed_and_started_again(self):
        viewer = self.launch_with_cap().start()
        isometric = viewer.view_after_input()
        self.spacenavd.wait_for_client(viewer.process.pid)
        for restart in (False, True):
            if restart:
                self.spacenavd.kill()
                self.assertDraws(viewer)
                self.spacenavd.start()
                self.spacenavd.wait_for_client(viewer.process.pid)
            viewer.key("ctrl+f")
            viewer.view_after_input()
            self.press_first_button()
            self.assertTrue(viewer.view_after_input().same_as(isometric))
        self.assertEqual(viewer.stderr_text(), "")


@unittest.skipIf(WITH_LIBSPNAV, "built with libspnav")
class WithoutLibspnav(SpaceMouseTestCase):
    def test_starts_as_ever_beside_a_daemon(self):
        self.assertNotIn("libspnav", linked_libraries())
        daemon = self.daemon()
        viewer = self.launch_with_cap().start()
        self.assertDraws(viewer)
        self.assertEqual([c for c in daemon.clients() if c["ready"]], [])
        self.assertEqual(viewer.stderr_text(), "")


if __name__ == "__main__":
    unittest.main()
