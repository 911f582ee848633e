"""A capture's arguments are the command line's: what it refuses is a
ValueError with its message before the port is touched, and what it
corrects is a CorrectionWarning with its note."""

import errno
import os
import warnings

import pytest

from support import TTY, messages, run_wavlift, wavlift, with_tty

# The capture's arguments, and the command line's for the same run.
REFUSALS = [
    pytest.param(dict(baud=1234), ["--baud", "1234", TTY, "ch1", "x"], id="baud"),
    pytest.param(dict(width=3), ["--width", "3", TTY, "ch1", "x"], id="width"),
    pytest.param(dict(record_length=0), ["--record-length", "0", TTY, "ch1", "x"], id="record"),
    pytest.param(
        dict(record_length="lots"), ["--record-length", "lots", TTY, "ch1", "x"], id="record-word"
    ),
    pytest.param(dict(also=["ch9"]), ["--also", "ch9", TTY, "ch1", "x"], id="unknown-also"),
    pytest.param(dict(also=["ch2="]), ["--also", "ch2=", TTY, "ch1", "x"], id="empty-also"),
    pytest.param(
        dict(chan="ch2", also=["CH2"]), ["--also", "CH2=V(b)", TTY, "ch2", "x"], id="channel-twice"
    ),
    pytest.param(
        dict(expr="V(%s)" % ("n" * 40)), [TTY, "ch1", "V(%s)" % ("n" * 40)], id="long-expr"
    ),
    pytest.param(dict(expr="a\tb"), [TTY, "ch1", "a\tb"], id="control-in-expr"),
    pytest.param(dict(port="tcp://127.0.0.1:9"), ["tcp://127.0.0.1:9", "ch1", "x"], id="raw-tcp"),
    pytest.param(dict(port="rfc2217://lab-pi"), ["rfc2217://lab-pi", "ch1", "x"], id="no-tcp-port"),
    pytest.param(
        dict(port="TCPIP::127.0.0.1::INSTR", baud=9600),
        ["--baud", "9600", "TCPIP::127.0.0.1::INSTR", "ch1", "x"],
        id="lan-speed",
    ),
]


@pytest.mark.parametrize("kwargs, args", REFUSALS)
def test_refusals_are_the_command_lines_and_touch_no_port(simulator, kwargs, args):
    sim = simulator()
    kwargs = dict(dict(port=sim.tty, chan="ch1", expr="x"), **kwargs)
    with pytest.raises(ValueError) as refused:
        wavlift.capture(**kwargs)
    status, out, err = run_wavlift(with_tty(args, sim.tty))
    assert status == 2 and out == b""
    assert str(refused.value) == messages(err)[-1]
    assert sim.commands() == [], "nothing was sent"


# Corrections are told before the port opens; a port that does not exist
# then ends both runs, so that the notes and the failure can be compared.
NO_PORT = "/nonexistent/tty"
CORRECTIONS = [
    pytest.param(dict(start=3000), [NO_PORT, "ch1", "x", "3000"], id="start-beyond"),
    pytest.param(dict(start="1e3"), [NO_PORT, "ch1", "x", "1e3"], id="start-read-in-part"),
    pytest.param(dict(start=2400, stop=100), [NO_PORT, "ch1", "x", "2400", "100"], id="reversed"),
    pytest.param(
        dict(record_length=5000, stop=6000),
        ["--record-length", "5000", NO_PORT, "ch1", "x", "1", "6000"],
        id="stop-beyond-record",
    ),
    pytest.param(dict(chan="ch3", expr=None), [NO_PORT, "ch3", "CH1"], id="no-such-channel"),
    pytest.param(dict(port="7"), ["7", "ch1", "x"], id="port-number-out-of-range"),
    pytest.param(dict(port="1x"), ["1x", "ch1", "x"], id="port-number-read-in-part"),
]


@pytest.mark.parametrize("kwargs, args", CORRECTIONS)
def test_corrections_are_the_command_lines_notes(monkeypatch, kwargs, args):
    monkeypatch.setenv("WAVLIFT_COM1", NO_PORT)
    kwargs = dict(dict(port=NO_PORT, chan="ch1", expr="x"), **kwargs)
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        with pytest.raises(wavlift.PortError) as failed:
            wavlift.capture(**kwargs)
    status, _, err = run_wavlift(args, env=dict(os.environ))
    said = messages(err)
    assert status == 1
    assert [str(w.message) for w in told] == said[:-1] and said[:-1]
    assert all(w.category is wavlift.CorrectionWarning for w in told)
    assert str(failed.value) == said[-1]
    assert isinstance(failed.value, OSError) and failed.value.errno == errno.ENOENT


def test_a_corrected_run_fetches_what_the_note_says(simulator):
    sim = simulator()
    with pytest.warns(wavlift.CorrectionWarning, match="stop 3000 is outside 1 to 2500"):
        cap = wavlift.capture(sim.tty, "refa", start=2400, stop=3000)
    assert (cap.start, cap.stop, len(cap.waveforms[0].points)) == (2400, 2500, 101)
    assert cap.notes == ["stop 3000 is outside 1 to 2500; using 2500"]


def test_a_correction_made_an_error_stops_the_run_before_the_port(simulator):
    sim = simulator()
    with warnings.catch_warnings():
        warnings.simplefilter("error", wavlift.CorrectionWarning)
        with pytest.raises(wavlift.CorrectionWarning):
            wavlift.capture(sim.tty, "ch3")
    assert sim.commands() == []


@pytest.mark.parametrize(
    "also, expected",
    [
        pytest.param(["ch2"], [("CH1", "V(in)"), ("CH2", "CH2")], id="a-channel-alone"),
        pytest.param("math1=V(m)", [("CH1", "V(in)"), ("MATH1", "V(m)")], id="one-string"),
        pytest.param(
            ["refa=a=b", "REFB"],
            [("CH1", "V(in)"), ("REFA", "a=b"), ("REFB", "REFB")],
            id="several",
        ),
    ],
)
def test_also_takes_a_channel_or_a_channel_and_its_expression(simulator, also, expected):
    sim = simulator()
    cap = wavlift.capture(sim.tty, "ch1", "V(in)", also=also, sync=True, baud=19200)
    assert [(w.chan, w.expr) for w in cap.waveforms] == expected
