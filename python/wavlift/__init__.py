"""Waveforms from a Tektronix digitizing oscilloscope, straight into a script.

    import wavlift
    cap = wavlift.capture("/dev/ttyUSB0", "ch1", also=["ch2"], baud=19200, sync=True)
    for w in cap.waveforms:
        print(w.chan, w.times[-1], w.values.max())
    cap.save("cap-{chan}.pwl")

This is the wavlift program, not another one: a capture's arguments become
the command line's words, read, checked and corrected as the command line
reads them; the run is the command line's run, with the same set-up, the
same checks of every reply, and the undo and the closing preset on every way
out (Ctrl-C, KeyboardInterrupt here, included); save() writes the files the
command line writes, byte for byte, under the same rules.

Refused arguments raise ValueError with the command line's message, before
the port is touched; corrected ones are told as CorrectionWarning. A run that
fails raises Error (PortError, an OSError, where the system failed).
"""

import errno as _errno
import os as _os
import sys as _sys
import warnings as _warnings
from collections import namedtuple as _namedtuple

from . import _core

__all__ = [
    "CHANNELS",
    "Capture",
    "CorrectionWarning",
    "Error",
    "PortError",
    "Preamble",
    "RunWarning",
    "Units",
    "Waveform",
    "capture",
    "identify",
]

__version__ = _core.VERSION

#: The waveforms the instruments hold, as the commands name them.
CHANNELS = _core.CHANNELS


class RunWarning(UserWarning):
    """What a run says that is no failure, as the command line says it on
    standard error: an instrument found at another speed, a record shorter
    than asked for, units the instrument does not tell."""


class CorrectionWarning(RunWarning):
    """An argument corrected as the command line corrects it: a start
    beyond the record, a channel that does not exist, a port number out of
    range. Told before the port is touched; turn it into an error with
    warnings.simplefilter("error", wavlift.CorrectionWarning)."""


class Error(Exception):
    """A run (or a save) that failed. str() is the command line's message;
    notes holds what the run said before it failed."""

    def __init__(self, message, notes=()):
        super().__init__(message)
        self.notes = list(notes)

    def __str__(self):
        return self.args[0] if self.args else ""


class PortError(Error, OSError):
    """A failure of the system rather than of the instrument: a port that
    does not open or is held, a server that cannot be reached, a line that
    dropped, an output that cannot be written. errno is the system's error
    number when the message ends in its description (ENOENT for
    "cannot open /dev/ttyS1: No such file or directory"), else None."""

    def __init__(self, message, notes=(), errno=None):
        Error.__init__(self, message, notes)
        self.errno = errno
        self.strerror = _os.strerror(errno) if errno is not None else None

    def __reduce__(self):
        # OSError's own would build it again from args alone.
        return (type(self), (str(self), self.notes, self.errno))


# The system's error descriptions, longest first: the longest that a message
# holds is its error.
_ERROR_TEXTS = sorted(
    ((_os.strerror(code), code) for code in _errno.errorcode), key=lambda t: -len(t[0])
)


def _errno_of(message):
    for text, code in _ERROR_TEXTS:
        tail = ": " + text
        if message.endswith(tail) or tail + " (" in message or tail + ";" in message:
            return code
    return None


def _failure(raised):
    """The exception for a core failure: _core.RunError(message, notes)."""
    message, notes = raised.args
    system = (
        message.startswith("cannot ")
        or message.endswith(" is in use by another program")
        or message.endswith(" is not a terminal")
        or " dropped " in message
        or message.endswith("closed the connection")
        or "line was hung up" in message
    )
    if system:
        return PortError(message, notes, _errno_of(message))
    return Error(message, notes)


Units = _namedtuple("Units", "x y")
Units.__doc__ = """A waveform's units as the instrument names them: x for the times
("s"), y for the values ("V"); "" for one it does not tell."""

_PreambleText = _namedtuple("PreambleText", "XINCR YMULT YOFF YZERO")


