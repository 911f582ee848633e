"""What a script's world must not change in a run: its locale, names that
are no UTF-8 or hold a NUL, what it printed before a save to standard
output, a run started from a progress callback, and its failures as the
system's errors, also across processes."""

import copy
import errno
import os
import pickle
import shutil
import signal
import subprocess
import sys

import pytest

from support import messages, python_env, run_wavlift, wavlift


def child(code, *args, env=None):
    """A script of its own: (status, stdout bytes, stderr text)."""
    done = subprocess.run(
        [sys.executable, "-c", code, *args],
        capture_output=True,
        env=env or python_env(),
        timeout=60,
        stdin=subprocess.DEVNULL,
    )
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


LOCALE_RUN = """
import locale, sys, wavlift
locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
assert locale.localeconv()["decimal_point"] == ","
cap = wavlift.capture(sys.argv[1], "refa", units=True)
print(repr(tuple(cap["refa"].preamble[:3])))
cap.save(sys.argv[2], plot=sys.argv[3])
"""


def test_the_scripts_locale_changes_no_number(simulator, tmp_path):
    # A locale whose decimals have a comma, made for this test alone.
    source = "/usr/share/i18n/locales/de_DE"
    if not (shutil.which("localedef") and os.path.exists(source)):
        pytest.skip("localedef or the locales' sources (package locales) missing")
    where = tmp_path / "locales"
    where.mkdir()
    made = subprocess.run(
        ["localedef", "-i", "de_DE", "-f", "UTF-8", str(where / "de_DE.UTF-8")],
        capture_output=True,
    )
    assert made.returncode in (0, 1), made.stderr  # 1: warnings only
    sim = simulator()
    status, out, err = child(
        LOCALE_RUN,
        sim.tty,
        str(tmp_path / "de.pwl"),
        str(tmp_path / "de.svg"),
        env=dict(python_env(), LOCPATH=str(where)),
    )
    assert status == 0, err
    cap = wavlift.capture(sim.tty, "refa", units=True)
    assert out.decode().strip() == repr(tuple(cap["refa"].preamble[:3]))
    status, _, err = run_wavlift(
        ["-o", str(tmp_path / "c.pwl"), "--plot", str(tmp_path / "c.svg"), sim.tty, "refa", "REFA"]
    )
    assert status == 0, err
    for kind in ("pwl", "svg"):
        assert (tmp_path / ("de." + kind)).read_bytes() == (tmp_path / ("c." + kind)).read_bytes()


NUL_WORDS = [
    pytest.param(lambda tty, at: wavlift.capture(tty + "\0x", "refa"), id="port"),
    pytest.param(lambda tty, at: wavlift.capture(tty, "refa", "V(in)\0x"), id="expression"),
    pytest.param(lambda tty, at: wavlift.capture(tty, "refa", also=["refb=V(b)\0"]), id="also"),
    pytest.param(lambda tty, at: wavlift.identify(tty + "\0x"), id="identify"),
]


@pytest.mark.parametrize("call", NUL_WORDS)
def test_a_word_with_a_nul_is_refused_before_the_port(simulator, tmp_path, call):
    sim = simulator()
    with pytest.raises(ValueError, match="embedded null byte"):
        call(sim.tty, tmp_path)
    assert sim.commands() == []


def test_a_save_name_with_a_nul_makes_no_file(simulator, tmp_path):
    sim = simulator()
    cap = wavlift.capture(sim.tty, "refa")
    with pytest.raises(ValueError, match="embedded null byte"):
        cap.save(str(tmp_path / "in\0.pwl"))
    assert os.listdir(tmp_path) == []


