"""A seeded storm of real input on the real binary: XTEST presses, moves, wheel turns,
shortcuts, resizes and the about box. Set MORVELLA_STORM_SEED to repeat a run."""

import os
import random
import time
import unittest

from harness import SCREEN, WINDOW_SIZE, ViewerTestCase, wait_until

EVENTS = 3000
CHAIN = 60  # xdotool commands per invocation
TIME_LIMIT = 60.0


class Storm(ViewerTestCase):
    def setUp(self):
        self.seed = int(os.environ.get("MORVELLA_STORM_SEED") or random.randrange(2**32))
        self.random = random.Random(self.seed)
        print(f"storm seed {self.seed} (repeat with MORVELLA_STORM_SEED={self.seed})")

    def random_command(self, viewer, held):
        rnd = self.random
        roll = rnd.randrange(100)
        if roll < 45:
            if rnd.randrange(5) == 0:  # anywhere on the screen, outside the view too
                return ["mousemove", rnd.randrange(SCREEN[0]), rnd.randrange(SCREEN[1])]
            return ["mousemove", "--window", viewer.window, rnd.randrange(WINDOW_SIZE[0]),
                    rnd.randrange(20, WINDOW_SIZE[1])]
        if roll < 70:
            button = rnd.choice((1, 2, 3))
            held ^= {button}
            return ["mouseup" if button not in held else "mousedown", button]
        if roll < 85:
            return ["click", "--repeat", rnd.randrange(1, 30), "--delay", 0, rnd.choice((4, 5))]
        if roll < 95:
            return ["key", "--delay", 0, "ctrl+" + rnd.choice("felrtbi")]
        small = rnd.randrange(2) == 0
        return ["windowsize", viewer.window, rnd.randrange(120, 1600),
                rnd.randrange(1, 30) if small else rnd.randrange(30, 1000)]

    def release(self, viewer, held):
        for button in held:
            viewer.xdotool("mouseup", button)
        held.clear()

    def open_and_close_about_box(self, viewer, held):
        self.release(viewer, held)
        viewer.resize(*WINDOW_SIZE)
        left, top, _, _ = viewer.window_rect()
        viewer.click_at(left + 91, top + 9)
        menu = wait_until(viewer.popups)
        self.assertTrue(menu, f"the ? menu did not open; seed {self.seed}")
        mx, my, mw, mh = viewer.x.geometry(menu[0])
        viewer.click_at(mx + mw // 2, my + mh // 2)
        box = viewer.find_window(title="^About Morvella$")
        self.assertIsNotNone(box, f"no about box; seed {self.seed}")
        viewer.x.close_window(box)
        self.assertTrue(wait_until(lambda: viewer.find_window("^About Morvella$", 0.1) is None))
        viewer.focus()

    def test_storm_then_still_answers_and_quits(self):
        viewer = self.launch().start()
        viewer.key("ctrl+f")
        front = viewer.view_after_input()
        held = set()
        started = time.monotonic()
        sent = 0
        while sent < EVENTS and time.monotonic() - started < TIME_LIMIT:
            if sent % (10 * CHAIN) == 5 * CHAIN:
                self.open_and_close_about_box(viewer, held)
            chain = []
            for _ in range(CHAIN):
                chain += self.random_command(viewer, held)
            viewer.xdotool(*chain)
            sent += CHAIN
            self.assertIsNone(viewer.process.poll(),
                              f"the viewer ended during the storm; seed {self.seed}\n"
                              + viewer.stderr_text())
        self.release(viewer, held)
        self.assertGreaterEqual(sent, 1000, f"only {sent} events in the time; seed {self.seed}")

        viewer.resize(*WINDOW_SIZE)
        viewer.focus()
        viewer.key("ctrl+f")
        self.assertTrue(viewer.view_after_input().same_as(front),
                        f"the front view looks different after the storm; seed {self.seed}")
        viewer.key("ctrl+q")
        self.assertExits(viewer, 0)


if __name__ == "__main__":
    unittest.main()
