"""What the module's tests share: the built programs, the module (from the
build tree, or installed), and scopesim on its pseudo-terminal as the
instrument. conftest.py makes them fixtures.

WAVLIFT_BUILD names the build folder (configured with -DWAVLIFT_PYTHON=ON):
its wavlift and scopesim run, and its python/ folder is imported, unless
WAVLIFT_PYTHON_INSTALLED=1 says to test the module installed into the
interpreter's packages.
"""

import os
import re
import signal
import subprocess
import sys
import sysconfig
import time

BUILD = os.path.abspath(os.environ.get("WAVLIFT_BUILD", "build-py"))
INSTALLED = os.environ.get("WAVLIFT_PYTHON_INSTALLED") == "1"
WAVLIFT_BIN = os.path.join(BUILD, "wavlift")
SCOPESIM_BIN = os.path.join(BUILD, "scopesim", "scopesim")
MODULE_DIR = os.path.join(BUILD, "python")

if not INSTALLED:
    sys.path.insert(0, MODULE_DIR)

import wavlift  # noqa: E402


def setup_problem():
    """Why the tests cannot run as configured, or None: the module imported
    must be the one meant (an installed one must not hide the build tree's,
    nor the other way round), and the programs built."""
    where = os.path.dirname(os.path.dirname(os.path.abspath(wavlift.__file__)))
    expected = sysconfig.get_path("platlib") if INSTALLED else MODULE_DIR
    if os.path.realpath(where) != os.path.realpath(expected):
        return "wavlift imported from %s, not %s" % (where, expected)
    for program in (WAVLIFT_BIN, SCOPESIM_BIN):
        if not os.access(program, os.X_OK):
            return "%s is not built (WAVLIFT_BUILD=%s)" % (program, BUILD)
    return None


def python_env():
    """The environment in which a child python3 imports the same module."""
    env = dict(os.environ)
    if not INSTALLED:
        env["PYTHONPATH"] = MODULE_DIR
    return env


_LOG_LINE = re.compile(r"^(\d+\.\d+) (.*) pc=(\d+) scope=(\d+)$")


class Simulator:
    """scopesim on a pseudo-terminal of its own, logging to a file."""

    def __init__(self, folder, *options):
        self.log_path = os.path.join(str(folder), "sim-%d.log" % id(self))
        self.process = subprocess.Popen(
            [SCOPESIM_BIN, "--log", self.log_path, *options],
            stdout=subprocess.PIPE,
            stdin=subprocess.DEVNULL,
        )
        self.tty = self.process.stdout.readline().decode().strip()
        if not self.tty.startswith("/dev/"):
            self.stop()
            raise RuntimeError("scopesim did not publish its terminal")
        # The LAN's servers, when asked for, publish their names after it.
        self.resources = []
        for _ in range(options.count("--socket") + options.count("--vxi11")):
            self.resources.append(self.process.stdout.readline().decode().strip())

    def log(self):
        """(time, text, pc speed, scope speed) of every line logged."""
        lines = []
        if not os.path.exists(self.log_path):
            return lines
        with open(self.log_path) as f:
            for line in f:
                m = _LOG_LINE.match(line.rstrip("\n"))
                if m:
                    lines.append((float(m[1]), m[2], int(m[3]), int(m[4])))
        return lines

    def commands(self):
        """The texts of the commands it received."""
        return [t[6:-1] for _, t, _, _ in self.log() if t.startswith('recv "')]

    def wait_for_end(self, timeout=10):
        """Whether a --once simulator ended by itself in time."""
        try:
            self.process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            self.stop()
            return False

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(10)
        self.process.stdout.close()


def run_wavlift(args, env=None, timeout=120):
    """The command line: (status, stdout bytes, stderr text)."""
    done = subprocess.run(
        [WAVLIFT_BIN, *args],
        capture_output=True,
        env=env,
        timeout=timeout,
        stdin=subprocess.DEVNULL,
    )
    return done.returncode, done.stdout, done.stderr.decode()


def messages(stderr):
    """The command line's messages, without its "wavlift: " prefix."""
    return [
        line[len("wavlift: ") :] for line in stderr.splitlines() if line.startswith("wavlift: ")
    ]


# The simulator's terminal, in the tests' tables of words.
TTY = object()


def with_tty(args, tty):
    return [tty if a is TTY else a for a in args]


def wait_until(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True
