"""A capture's arrays: the raw points as the curve carried them, and the
times and values as the PWL and CSV files of the same capture hold them,
equal to the bit."""

import os

import numpy as np
import pytest

from support import run_wavlift, wavlift


def read_pwl(path):
    with open(path, "rb") as f:
        rows = [line.split(b"\t") for line in f.read().split(b"\r\n") if line]
    return np.array([float(t) for t, _ in rows]), np.array([float(v) for _, v in rows])


def read_csv(path):
    with open(path, "rb") as f:
        lines = [line for line in f.read().split(b"\r\n") if line]
    rows = [line.split(b",") for line in lines[1:]]
    return [np.array([float(r[k]) for r in rows]) for k in range(len(rows[0]))]


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


# The simulator's options, the capture's arguments, and the command line's
# for the same waveform. REFA is a stored reference: every run gets the
# same points.
PWL_CASES = [
    pytest.param([], dict(chan="refa"), ["refa", "V(in)"], id="one-byte"),
    pytest.param([], dict(chan="refa", width=2), ["--width", "2", "refa", "V(in)"], id="two-bytes"),
    pytest.param(
        ["--offset", "REFA=0.35"],
        dict(chan="refa", yzero=True),
        ["--yzero", "refa", "V(in)"],
        id="yzero",
    ),
    pytest.param(
        ["--timebase", "REFA=3.3m", "--volts", "REFA=0.07"],
        dict(chan="refa", width=2),
        ["--width", "2", "refa", "V(in)"],
        id="other-steps",
    ),
    pytest.param(["--timebase", "REFA=1n"], dict(chan="refa"), ["refa", "V(in)"], id="tiny-step"),
    pytest.param(
        [],
        dict(chan="refa", start=101, stop=350),
        ["refa", "V(in)", "101", "350"],
        id="a-range",
    ),
    # A step of eight digits over a long record.
    pytest.param(
        ["--record-length", "300000", "--timebase", "REFA=1.234567891m"],
        dict(chan="refa", record_length=300000, baud=19200),
        ["--record-length", "300000", "--baud", "19200", "refa", "V(in)"],
        id="long-record",
    ),
]


@pytest.mark.parametrize("sim_options, kwargs, args", PWL_CASES)
def test_times_and_values_are_the_pwl_files_numbers(simulator, tmp_path, sim_options, kwargs, args):
    sim = simulator(*sim_options)
    cap = wavlift.capture(sim.tty, expr="V(in)", **kwargs)
    path = str(tmp_path / "cli.pwl")
    status, _, err = run_wavlift(["-o", path, sim.tty, *args])
    assert status == 0, err
    times, values = read_pwl(path)
    (w,) = cap.waveforms
    assert same_bits(w.times, times)
    assert same_bits(w.values, values)
    assert w.times.dtype == np.float64 and w.values.dtype == np.float64


def test_several_waveforms_are_the_csv_files_columns(simulator, tmp_path):
    sim = simulator("--offset", "REFB=-0.2")
    cap = wavlift.capture(sim.tty, "refa", "V(a)", also=["refb=V(b)"], width=2, yzero=True)
    path = str(tmp_path / "cli.csv")
    args = ["-o", path, "--also", "REFB=V(b)", "--width", "2", "--yzero", sim.tty, "refa", "V(a)"]
    status, _, err = run_wavlift(args)
    assert status == 0, err
    times, a, b = read_csv(path)
    assert [w.chan for w in cap.waveforms] == ["REFA", "REFB"]
    assert [w.expr for w in cap.waveforms] == ["V(a)", "V(b)"]
    for w, column in zip(cap.waveforms, (a, b)):
        assert same_bits(w.times, times)
        assert same_bits(w.values, column)


@pytest.mark.parametrize("name", ["in-{chan}.pwl", "in.csv"])
def test_a_moving_channels_arrays_are_its_saved_files(simulator, tmp_path, name):
    # CH1 and CH2 acquire anew for every run: the same capture saved.
    sim = simulator()
    cap = wavlift.capture(sim.tty, "ch1", also=["ch2"], sync=True, baud=19200)
    cap.save(str(tmp_path / name))
    if name.endswith(".csv"):
        times, *columns = read_csv(str(tmp_path / name))
        for w, column in zip(cap.waveforms, columns):
            assert same_bits(w.times, times) and same_bits(w.values, column)
    else:
        for w in cap.waveforms:
            times, values = read_pwl(str(tmp_path / name.format(chan=w.chan.lower())))
            assert same_bits(w.times, times) and same_bits(w.values, values)