class Preamble(_namedtuple("Preamble", "XINCR YMULT YOFF YZERO text")):
    """The waveform's scaling as the instrument sent it: each value as a
    float, and in text the reply as it came ("4.0E-6"). YZERO is None
    unless the run asked for it (yzero=True)."""

    __slots__ = ()


class Waveform:
    """One waveform of a capture.

    chan    the channel ("CH1")
    expr    the expression its files are written for
    points  the raw points: numpy uint8 for one byte a point, uint16 for two
            (read-only: save() writes them)
    times   numpy float64: each point's time, the number its PWL or CSV
            file holds, read back as a double
    values  numpy float64: each point's value, likewise
    preamble  the Preamble
    units   Units when the run asked for them (units=True), else None
    """

    __slots__ = ("chan", "expr", "points", "times", "values", "preamble", "units")

    def __init__(self, wave):
        self.chan = wave["chan"]
        self.expr = wave["expr"]
        self.points = wave["points"]
        self.times = wave["times"]
        self.values = wave["values"]
        numbers, text = wave["preamble"]["numbers"], wave["preamble"]["text"]
        names = _PreambleText._fields
        self.preamble = Preamble(
            *(numbers[n] for n in names), _PreambleText(*(text[n] for n in names))
        )
        self.units = Units(*wave["units"]) if wave["units"] is not None else None

    def __repr__(self):
        return "<wavlift.Waveform %s %r: %d points>" % (self.chan, self.expr, len(self.points))


class Capture:
    """What a run fetched.

    waveforms      the Waveforms, in the order asked
    instrument     the instrument's reply to *IDN? (identify=True), else None
    notes          what the run said, corrections first, in order
    width          bytes a point
    start, stop    the first and last point of the record fetched
    record_length  the points of the instrument's record
    """

    def __init__(self, kept, words, corrections):
        self._kept = kept
        self._words = words
        self.waveforms = [Waveform(w) for w in kept.waves]
        self.instrument = kept.identity
        self.notes = list(corrections) + list(kept.notes)
        self.width = kept.width
        self.start = kept.start
        self.stop = kept.stop
        self.record_length = kept.record_length

    def __getitem__(self, chan):
        """The waveform of a channel, in any case: cap["ch2"]."""
        for w in self.waveforms:
            if w.chan == str(chan).upper():
                return w
        raise KeyError(chan)

    def __iter__(self):
        return iter(self.waveforms)

    def __len__(self):
        return len(self.waveforms)

    def __repr__(self):
        chans = ", ".join(w.chan for w in self.waveforms)
        return "<wavlift.Capture %s: points %d to %d>" % (chans, self.start, self.stop)

    def save(self, name, *, format=None, plot=None):
        """Writes the capture as the command line's -o NAME writes it: the
        format from the name's extension (.pwl, .csv, else .usr) unless
        format says ("usr", "pwl", "csv"); {chan} or {CHAN} in the name for
        a file a waveform; plot also draws the SVG picture (units=True gives
        its axes their units). "-" is standard output. Every file is written
        completely before any takes its name, and an old file stays as it
        was when the save fails."""
        options = ["--output=" + _text(name)]
        if format is not None:
            options.append("--format=" + _text(format))
        if plot is not None:
            options.append("--plot=" + _text(plot))
        at = self._words.index("--")
        words = self._words[:at] + options + self._words[at:]
        # A file that is standard output is written to its descriptor: what
        # the script printed before goes first.
        for stream in (_sys.stdout, _sys.stderr):
            try:
                stream.flush()
            except (AttributeError, OSError, ValueError):
                pass
        try:
            notes = _core.save(self._kept, _argv(words))
        except _core.RunError as raised:
            raise _failure(raised) from None
        for note in notes:
            _warnings.warn(note, RunWarning, stacklevel=2)


def _text(value):
    """A word of the command line from a str, bytes, a path or a number."""
    if isinstance(value, (str, bytes, _os.PathLike)):
        value = _os.fspath(value)
        return _os.fsdecode(value) if isinstance(value, bytes) else value
    return str(value)


