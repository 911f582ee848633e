// What the program needs of the operating system besides the serial port: a
// monotonic clock, waits that a stop signal can end, the stop signals
// themselves, the standard descriptors and the outputs' files. One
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

// Whether writing to path makes or replaces a file (it does not exist yet,
// or is a file, links followed), rather than going straight through as
// OutputFile writes anything else.
bool makesFile(const std::string& path);

// Where an output's name leads, so that two names of one place are told
// apart from two places. A name the system cannot follow has no key, and is
// only its own spelling.
struct OutputPlace {
  // "-", or a name of the descriptor itself (/dev/stdout, /dev/fd/1), links
  // followed: standard output whatever it is connected to.
  bool standardOutput = false;
  // A device that loses nothing when several outputs write to it, such as
  // /dev/null; a terminal is none.
  bool shared = false;
  // Equal for two names of one place: the file, FIFO, socket or device
  // they end at (standard output's, for "-"), or for a name that does not
  // exist yet its folder and the name in it.
  std::string key;
};
OutputPlace outputPlace(const std::string& path);

// One output of a run, written so that nothing but that output can be
// damaged. A file (or a name that does not exist yet) is written into a
// temporary file beside it, which takes the name only when committed: until
// then an existing file stays as it was. A symbolic link is followed to the
// file it ends at, which is replaced so, the link staying a link. Anything
// else (a device, a FIFO, a socket, a descriptor such as /dev/stdout, and
// "-", standard output) is written straight through, since putting a file
// in its place would take it from whoever else uses it.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a temporary file that was not committed goes away
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Gets the output ready: makes the temporary file, or opens what is
  // written straight through. Fails as writing it would (a folder that does
  // not exist, no permission, a folder, a FIFO without a reader), and as
  // putting the file in place would (a file this user may not write, another
  // user's file in a sticky folder), naming it, and never waits for a reader
  // or a carrier.
  bool open(const std::string& path, std::string* err);
  // Writes all the bytes, after those before: into the temporary file, or
  // straight through. A reader that stops reading holds it only until a
  // stop signal (kInterrupted).
  Io append(const std::string& bytes, std::string* err);
  // Ends the writing: the temporary file flushed to the disk and closed, or
  // what is written straight through closed.
  Io close(std::string* err);
  // Whether place() will find everything as open() left it: the temporary
  // file still in its place, no folder where the file goes, and the file
  // still one this user may replace.
  bool ready(std::string* err) const;
  // The commit, in two steps, so that several outputs take their names all
  // or none: place() gives the temporary file its name and keeps the file
  // it replaced aside under a name of its own; then either settle() removes
  // that and puts the new name on the disk, or restore() puts the old file
  // back (and the new one goes away, as if never committed). Nothing to do
  // for what is written straight through.
  bool place(std::string* err);
  bool restore(std::string* err);
  void settle();

  // Whether the output takes its name at place() (false: straight through).
  bool replaces() const { return !temp_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;    // as given, for messages
  std::string target_;  // the name the temporary file takes
  std::string temp_;
  std::string aside_;  // where place() kept the file it replaced
  bool placed_ = false;
  bool made_ = false;  // place() made the name: there was no file to keep
  long long handle_ = -1;
  bool standardOutput_ = false;
  long long tempFile_ = 0;  // identity of the temporary file, to find it again
  long long tempDevice_ = 0;
  long long asideFile_ = 0;  // and of the file kept aside
  long long asideDevice_ = 0;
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
