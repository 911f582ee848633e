"""Capture.save(): the command line's outputs, byte for byte, with its
refusals and its commit rules."""

import errno
import os

import pytest

from support import messages, run_wavlift, wavlift

# The capture's arguments, save's, and the command line's options for the
# same files. REFA and REFB are stored references: every run gets the same
# points.
SAVES = [
    pytest.param({}, ("in.usr",), {}, ["-o", "in.usr"], id="usr"),
    pytest.param({}, ("in.pwl",), {}, ["-o", "in.pwl"], id="pwl"),
    pytest.param({}, ("in.csv",), {}, ["-o", "in.csv"], id="csv"),
    pytest.param({}, ("in",), dict(format="PWL"), ["-o", "in", "--format", "PWL"], id="format"),
    pytest.param(
        dict(width=2, yzero=True),
        ("in-{CHAN}.usr",),
        {},
        ["-o", "in-{CHAN}.usr", "--width", "2", "--yzero"],
        id="two-bytes-and-yzero",
    ),
    pytest.param(
        dict(units=True),
        ("in.usr",),
        dict(plot="in.svg"),
        ["-o", "in.usr", "--plot", "in.svg"],
        id="picture",
    ),
    pytest.param(
        dict(also=["refb=V(out)"]),
        ("cap-{chan}.pwl",),
        {},
        ["-o", "cap-{chan}.pwl", "--also", "refb=V(out)"],
        id="a-file-a-waveform",
    ),
    pytest.param(
        dict(also=["refb=V(out)"], units=True),
        ("both.csv",),
        dict(plot="both.svg"),
        ["-o", "both.csv", "--also", "refb=V(out)", "--plot", "both.svg"],
        id="one-file-and-picture",
    ),
]


def files(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}


@pytest.mark.parametrize("kwargs, args, options, cli", SAVES)
def test_save_writes_the_command_lines_bytes(simulator, tmp_path, kwargs, args, options, cli):
    sim = simulator("--offset", "REFA=0.25")
    mine, theirs = tmp_path / "module", tmp_path / "cli"
    mine.mkdir()
    theirs.mkdir()
    cap = wavlift.capture(sim.tty, "refa", "V(in)", sync=True, baud=19200, **kwargs)
    here = os.getcwd()
    try:
        os.chdir(mine)
        cap.save(*args, **options)
        os.chdir(theirs)
        status, _, err = run_wavlift([*cli, "--sync", "--baud=19200", sim.tty, "refa", "V(in)"])
    finally:
        os.chdir(here)
    assert status == 0, err
    made = files(theirs)
    assert made and files(mine) == made


def test_a_name_whose_format_differs_is_told(simulator, tmp_path):
    sim = simulator()
    cap = wavlift.capture(sim.tty, "refa", sync=True, baud=19200)
    with pytest.warns(wavlift.RunWarning) as told:
        cap.save(str(tmp_path / "x.pwl"), format="csv")
    assert [str(w.message) for w in told] == [
        "%s is written as csv (--format), not as its name says" % (tmp_path / "x.pwl")
    ]
    assert (tmp_path / "x.pwl").read_bytes().startswith(b"time,REFA\r\n")


SAVE_REFUSALS = [
    pytest.param(("in.usr",), {}, ["-o", "in.usr"], id="several-into-one-usr"),
    pytest.param(("cap-{chan}.csv",), {}, ["-o", "cap-{chan}.csv"], id="chan-in-a-csv-name"),
    pytest.param(
        ("a.csv",),
        dict(plot="p-{chan}.svg"),
        ["-o", "a.csv", "--plot", "p-{chan}.svg"],
        id="chan-in-picture",
    ),
    pytest.param(
        ("a.csv",), dict(plot="a.png"), ["-o", "a.csv", "--plot", "a.png"], id="picture-not-svg"
    ),
    pytest.param(("a",), dict(format="xls"), ["-o", "a", "--format", "xls"], id="no-such-format"),
    pytest.param(
        ("p.svg",),
        dict(format="csv", plot="./p.svg"),
        ["-o", "p.svg", "--format", "csv", "--plot", "./p.svg"],
        id="one-file-twice",
    ),
]


@pytest.mark.parametrize("args, options, cli", SAVE_REFUSALS)
def test_save_refuses_what_the_command_line_refuses(simulator, tmp_path, args, options, cli):
    sim = simulator()
    cap = wavlift.capture(sim.tty, "refa", "V(a)", also=["refb=V(b)"], sync=True, baud=19200)
    here = os.getcwd()
    try:
        os.chdir(tmp_path)
        with pytest.raises(ValueError) as refused:
            cap.save(*args, **options)
        status, _, err = run_wavlift([*cli, "--also", "refb=V(b)", sim.tty, "refa", "V(a)"])
        assert os.listdir(tmp_path) == [], "nothing was written"
    finally:
        os.chdir(here)
    assert status == 2 and str(refused.value) == messages(err)[-1]


def test_a_failed_save_leaves_every_old_file_as_it_was(simulator, tmp_path):
    sim = simulator()
    cap = wavlift.capture(sim.tty, "refa", also=["refb"], sync=True, baud=19200)
    (tmp_path / "cap-refa.pwl").write_bytes(b"an earlier capture\r\n")
    (tmp_path / "cap-refb.pwl").mkdir()
    with pytest.raises(wavlift.PortError) as failed:
        cap.save(str(tmp_path / "cap-{chan}.pwl"))
    assert failed.value.errno == errno.EISDIR
    assert str(failed.value) == "cannot write %s: Is a directory" % (tmp_path / "cap-refb.pwl")
    assert (tmp_path / "cap-refa.pwl").read_bytes() == b"an earlier capture\r\n"
    assert sorted(os.listdir(tmp_path)) == ["cap-refa.pwl", "cap-refb.pwl"], "no temporary file"


def test_a_folder_that_does_not_exist_is_the_systems_error(simulator, tmp_path):
    sim = simulator()
    cap = wavlift.capture(sim.tty, "refa", sync=True, baud=19200)
    name = str(tmp_path / "no" / "in.usr")
    with pytest.raises(wavlift.PortError) as failed:
        cap.save(name)
    status, _, err = run_wavlift(["-o", name, sim.tty, "refa", "x"])
    assert status == 1 and str(failed.value) == messages(err)[-1]
    assert isinstance(failed.value, FileNotFoundError) or failed.value.errno == errno.ENOENT
