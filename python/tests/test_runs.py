"""Runs from a script: failures as the command line's messages, Ctrl-C and
a progress callback that raises stopping the run with the instrument undone
and preset, the script's own signals left to it, two runs in two threads,
the units, *IDN?, and what a run says."""

import signal
import sys
import threading
import time
import warnings

import numpy as np
import pytest

from support import messages, run_wavlift, wait_until, wavlift


def named(text, tty):
    return text.replace(tty, "TTY")


# The simulator's fault, and what a script gets for it.
FAILURES = [
    pytest.param(["--fault", "curve-stall=100"], wavlift.Error, None, id="curve-stalls"),
    pytest.param(["--fault", "no-number"], wavlift.Error, None, id="preamble-no-number"),
    pytest.param(["--fault", "extra-bytes"], wavlift.Error, None, id="bytes-after-the-curve"),
    pytest.param(["--fault", "line-drop=100"], wavlift.PortError, None, id="line-drops"),
]


@pytest.mark.parametrize("fault, raised, code", FAILURES)
def test_failures_are_the_command_lines_and_preset_the_instrument(simulator, fault, raised, code):
    sim = simulator("--once", *fault)
    with pytest.raises(wavlift.Error) as failed:
        wavlift.capture(sim.tty, "ch1", "V(in)", baud=19200)
    assert type(failed.value) is raised
    assert isinstance(failed.value, OSError) == (raised is wavlift.PortError)
    assert getattr(failed.value, "errno", None) == code
    other = simulator("--once", *fault)
    status, out, err = run_wavlift(["--baud", "19200", other.tty, "ch1", "V(in)"])
    assert status == 1 and out == b""
    assert named(str(failed.value), sim.tty) == named(messages(err)[-1], other.tty)
    if raised is not wavlift.PortError:
        assert sim.wait_for_end(5), "the run ended with its closing preset"
        assert sim.commands()[-1] == "rs232:preset"


def interrupt_after(seconds):
    timer = threading.Timer(
        seconds, lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
    )
    timer.start()
    return timer


class Stopper:
    """A progress callback that stops the run once some points have come:
    by Ctrl-C a little later, or by raising."""

    def __init__(self, how):
        self.how = how
        self.signalled = None
        self.timer = None

    def __call__(self, done, total, chan):
        if done < 100 or self.signalled:
            return
        self.signalled = time.monotonic()
        if self.how == "raise":
            raise RuntimeError("enough points")
        self.timer = interrupt_after(0.1)


STOPS = [
    pytest.param("sigint-in-the-set-up", KeyboardInterrupt, id="ctrl-c-in-the-set-up"),
    pytest.param("sigint", KeyboardInterrupt, id="ctrl-c-mid-curve"),
    pytest.param("raise", RuntimeError, id="progress-raises-mid-curve"),
]


@pytest.mark.parametrize("how, raised", STOPS)
def test_a_stop_undoes_and_presets_the_instrument_then_goes_on(simulator, how, raised):
    # Two waveforms of two bytes a point at 1200 baud: a curve takes 42 s,
    # and the run has the acquisition and the width to undo.
    sim = simulator("--once", "--realtime")
    stopper = Stopper(how)
    timer = interrupt_after(0.9) if how == "sigint-in-the-set-up" else None
    started = time.monotonic()
    with pytest.raises(raised):
        wavlift.capture(sim.tty, "ch1", also=["ch2"], width=2, progress=stopper)
    ended = time.monotonic()
    for t in (timer, stopper.timer):
        if t:
            t.join()
    assert sim.wait_for_end(5), "the closing preset came"
    commands = sim.commands()
    if how == "sigint-in-the-set-up":
        assert "curve?" not in commands and ended - started < 3
    else:
        assert commands.count("curve?") == 1 and ended - stopper.signalled < 3
        # The undo, one message: "acq:state 1;:dat:wid 1".
        assert commands[-3:-1] == ["acq:state 1", ":dat:wid 1"]
    assert commands[-1] == "rs232:preset"
    assert sim.log()[-1][1:] == ("run ended", 9600, 9600)


def test_the_scripts_own_alarm_goes_on_around_runs(simulator):
    sim = simulator()
    fired = []
    before = signal.signal(signal.SIGALRM, lambda *_: fired.append(time.monotonic()))
    try:
        # The set-up's pauses take a second: the timer fires during the run.
        signal.setitimer(signal.ITIMER_REAL, 0.4)
        started = time.monotonic()
        wavlift.capture(sim.tty, "refa")
        ended = time.monotonic()
        assert len(fired) == 1 and started < fired[0] < ended
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        assert wait_until(lambda: len(fired) == 2, 5), "SIGALRM still reaches the script"
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, before)


def stored_wave(tmp_path, name, seed):
    values = np.random.default_rng(seed).integers(0, 256, 2500)
    path = tmp_path / name
    path.write_text("\n".join(map(str, values)))
    return path, values


