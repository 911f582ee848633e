// What the program needs of the operating system besides the serial port: a
// monotonic clock, waits that a stop signal can end, the stop signals
// themselves, and the standard descriptors. One implementation per platform
// sits behind it.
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
// files and restore the instrument.
void watchStopSignals();
// The signal number that asked the program to stop, 0 if none did.
int stopSignal();
// Whether waits are to end now: a stop signal arrived while they may.
bool waitsInterrupted();
// While false, waits run to their end even after a stop signal: the exit
// handler's waits must finish what they started.
void setWaitsInterruptible(bool interruptible);

// Gives standard input, output and error that were closed at start a null
// device, so that no file the program opens can take their numbers. Returns
// whether standard output was closed.
bool reopenClosedStandardDescriptors();
// Whether standard output can be written at all (it is not closed or open
// for reading only); if not, says why.
bool standardOutputWritable(std::string* err);
// Writes the bytes to standard output as they are, with no conversion of line
// ends. A reader that stops reading holds it only until a stop signal. The
// flags of the open file, which the shell shares, are left alone.
Io writeStandardOutput(const std::string& bytes, std::string* err);

// Whether standard output is a terminal whose locale reads UTF-8 (from the
// environment, as setlocale() takes it).
bool standardOutputIsUtf8Terminal();
// Writes the text to standard output if that is a console that takes text as
// characters rather than bytes (a Windows console, whatever its code page);
// false if it is not one.
bool writeConsoleText(const std::u32string& text);
// Whether standard error is a terminal.
bool standardErrorIsTerminal();

// A file written safely: into a temporary file in the same folder, which
// takes the file's name only once it is complete and on the disk. Until
// then an existing file of that name stays as it was, and a temporary file
// that was not committed goes away with this object.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Makes the temporary file beside path: fails as writing path would (a
  // folder that does not exist, no permission), naming path.
  bool open(const std::string& path, std::string* err);
  // Writes the bytes, flushes them to the disk and renames the file over path.
  bool commit(const std::string& bytes, std::string* err);

 private:
  std::string path_;
  std::string temp_;
  long long handle_ = -1;
};

#ifdef _WIN32
// The system's text for an error code of GetLastError().
std::string windowsErrorText(unsigned long error);
#else
// Waits for events on fd (or only for the deadline when fd < 0). Returns
// kOk with *revents set when fd is ready.
Io waitUntil(int fd, short events, Deadline deadline, short* revents);
// tcdrain(), bounded by the deadline and ended by a stop signal.
Io drainTerminal(int fd, Deadline by, std::string* err);
#endif

}  // namespace wavlift

#endif
