"""Runs any command on a display server of its own, Xvfb or, with --wayland, a headless
Weston:
    python3 -m harness [--wayland] [--env NAME=VALUE]... -- COMMAND [ARGS...]
from tests/ (or with tests/ on PYTHONPATH). The command gets a clean environment: nothing
of the caller's that would change what it draws (scale factors, styles, another display),
only what --env sets."""

import os
import signal
import subprocess
import sys

from .processes import ends_with_test
from .servers import Weston, Xvfb

def main(argv):
    server, extra = Xvfb, {}
    while argv and argv[0] != "--":
        option = argv.pop(0)
        if option == "--wayland":
            server = Weston
        elif option == "--env" and argv:
            name, _, value = argv.pop(0).partition("=")
            extra[name] = value
        else:
            argv = []
    if len(argv) < 2:
        sys.exit("usage: python3 -m harness [--wayland] [--env NAME=VALUE]... -- COMMAND [ARGS...]")
    with server() as server:
        result = subprocess.run(argv[1:], env=server.env(**extra), preexec_fn=ends_with_test)
    if result.returncode < 0:
        os.kill(os.getpid(), -result.returncode)
    sys.exit(result.returncode)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    main(sys.argv[1:])
