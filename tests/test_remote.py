"""The real binary on a remote X display: under a local sshd's X11 forwarding, through a
link of 100 Mbit/s, shown on the client's Xvfb, as ssh -X and ssh -X -C give it. The
client's X server has no MIT-SHM: one on another machine cannot map the viewer's shared
memory, and Mesa then sends every frame over the link (one on this machine could).

What is asserted is what crossed the link, in frames and bytes, never a time: idle, no
frame and less than one frame's bytes over the timer's ticks; a key's picture, and a
drag's last position, among the first frames after the input, and less than those frames'
bytes before it, not behind a backlog;
Ctrl+Q's end with no backlog shown first. The times are printed for the record
(bench/remote.py compares them with another build)."""

import tempfile
import time
import unittest

from harness import BACKGROUND, GREEN, LINE_WIDTH, RED, Viewer, Xvfb, wait_until
from harness.remote import Link, Sshd, SshViewer
from harness.vnc import VncClient, Xvnc

# Frames of the view as the server gets them: the one the input asks for, and the timer's
# next one, which shows a preset's reset of zoom and pan.
FRAMES_FOR_INPUT = 2
# A frame of the whole view: 1000 x 381 pixels of 4 bytes.
FRAME_BYTES = 1000 * 381 * 4
# What those frames may carry at most: whole frames where the driver cannot send a part of
# one (GLX_MESA_copy_sub_buffer), and a margin, below the 5 MB of backlog of a viewer that
# sends every tick's frame.
INPUT_BYTES = (FRAMES_FOR_INPUT + 0.5) * FRAME_BYTES


def front_view(picture):
    # From the front the red segment lies flat and the green one stands upright.
    if not {RED, GREEN} <= picture.colours():
        return False
    red, green = picture.bounding_box(RED), picture.bounding_box(GREEN)
    return red[3] - red[1] <= LINE_WIDTH + 2 and green[2] - green[0] <= LINE_WIDTH + 2


def top_view(picture):
    # From the top the green segment points at the viewer: none of it shows.
    return GREEN not in picture.colours()


def own_lines(text):
    return [line for line in text.splitlines() if line.startswith("morvella:")]


class SshTestCase(unittest.TestCase):
    """One client X server and sshd for the class, a link for each test."""

    ssh_options = ()

    @classmethod
    def setUpClass(cls):
        cls.server = cls.enterClassContext(Xvfb(options=["-extension", "MIT-SHM"]))
        cls.sshd = cls.enterClassContext(Sshd())

    def setUp(self):
        self.link = self.enterContext(Link(self.sshd.port))

    def launch(self, **options):
        viewer = SshViewer(self.server, self.sshd, self.link.port, self.ssh_options, **options)
        self.addCleanup(viewer.stop)
        return viewer


class OverSsh(SshTestCase):
    """A viewer for each test, from its steady state."""

    def setUp(self):
        super().setUp()
        self.viewer = self.launch().start()
        # Not behind what the start sent.
        self.viewer.settle()

    def record(self, what, seconds, frames):
        print(f"\n{type(self).__name__}: {what} in {seconds:.3f} s, {frames} frames",
              flush=True)

    def where_keys_go(self):
        """The window with the X input focus, as a failure message says it: a key lost, or
        a frame that never came."""
        focus = self.viewer.x.display.get_input_focus().focus
        focus = focus if isinstance(focus, int) else focus.id
        return (f"the X input focus is on {focus:#x} (the viewer's window {self.viewer.window:#x},"
                f" its view {self.viewer.view:#x}), {self.link.carried()} bytes carried")

    def picture_after(self, key, shown):
        """The view once key has had its effect, shown(picture) telling it, and every frame
        the viewer sends for it has arrived: a later picture is compared with this one
        pixel for pixel. The first picture that shows it may not be the last: a preset's
        setters draw before its zoom and pan, and a frame still crossing the link leaves
        the rows below it as the frame before drew them."""
        if self.viewer.draws_until(lambda: self.viewer.key(key),
                                   lambda: shown(self.viewer.grab_view())) is None:
            self.fail(f"{key} did not show; {self.where_keys_go()}; " + self.viewer.fate())
        self.viewer.settle()
        picture = self.viewer.grab_view()
        self.assertTrue(shown(picture), f"{key}'s last frame does not show it")
        return picture

    def test_idle_sends_no_frame(self):
        viewer = self.viewer
        viewer.handled_input()
        before = self.link.carried()
        draws = viewer.frames_over_ticks(ticks=8)
        carried = self.link.carried() - before
        print(f"\n{type(self).__name__}: idle over 8 ticks: {draws} frames, {carried} bytes",
              flush=True)
        self.assertEqual(draws, 0)
        self.assertLess(carried, FRAME_BYTES)

    def test_key_shows_before_any_backlog(self):
        viewer = self.viewer
        for key, shown in (("ctrl+t", top_view), ("ctrl+i", lambda p: not top_view(p))):
            with self.subTest(key=key):
                viewer.handled_input()
                sent, before = time.monotonic(), self.link.down.bytes
                draws = viewer.draws_until(lambda: viewer.key(key),
                                           lambda: shown(viewer.grab_view()))
                if draws is None:
                    self.fail(f"{key} did not show; {self.where_keys_go()}; " + viewer.fate())
                self.record(key, time.monotonic() - sent, draws)
                self.assertLessEqual(draws, FRAMES_FOR_INPUT)
                self.assertLess(self.link.down.bytes - before, INPUT_BYTES)

    def test_drag_shows_its_last_position_not_a_backlog(self):
        viewer = self.viewer
        # Right by 360 pixels from the front view turns a quarter: the left view.
        front = self.picture_after("ctrl+f", front_view)
        left = self.picture_after("ctrl+l", lambda p: not p.same_as(front))
        self.picture_after("ctrl+f", lambda p: p.same_as(front))
        viewer.move_to(300, 190)
        viewer.xdotool("mousedown", 3)
        for x in range(312, 661, 12):
            viewer.move_to(x, 190)
        released, before = time.monotonic(), self.link.down.bytes
        draws = viewer.draws_until(lambda: viewer.xdotool("mouseup", 3),
                                   lambda: viewer.grab_view().same_as(left))
        if draws is None:
            self.fail("the drag did not end in the left view: " + viewer.fate())
        self.record("the drag's last position", time.monotonic() - released, draws)
        self.assertLessEqual(draws, FRAMES_FOR_INPUT)
        self.assertLess(self.link.down.bytes - before, INPUT_BYTES)

    def test_quit_ends_before_any_backlog(self):
        viewer = self.viewer
        self.picture_after("ctrl+t", top_view)
        viewer.handled_input()
        sent = time.monotonic()
        draws = viewer.draws_until(lambda: viewer.key("ctrl+q"), lambda: not viewer.running())
        if draws is None:
            self.fail("Ctrl+Q did not end the viewer: " + viewer.fate())
        self.record("Ctrl+Q's end", time.monotonic() - sent, draws)
        self.assertEqual(viewer.wait(), 0, viewer.stderr_text())
        self.assertLessEqual(draws, 1)


