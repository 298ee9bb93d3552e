"""The real screen reader, Orca, without a speech server: what it would say is read from
its debug output, as it writes it.

Orca runs on a test's X server and accessibility bus (atspi.Session), with
settings and a home of its own. Every wait is for a line of Orca's own log.
"""

import os
import re
import subprocess
import tempfile
import threading
import time
import tty

from .processes import FAULT_LIMIT, ends_with_test

# What Orca logs once it listens to the accessibility bus: Orca 43, then 46 and later.
READY_LINES = ("Starting ATSPI registry", "Starting Atspi main event loop")
# An utterance, and after it, in some versions, the voice's settings as a dict.
_SPEECH = re.compile(r"SPEECH OUTPUT: '(.*?)'\s*(\{.*\})?$")

# With python3-speechd importable, Orca 43 starts speech-dispatcher, which does not start
# without a desktop session, and Orca then waits for it for good. Without the module it
# runs without speech and still logs all it would say. Orca 51 puts its packages' folder
# before PYTHONPATH (/usr/bin/orca), imports the real module, fails to connect and goes
# on, logging the same.
_NO_SPEECH_SERVER = 'raise ImportError("no speech server in the tests")\n'
# Orca 43 refuses to start while another Orca of the same user runs (`pgrep -u UID -x
# orca`, /usr/bin/orca's otherOrcas()), such as another test's with a bus of its own.
_NO_OTHER_ORCAS = "#!/bin/sh\nexit 1\n"


class Orca:
    """Orca on the X server of env's DISPLAY and the accessibility bus of env's session,
    for the life of a with-block, its debug output collected line by line."""

    def __init__(self, env):
        self.env = env
        self.process = None
        self.lines = []
        self._changed = threading.Condition()
        self._folder = None
        self._reader = None
        self._master = self._slave = None

    def __enter__(self):
        self._folder = tempfile.TemporaryDirectory(prefix="morvella-orca-")
        stubs = os.path.join(self._folder.name, "stubs")
        home = os.path.join(self._folder.name, "home")
        for folder in (stubs, home):
            os.mkdir(folder)
        with open(os.path.join(stubs, "speechd.py"), "w") as file:
            file.write(_NO_SPEECH_SERVER)
        pgrep = os.path.join(stubs, "pgrep")
        with open(pgrep, "w") as file:
            file.write(_NO_OTHER_ORCAS)
        os.chmod(pgrep, 0o755)
        # Orca writes its debug file through a buffer it never flushes: a terminal as the
        # file makes it write each line as it goes.
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)
        env = dict(self.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   GSETTINGS_BACKEND="memory", PYTHONPATH=stubs,
                   PATH=stubs + os.pathsep + self.env.get("PATH", os.defpath))
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["orca", "-u", os.path.join(home, "orca"), "--disable", "braille", "--debug-file",
             os.ttyname(self._slave)],
            env=env, stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT,
            preexec_fn=ends_with_test)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not self.wait_for_line(lambda line: any(ready in line for ready in READY_LINES)):
            self.__exit__()
            raise RuntimeError("Orca did not start: " + self.describe())
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # The reader ends at the terminal's end, once no process holds its other side.
        os.close(self._slave)
        self._reader.join(10)
        os.close(self._master)
        self.output.close()
        self._folder.cleanup()

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:  # EIO: the other side is closed
                chunk = b""
            if not chunk:
                break
            pending += chunk
            *complete, pending = pending.split(b"\n")
            if complete:
                with self._changed:
                    self.lines.extend(line.decode(errors="replace").rstrip("\r")
                                      for line in complete)
                    self._changed.notify_all()
        with self._changed:
            if pending:
                self.lines.append(pending.decode(errors="replace"))
            self._changed.notify_all()

    def mark(self):
        """Where the log is now, for the waits and readings of what comes after."""
        with self._changed:
            return len(self.lines)

    def wait_for_line(self, matches, since=0, timeout=FAULT_LIMIT):
        """The first line after since for which matches(line) holds, waiting for it; None
        if Orca ended, or none came in timeout, a fault's limit."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines[since:]:
                    if matches(line):
                        return line
                since = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    return None
                self._changed.wait(min(left, 0.5))

    def spoken(self, since=0, until=None):
        """What Orca said between two marks, one string an utterance."""
        with self._changed:
            lines = self.lines[since:until]
        return [found.group(1).strip() for found in map(_SPEECH.search, lines) if found]

    def wait_for_speech(self, matches, since=0, timeout=FAULT_LIMIT):
        """The first utterance after since for which matches(utterance) holds, waiting for
        it, and the mark just after it; fails saying what Orca said instead."""
        found = {}

        def said(line):
            utterance = _SPEECH.search(line)
            if utterance and matches(utterance.group(1).strip()):
                found["utterance"] = utterance.group(1).strip()
                return True
            return False
        line = self.wait_for_line(said, since, timeout)
        if line is None:
            raise AssertionError("Orca did not say what was expected; it said: "
                                 f"{self.spoken(since)!r}; " + self.describe())
        with self._changed:
            after = self.lines.index(line, since) + 1
        return found["utterance"], after

    def describe(self):
        """Whether Orca runs, and what it printed, for a failure's message."""
        state = ("runs" if self.process.poll() is None
                 else f"exited with status {self.process.poll()}")
        self.output.seek(0)
        printed = self.output.read().decode(errors="replace")[-2000:]
        return f"Orca {state}; it printed: {printed!r}; its log has {self.mark()} lines"
