"""python3 -m wavlift is the command line itself: the same output, files,
messages and exit status, and its stop signals its own."""

import signal
import subprocess
import sys

import pytest

from support import SCOPESIM_BIN, TTY, python_env, run_wavlift, wait_until, with_tty


def run_module(args, **kwargs):
    done = subprocess.run(
        [sys.executable, "-m", "wavlift", *args],
        capture_output=True,
        env=python_env(),
        stdin=subprocess.DEVNULL,
        timeout=120,
        **kwargs,
    )
    return done.returncode, done.stdout, done.stderr.decode()


@pytest.mark.parametrize(
    "args",
    [
        pytest.param([], id="usage"),
        pytest.param(["--version"], id="version"),
        pytest.param(["--help"], id="help"),
        pytest.param(["1", "ch1"], id="wrong-count"),
        pytest.param(["--buad", "19200", "1", "ch1", "x"], id="unknown-option"),
        pytest.param(["--also", "ch2=x", "-o", "x.usr", TTY, "ch1", "x"], id="outputs-refused"),
        pytest.param(["--baud", "19200", TTY, "refa", "V(in)", "100", "3000"], id="a-run"),
        pytest.param(["--identify", TTY], id="identify"),
    ],
)
def test_the_module_is_the_command_line(simulator, tmp_path, args):
    sim = simulator()
    args = with_tty(args, sim.tty)
    assert run_module(args, cwd=tmp_path) == run_wavlift(args)


def test_the_module_writes_the_command_lines_files(simulator, tmp_path):
    sim = simulator()
    for who, run in (("module", run_module), ("cli", run_wavlift)):
        status, out, err = run(
            [
                "--sync",
                "-o",
                str(tmp_path / (who + "-{chan}.pwl")),
                "--also",
                "refb=V(b)",
                sim.tty,
                "refa",
                "V(a)",
            ]
        )
        assert (status, out, err) == (0, b"", "")
    for chan in ("refa", "refb"):
        mine = (tmp_path / ("module-%s.pwl" % chan)).read_bytes()
        assert mine and mine == (tmp_path / ("cli-%s.pwl" % chan)).read_bytes()


def test_ctrl_c_stops_the_module_as_it_stops_the_command_line(tmp_path):
    # No library that starts threads is loaded on the way, or the stop
    # signals could reach one of those instead of the run.
    check = subprocess.run(
        [sys.executable, "-c", "import sys, wavlift.__main__; sys.exit('numpy' in sys.modules)"],
        env=python_env(),
    )
    assert check.returncode == 0, "python3 -m wavlift imports numpy"
    log = tmp_path / "sim.log"
    sim = subprocess.Popen(
        [SCOPESIM_BIN, "--log", str(log), "--once", "--realtime"], stdout=subprocess.PIPE
    )
    try:
        tty = sim.stdout.readline().decode().strip()
        run = subprocess.Popen(
            [sys.executable, "-m", "wavlift", tty, "ch1", "V(in)"],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=python_env(),
        )
        # In the curve, which takes 21 s at 1200 baud.
        assert wait_until(lambda: log.exists() and ' recv "curve?"' in log.read_text(), 10)
        run.send_signal(signal.SIGINT)
        out, err = run.communicate(timeout=10)
        assert run.returncode == 130
        assert out == b"" and err.decode().startswith("wavlift: interrupted")
        sim.wait(5)
    finally:
        if sim.poll() is None:
            sim.terminate()
            sim.wait()
        sim.stdout.close()
    received = [line for line in log.read_text().splitlines() if ' recv "' in line]
    assert (
        ' recv "curve?"' in received[-2]
        and ' recv "rs232:preset" pc=1200 scope=1200' in received[-1]
    )