def test_a_name_that_is_no_utf8_is_the_files(simulator, tmp_path):
    sim = simulator()
    cap = wavlift.capture(sim.tty, "refa", "V(in)")
    named = os.fsencode(str(tmp_path)) + b"/\xff.pwl"
    cap.save(named)
    status, _, err = run_wavlift(["-o", str(tmp_path / "cli.pwl"), sim.tty, "refa", "V(in)"])
    assert status == 0, err
    with open(named, "rb") as f:
        assert f.read() == (tmp_path / "cli.pwl").read_bytes()
    # The same name as a str, as os.fsdecode gives it, and a failure that
    # names it: the command line's message, nothing written.
    with pytest.raises(wavlift.PortError) as failed:
        cap.save(os.fsdecode(os.fsencode(str(tmp_path)) + b"/\xfe/in.pwl"))
    assert os.fsencode(str(failed.value)).endswith(b"/\xfe/in.pwl: No such file or directory")
    done = subprocess.run(
        [sys.executable, "-m", "wavlift", "-o", b"\xff.usr", "/nonexistent/tty", "ch1", "x"],
        capture_output=True,
        env=python_env(),
        cwd=tmp_path,
        timeout=60,
    )
    status, _, err = run_wavlift(["/nonexistent/tty", "ch1", "x"])
    assert done.returncode == status == 1
    assert messages(done.stderr.decode()) == messages(err)


SAVE_TO_STDOUT = """
import sys, wavlift
cap = wavlift.capture(sys.argv[1], "refa")
print("# measured on the bench")
cap.save("-", format="csv")
"""


def test_a_save_to_standard_output_comes_after_what_the_script_printed(simulator):
    sim = simulator()
    env = python_env()
    env.pop("PYTHONUNBUFFERED", None)  # stdout buffered, as into a pipe
    status, out, err = child(SAVE_TO_STDOUT, sim.tty, env=env)
    assert status == 0, err
    assert out.startswith(b"# measured on the bench\n") and out.count(b"\r\n") > 2500


def test_a_run_from_a_progress_callback_is_refused_and_the_outer_run_undone(simulator):
    sim = simulator()
    first = wavlift.capture(sim.tty, "refa")
    calls = []

    def progress(done, total, chan):
        calls.append(done)
        first.save(os.devnull)

    with pytest.raises(RuntimeError, match="inside a progress callback"):
        wavlift.capture(sim.tty, "refa", baud=19200, progress=progress)
    assert len(calls) == 1, "the refusal stopped the run at once"
    assert sim.commands()[-1] == "rs232:preset"
    # The script's SIGALRM stays its own, and the next run is stopped by
    # its callback as ever.
    assert signal.SIGALRM not in signal.pthread_sigmask(signal.SIG_BLOCK, [])
    cap = wavlift.capture(sim.tty, "refa", baud=19200)
    assert len(cap["refa"].points) == 2500


FAILED_PORTS = [
    pytest.param("/nonexistent/tty", errno.ENOENT, id="no-such-device"),
    pytest.param(os.devnull, None, id="not-a-terminal"),
]


@pytest.mark.parametrize("port, code", FAILED_PORTS)
def test_a_port_that_fails_is_a_system_error_also_across_processes(port, code):
    with pytest.raises(wavlift.PortError) as failed:
        wavlift.capture(port, "ch1")
    e = failed.value
    assert isinstance(e, OSError) and e.errno == code
    status, _, err = run_wavlift([port, "ch1", "CH1"])
    assert status == 1 and str(e) == messages(err)[-1]
    for again in (pickle.loads(pickle.dumps(e)), copy.copy(e)):
        assert type(again) is wavlift.PortError
        assert (str(again), again.errno, again.strerror) == (str(e), e.errno, e.strerror)


def test_the_command_line_inside_a_script_gives_its_signals_back(tmp_path):
    before = signal.pthread_sigmask(signal.SIG_BLOCK, [])
    handler = signal.getsignal(signal.SIGINT)
    assert wavlift._core.main([b"wavlift", b"/nonexistent/tty", b"ch1", b"x"]) == 1
    assert signal.pthread_sigmask(signal.SIG_BLOCK, []) == before
    assert signal.getsignal(signal.SIGINT) is handler
