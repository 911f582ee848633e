// What the program needs of the operating system besides the serial port and
// the outputs' files: a monotonic clock, waits that a stop signal can end, the
// stop signals themselves, the standard descriptors and the terminal. One
// implementation per platform sits behind it.
#ifndef WAVLIFT_SYSTEM_H
#define WAVLIFT_SYSTEM_H

#include <chrono>
#include <cstddef>
#include <string>

namespace wavlift {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

enum class Io {
  kOk,
  kTimeout,      // the deadline passed first
  kHangup,       // the line dropped or the device went away
  kInterrupted,  // a stop signal arrived (see watchStopSignals)
  kError,        // any other failure of the system; the message says which
};

// Waits for the given time, or until the deadline, without touching any
// port. A stop signal ends the wait early with kInterrupted.
Io pauseFor(std::chrono::milliseconds duration);
Io pauseUntil(Deadline until);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C, Ctrl-Break and console close
// on Windows) are recorded instead of ending the program; every wait then
// ends with kInterrupted, so that the run can stop, remove its temporary
// files and restore the instrument. SIGINT, SIGHUP or SIGQUIT that the
// caller left ignored (nohup, a background job of a script) stays ignored;
// SIGTERM is always taken.
void watchStopSignals();
// The signal number that asked the program to stop, 0 if none did.
int stopSignal();
// Whether waits are to end now: a stop signal arrived while they may.
bool waitsInterrupted();
// While false, waits run to their end even after a stop signal: the exit
// handler's waits must finish what they started.
void setWaitsInterruptible(bool interruptible);
// For a front end that takes no stop signals itself (a script's interpreter
// keeps its own): check says whether the run of this thread is to stop,
// giving the signal it stops as (SIGINT) or 0; it is asked in every wait,
// some twenty times a second. Null takes it away; either way the thread's
// stop is forgotten. On POSIX the stop and the waits' interruptibility are
// each thread's own.
void setStopCheck(int (*check)());

// Gives standard input, output and error that were closed at start a null
// device, so that no file the program opens can take their numbers. Returns
// whether standard output was closed.
bool reopenClosedStandardDescriptors();
// Writes the bytes to standard output as they are, with no conversion of line
// ends. A reader that stops reading holds it only until a stop signal. The
// flags of the open file, which the shell shares, are left alone.
Io writeStandardOutput(const std::string& bytes, std::string* err);

// Whether standard output is a terminal whose locale reads UTF-8 (from the
// environment, as setlocale() takes it, or by the locale's name when the
// system lacks that locale).
bool standardOutputIsUtf8Terminal();
// Writes the text to standard output if that is a console that takes text as
// characters rather than bytes (a Windows console, whatever its code page);
// false if it is not one.
bool writeConsoleText(const std::u32string& text);
// Whether standard error is a terminal.
bool standardErrorIsTerminal();
// The width of the terminal on standard error in columns, as it is now (the
// user may resize it at any time); 0 when it does not tell.
int standardErrorColumns();
// Whether the terminal on standard error takes the VT100 erase sequences. A
// Windows console that can take them has them turned on until the program
// ends; one that cannot (before Windows 10) and a "dumb" terminal do not.
bool standardErrorTakesEscapes();

#ifdef _WIN32
// The system's text for an error code of GetLastError().
std::string windowsErrorText(unsigned long error);
// Milliseconds to the deadline, rounded up; 0 once it has passed.
unsigned long msUntil(Deadline deadline);
// The next wait of a call that the system cannot end on a stop signal: a
// slice of the time to the deadline, at most 50 ms; kTimeout at the
// deadline, kInterrupted after a stop signal.
Io nextSlice(Deadline by, unsigned long* slice);
#else
// Waits for events on fd (or only for the deadline when fd < 0). Returns
// kOk with *revents set when fd is ready.
Io waitUntil(int fd, short events, Deadline deadline, short* revents);
// tcdrain(), bounded by the deadline and ended by a stop signal.
Io drainTerminal(int fd, Deadline by, std::string* err);
// Writes all the bytes to fd, whose open file others may share (standard
// output, a terminal): its flags stay as they are. Each write waits in
// ppoll() first, which a stop signal ends; a pipe that is ready takes
// PIPE_BUF bytes without sleeping, and whatever sleeps anyway (a terminal,
// a device) is ended by the timer and tried again.
Io writeDescriptor(int fd, const std::string& bytes, std::string* err);
// Whether a failed call's errno says that the line dropped or the device
// went away (an unplugged adapter, a pseudo-terminal whose other end closed).
bool isHangupErrno(int error);
#endif

}  // namespace wavlift

#endif