def _argv(words):
    """The words as the program gets them: the file system's bytes, so that
    a name that is no UTF-8 (bytes, or a str os.fsdecode made) stays the
    file's."""
    return [_os.fsencode(w) for w in words]


def _also_word(entry):
    entry = _text(entry)
    name = entry.upper()
    # A channel alone is fetched with its name for expression.
    if "=" not in entry and name in CHANNELS:
        return "--also=%s=%s" % (entry, name)
    return "--also=" + entry


def _run_words(port, chan, expr, also, start, stop, baud, sync, record_length, width, yzero):
    words = ["wavlift"]
    if baud is not None:
        words.append("--baud=" + _text(baud))
    if sync:
        words.append("--sync")
    if record_length is not None:
        words.append("--record-length=" + _text(record_length))
    if width is not None:
        words.append("--width=" + _text(width))
    if yzero:
        words.append("--yzero")
    if isinstance(also, (str, bytes)):
        also = [also]
    words += [_also_word(entry) for entry in also]
    chan = _text(chan)
    if expr is None:
        # The channel's name, as the run reads it: one that does not exist
        # is CH1's.
        expr = chan.upper() if chan.upper() in CHANNELS else "CH1"
    words += ["--", _text(port), chan, _text(expr)]
    if start is not None or stop is not None:
        words.append("1" if start is None else _text(start))
    if stop is not None:
        words.append(_text(stop))
    return words


def capture(
    port,
    chan,
    expr=None,
    *,
    also=(),
    start=None,
    stop=None,
    baud=None,
    sync=False,
    record_length=None,
    width=None,
    yzero=False,
    units=False,
    identify=False,
    progress=None,
):
    """Fetches waveforms as `wavlift [options] port chan expr [start [stop]]`
    does, and gives them as a Capture.

    port           as the command line's: a device (/dev/ttyUSB0), 1 to 4,
                   rfc2217://HOST:PORT, tcp://HOST:PORT, a LAN resource
                   (TCPIP::HOST::INSTR, ...)
    chan           CH1, CH2, MATH1, REFA or REFB, in any case
    expr           the expression its files are written for; default the
                   channel's name
    also           further waveforms of the same acquisition: "CH2" (its
                   expression its name) or "CH2=V(out)"; --also
    start, stop    the first and last point, default the whole record
    baud           the line speed while the points cross (default 1200); --baud
    sync           pace the set-up by the instrument's replies; --sync
    record_length  the points of the instrument's record, or "auto" to ask
                   it (default 2500); --record-length
    width          bytes a point, 1 or 2; --width
    yzero          add the channel's vertical offset; --yzero
    units          ask the units of times and values, as --plot does
    identify       ask *IDN? first (Capture.instrument)
    progress       called as progress(done, total, chan) while the points
                   cross, a few times a second; an exception from it stops
                   the run as Ctrl-C does, and goes on from here

    Raises ValueError for what the command line refuses (nothing is sent),
    Error or PortError for a run that fails, and KeyboardInterrupt for
    Ctrl-C, each once the instrument is undone and preset.
    """
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable, as progress(done, total, chan)")
    words = _run_words(port, chan, expr, also, start, stop, baud, sync, record_length, width, yzero)
    plan, corrections = _core.read_run(_argv(words))
    for note in corrections:
        _warnings.warn(note, CorrectionWarning, stacklevel=2)
    try:
        kept = _core.fetch(plan, bool(units), bool(identify), progress)
    except _core.RunError as raised:
        raise _failure(raised) from None
    for note in kept.notes:
        _warnings.warn(note, RunWarning, stacklevel=2)
    return Capture(kept, words, corrections)


def identify(port, *, sync=False):
    """The instrument's reply to *IDN? on the port, as `wavlift --identify
    PORT` prints it: "TEKTRONIX,TDS 540,0,CF:91.1CT FV:2.0"."""
    try:
        reply, notes = _core.identify(_os.fsencode(_text(port)), bool(sync))
    except _core.RunError as raised:
        raise _failure(raised) from None
    for note in notes:
        _warnings.warn(note, RunWarning, stacklevel=2)
    return reply