def test_two_threads_capture_from_two_ports_at_once(simulator, tmp_path):
    sims, expected = [], []
    for k in range(2):
        path, values = stored_wave(tmp_path, "w%d.txt" % k, k)
        sims.append(simulator("--realtime", "--wave", "REFA=file=%s" % path))
        expected.append(values)
    heard = [[], []]
    results = [None, None]

    def run(k):
        results[k] = wavlift.capture(
            sims[k].tty,
            "refa",
            baud=19200,
            sync=True,
            progress=lambda done, total, chan: heard[k].append(time.monotonic()),
        )

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(2):
        assert np.array_equal(results[k].waveforms[0].points, expected[k])
    # The GIL let go while the lines work: the curves crossed together.
    assert heard[0][0] < heard[1][-1] and heard[1][0] < heard[0][-1]


def test_a_stop_in_one_thread_leaves_the_other_run(simulator):
    sims = [simulator("--once", "--realtime") for _ in range(2)]
    outcome = [None, None]

    def run(k, progress):
        try:
            outcome[k] = wavlift.capture(
                sims[k].tty, "refa", baud=9600, sync=True, progress=progress
            )
        except RuntimeError as e:
            outcome[k] = e

    threads = [
        threading.Thread(target=run, args=(0, Stopper("raise"))),
        threading.Thread(target=run, args=(1, None)),
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert isinstance(outcome[0], RuntimeError)
    assert isinstance(outcome[1], wavlift.Capture) and len(outcome[1].waveforms[0].points) == 2500
    for sim in sims:
        assert sim.wait_for_end(5) and sim.commands()[-1] == "rs232:preset"


def test_progress_tells_each_waveform_to_its_last_point(simulator):
    sim = simulator()
    calls = []
    wavlift.capture(sim.tty, "refa", also=["refb"], progress=lambda *a: calls.append(a))
    assert calls[0] == (0, 5000, "REFA")
    assert (2500, 5000, "REFA") in calls and calls[-1] == (5000, 5000, "REFB")
    done = [d for d, _, _ in calls]
    assert done == sorted(done)


@pytest.mark.parametrize(
    "sim_options, units, expected, note",
    [
        pytest.param([], False, None, None, id="not-asked"),
        pytest.param([], True, ("s", "V"), None, id="asked"),
        pytest.param(
            ["--fault", "no-units"], True, ("", ""), "holds no units", id="a-model-without-units"
        ),
    ],
)
def test_units_as_a_picture_asks_them(simulator, sim_options, units, expected, note):
    sim = simulator(*sim_options)
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        cap = wavlift.capture(sim.tty, "ch1", sync=True, units=units)
    assert cap.waveforms[0].units == expected
    said = [str(w.message) for w in told if w.category is wavlift.RunWarning]
    assert (note is None and said == []) or (len(said) == 1 and note in said[0])
    assert cap.notes == said
    asked = [c for c in sim.commands() if "unit?" in c]
    assert bool(asked) == units


def test_a_stopped_run_hands_on_what_it_said_with_the_exception(simulator):
    sim = simulator("--fault", "no-units")

    def progress(done, total, chan):
        if done >= 100:
            raise RuntimeError("enough points")

    with pytest.raises(RuntimeError, match="enough points") as stopped:
        wavlift.capture(sim.tty, "ch1", units=True, progress=progress)
    notes = getattr(stopped.value, "__notes__", [])
    if sys.version_info >= (3, 11):
        assert len(notes) == 1 and "does not tell units" in notes[0], notes
    assert sim.commands()[-1] == "rs232:preset"


def test_a_short_record_is_the_whole_record_and_says_so(simulator):
    sim = simulator("--fault", "curve-short=500")
    with pytest.warns(wavlift.RunWarning) as told:
        cap = wavlift.capture(sim.tty, "refa")
    assert [str(w.message) for w in told] == [
        "the instrument sent 500 of the 2500 points asked for"
    ]
    assert len(cap.waveforms[0].points) == len(cap.waveforms[0].values) == 500
    assert cap.notes == [str(told[0].message)]


def test_identify_says_what_the_command_line_prints(simulator):
    sim = simulator()
    status, out, err = run_wavlift(["--identify", sim.tty])
    assert status == 0, err
    assert wavlift.identify(sim.tty) + "\n" == out.decode()
    cap = wavlift.capture(sim.tty, "refa", identify=True, sync=True)
    assert cap.instrument + "\n" == out.decode()


@pytest.mark.parametrize("port", ["rfc2217://lab-pi", ""], ids=["no-tcp-port", "empty"])
def test_identify_refuses_what_the_command_line_refuses(port):
    with pytest.raises(ValueError) as refused:
        wavlift.identify(port)
    status, _, err = run_wavlift(["--identify", port])
    assert status == 2 and str(refused.value) == messages(err)[-1]
