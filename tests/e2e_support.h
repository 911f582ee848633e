// Running the built programs for end-to-end tests: scopesim on its
// pseudo-terminal, and wavlift against it.
#ifndef WAVLIFT_TESTS_E2E_SUPPORT_H
#define WAVLIFT_TESTS_E2E_SUPPORT_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  double seconds = 0;
  double secondsAfterSignal = 0;
};

// What else a run needs: a signal to send the program while it runs, and a
// terminal instead of a pipe for its standard error.
struct Extras {
  int signal = 0;
  double signalAfter = 0;
  bool stderrTerminal = false;
  bool stdoutUnread = false;    // a reader that never reads standard output
  bool stdoutTerminal = false;  // a terminal, raw, instead of a pipe for standard output
  // The user and group the program runs as (set before exec, which takes
  // root); -1 for the test's own.
  int uid = -1;
  int gid = -1;
  // Signals the program starts with ignored, as nohup or a script's
  // background job starts it.
  std::vector<int> ignoredSignals{};
  // Signals the program starts with blocked, as a caller that holds them
  // (a script's interpreter, a supervisor) passes its mask on.
  std::vector<int> blockedSignals{};
};

// Makes the run one of a user who is not root: as root, nobody's; otherwise
// the test's own user already is one. False when there is no such user.
bool asUnprivilegedUser(Extras* extras);

// Runs a program to its end (killing it after timeoutSeconds), with extra
// environment entries ("NAME=value").
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
           double timeoutSeconds = 60, Extras extras = {});

// Runs wavlift with COM1 on the given device.
Result wavlift(const std::vector<std::string>& args, const std::string& com1, Extras extras = {});

struct LogLine {
  double time = 0;
  std::string text;  // what the simulator logged, without time and speeds
  int pc = 0;
  int scope = 0;
};

// A file's bytes; empty when it cannot be read.
std::string slurp(const std::string& path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> filesIn(const std::string& dir);

// A directory of its own for a test's files, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes a file in it; returns the file's path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

class Simulator {
 public:
  // Starts scopesim with --log (and the given options); false if it did not
  // publish its terminal.
  bool start(const std::vector<std::string>& options);
  ~Simulator();

  const std::string& tty() const { return tty_; }
  // The VISA resource names of the LAN's servers it was asked for
  // (--vxi11, --socket), in the order it printed them.
  const std::vector<std::string>& resources() const { return resources_; }
  // Waits for a --once simulator to end by itself; false if it had to be
  // stopped.
  bool waitForEnd(double timeoutSeconds = 10);
  // Stops it (SIGTERM) and waits.
  void stop();
  std::vector<LogLine> log() const;
  // The log lines of commands received: the text between the quotes.
  std::vector<LogLine> commands() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  TempDir dir_;
  std::string tty_;
  std::vector<std::string> resources_;
};

// ser2net in front of a terminal, on a free loopback port of its own. The
// configuration's text may use TTY for the terminal's real path and PORT
// for the port.
class Ser2net {
 public:
  ~Ser2net();
  // Starts it and waits until it accepts connections; false if it did not.
  bool start(const std::string& config, const std::string& tty);
  void stop();
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  TempDir dir_;
};

// A loopback TCP port that nothing listens on right now.
int freeLoopbackPort();
// Whether ser2net is installed.
bool haveSer2net();

// The texts of log lines.
std::vector<std::string> texts(const std::vector<LogLine>& lines);

// A normal run against a simulator started with these options and --once.
struct Outcome {
  Result result;
  std::vector<LogLine> commands;
  std::vector<LogLine> log;
};
Outcome runAgainst(const std::vector<std::string>& simOptions,
                   const std::vector<std::string>& args);

}  // namespace e2e

#endif