@pytest.mark.parametrize(
    "width, kwargs, first, last",
    [
        pytest.param(1, {}, 1, 2500, id="one-byte"),
        pytest.param(2, {}, 1, 2500, id="two-bytes"),
        pytest.param(1, dict(start=7, stop=1900), 7, 1900, id="a-range"),
        pytest.param(2, dict(start=2000), 2000, 2500, id="two-bytes-to-the-end"),
    ],
)
def test_the_raw_points_are_the_curves(simulator, tmp_path, width, kwargs, first, last):
    rng = np.random.default_rng(width * 7919 + first)
    stored = rng.integers(0, 256, 2500)
    stored[:4] = [0, 255, 128, 1]
    wave = tmp_path / "refa.txt"
    wave.write_text("\n".join(str(v) for v in stored))
    sim = simulator("--wave", "REFA=file=%s" % wave)
    cap = wavlift.capture(sim.tty, "refa", width=width, **kwargs)
    (w,) = cap.waveforms
    expected = stored[first - 1 : last] * (256 if width == 2 else 1)
    assert w.points.dtype == (np.uint16 if width == 2 else np.uint8)
    assert np.array_equal(w.points, expected)
    assert (cap.start, cap.stop, cap.width) == (first, last, width)
    assert not w.points.flags.writeable, "save() writes the points: they stay as they came"
    with pytest.raises(ValueError):
        w.points.setflags(write=True)


# The times' quick way (one division a point) against the text the file
# holds, read back: steps of few digits and many, powers of ten at and
# beyond what a double holds exactly, negative and zero steps, and records
# long enough that j x XINCR needs more than fifteen digits.
@pytest.mark.parametrize(
    "xincr",
    [
        "4.0E-6",
        "1E-9",
        "2.5E-10",
        "1.0E-3",
        "8.0E-8",
        "1.32E-5",
        "3.33333E-7",
        "1.33333200E-6",
        "-4.0E-6",
        "0",
        "1E-22",
        "1E-23",
        "3E+22",
        "7E+23",
        "123456789012345E-20",
        "12345678901234E-19",
        "7.77777777777E-9",
        "9.87654321E-9",
        "4.5035996273705E-3",
        "98765432109876E-25",
        "4.00000000000000049E-6",
        "9.99999999999999951E-7",
        "1.2345678901234567890123E-5",
        "1.230433313860001555E-6",
        "123456789012345",
        "1E+15",
        "0.000000000000000000000123",
        "5",
        "1.25E+3",
    ],
)
@pytest.mark.parametrize("count", [1, 2500, 1000000])
def test_times_made_quickly_are_the_texts_read_back(xincr, count):
    quick = wavlift._core._read_back_times(xincr, count, False)
    through_text = wavlift._core._read_back_times(xincr, count, True)
    assert same_bits(quick, through_text)


@pytest.mark.parametrize("sync", [False, True], ids=["a-query-each", "one-query"])
def test_the_preamble_is_the_instruments_replies(simulator, sync):
    sim = simulator("--offset", "REFA=0.35", "--timebase", "REFA=3.3m", "--volts", "REFA=0.07")
    cap = wavlift.capture(sim.tty, "refa", yzero=True, sync=sync, baud=19200)
    # The log shows each query of a message on a line of its own, and the
    # reply to them all as one: "4.0E-6;1.5625E-4;...".
    replies, queries = {}, []
    for _, text, _, _ in sim.log():
        if text.startswith('recv "wfmpre:REFA:') or (queries and text.startswith('recv "')):
            queries.append(text[len('recv "') : -1].split(":")[-1])
        elif text.startswith('send "') and queries:
            replies.update(zip(queries, text[len('send "') : -len('\\n"')].split(";")))
            queries = []
    p = cap.waveforms[0].preamble
    names = dict(XINCR="xincr?", YMULT="ymult?", YOFF="yoff?", YZERO="yzero?")
    assert p.text._asdict() == {name: replies[q] for name, q in names.items()}
    assert [getattr(p, name) for name in names] == [float(replies[q]) for q in names.values()]


def test_a_capture_over_the_lan_is_the_lines(simulator):
    # The simulator's raw socket server beside its terminal: the same
    # instrument, reached as a LAN resource.
    sim = simulator("--socket", "0")
    (resource,) = sim.resources
    assert resource.endswith("::SOCKET")
    over_lan = wavlift.capture(resource, "refa", width=2)
    over_line = wavlift.capture(sim.tty, "refa", width=2, baud=19200)
    (a,), (b,) = over_lan.waveforms, over_line.waveforms
    assert a.points.dtype == np.uint16 and np.array_equal(a.points, b.points)
    assert same_bits(a.times, b.times) and same_bits(a.values, b.values)
    assert a.preamble == b.preamble