class OverSshCompressed(OverSsh):
    ssh_options = ("-C",)


class FailuresOverSsh(SshTestCase):
    """Ends that nobody on the remote side may see: one line and status 1, no box that
    waits to be closed."""

    def setUp(self):
        super().setUp()
        self.record = tempfile.TemporaryDirectory(prefix="morvella-remote-")
        self.addCleanup(self.record.cleanup)

    def assertEndsSaying(self, viewer, line):
        if not wait_until(lambda: viewer.recorded() is not None):
            self.fail("the viewer did not end: " + viewer.fate())
        status, said = viewer.recorded()
        self.assertEqual(status, 1, said)
        self.assertEqual(len(own_lines(said)), 1, said)
        self.assertTrue(own_lines(said)[0].startswith(line), said)
        self.assertEqual(own_lines(said), said.strip().splitlines()[-1:], said)

    def test_indirect_gl_is_refused_without_a_box(self):
        viewer = self.launch(env={"LIBGL_ALWAYS_INDIRECT": "1"}, record=self.record.name)
        self.assertEndsSaying(viewer, "morvella: no OpenGL context the view can draw with")

    def test_a_lost_connection_ends_with_one_line(self):
        viewer = self.launch(record=self.record.name).start()
        viewer.process.kill()
        viewer.process.wait()
        self.assertEndsSaying(viewer, "morvella: the connection to the X display was lost")
        self.assertNotIn("X11 connection broke", viewer.recorded()[1])


class ThroughVnc(unittest.TestCase):
    """The viewer on TigerVNC's Xvnc, with no window manager, seen and typed at through
    xtigervncviewer on another X server."""

    def test_picture_and_keys_through_the_vnc_client(self):
        vnc = self.enterContext(Xvnc())
        viewer = Viewer(vnc)
        self.addCleanup(viewer.stop)
        viewer.start(focus=False)
        client_server = self.enterContext(Xvfb())
        client = self.enterContext(VncClient(client_server, vnc))

        def shows(predicate):
            return wait_until(lambda: predicate(client.grab()))
        self.assertTrue(shows(lambda p: {BACKGROUND, GREEN} <= p.colours()),
                        "the client did not show the isometric view: " + viewer.fate())
        client.focus()
        client.key("ctrl+t")
        self.assertTrue(shows(lambda p: BACKGROUND in p.colours() and top_view(p)),
                        "Ctrl+T through the client did not show the top view: "
                        + viewer.fate())
        self.assertTrue(viewer.wait_for_view(top_view))
        client.key("ctrl+q")
        self.assertEqual(viewer.wait(), 0, viewer.stderr_text())


class NoWindowManager(unittest.TestCase):
    """A bare X server, as a kiosk's or a bare Xvnc: nobody gives the window the keyboard
    but the viewer itself, and keys typed once its first frame shows reach it. The
    pointer stays where the server put it, in the middle of the screen, off the window."""

    def test_keys_work_from_the_first_frame(self):
        server = self.enterContext(Xvfb())
        viewer = Viewer(server)
        self.addCleanup(viewer.stop)
        viewer.start(focus=False)
        viewer.key("ctrl+t")
        self.assertTrue(viewer.wait_for_view(top_view))


if __name__ == "__main__":
    unittest.main()
