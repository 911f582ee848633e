/*
 * Runs the programs under test as child processes and gathers what they print, log and leave
 * behind. spawn() starts each child with its output on pipes or terminals; run() reads them to
 * their end under a time limit, while Simulator and Ser2net keep theirs running until stopped.
 * runAgainst() joins the two: it starts a simulator for one session, runs the program on its
 * terminal, waits for the simulator to end and only then reads its log. Process ids and
 * descriptors use -1 for "none", and stopping or reaping a process puts that value back.
 */
#include "e2e_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "loopback.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Returns the child's pid, or -1, and hands the caller the reading ends. argv[0] has to be a path,
// as neither way of starting searches PATH.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            int* out, int* err, const Extras& extras = {}) {
  const bool errTerminal = extras.stderrTerminal, outTerminal = extras.stdoutTerminal;
  int o[2], e[2];
  if (outTerminal) {
    // Raw, so that the bytes the program writes arrive as they are.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&o[0], &o[1], nullptr, &raw, nullptr) != 0) return -1;
    // Close-on-exec keeps these ends out of every child, this one and those started later. The
    // copies made on 0, 1 and 2 do not inherit the flag, so they alone survive the exec.
    fcntl(o[0], F_SETFD, FD_CLOEXEC);
    fcntl(o[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(o, O_CLOEXEC) != 0) {
    return -1;
  }
  if (errTerminal) {
    if (openpty(&e[0], &e[1], nullptr, nullptr, nullptr) != 0) return -1;
    fcntl(e[0], F_SETFD, FD_CLOEXEC);
    fcntl(e[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(e, O_CLOEXEC) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, o[1], 1);
  posix_spawn_file_actions_adddup2(&fa, e[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> envStrings;
  for (char** p = environ; *p; ++p) {
    const std::string entry = *p;
    bool replaced = false;
    // The comparison takes in the '=', so "WAVLIFT_COM1=" does not also replace a variable whose
    // name merely starts that way. Each extra entry must hold an '=': without one the compared
    // length is 0 and every inherited variable would match.
    for (const std::string& x : extraEnv)
      replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  // These arrays only point into argv and envStrings, so neither may change from here until the
  // child has started.
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& v : envStrings) env.push_back(const_cast<char*>(v.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  if (extras.uid < 0 && extras.gid < 0 && extras.ignoredSignals.empty() &&
      extras.blockedSignals.empty()) {
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) pid = -1;
  } else {
    // What posix_spawn cannot do. The test has threads of its own: between
    // fork and exec only calls that are safe in a signal handler.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid = fork();
    if (pid == 0) {
      if (dup2(o[1], 1) < 0 || dup2(e[1], 2) < 0 || dup2(null, 0) < 0) _exit(126);
      // Ignored signals and the blocked mask both outlast execve, which is how the program comes
      // to start with them.
      for (const int sig : extras.ignoredSignals) sigaction(sig, &ignore, nullptr);
      sigset_t blocked;
      sigemptyset(&blocked);
      for (const int sig : extras.blockedSignals) sigaddset(&blocked, sig);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
      // Groups go first: after setuid() to an ordinary user the process may no longer change them.
      // The extra groups are dropped too, or root's would still open files to the program.
      if (extras.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(extras.gid) != 0)) _exit(126);
      if (extras.uid >= 0 && setuid(extras.uid) != 0) _exit(126);
      execve(args[0], args.data(), env.data());
      // As in a shell, 127 says that the program could not be started and 126 that the preparation
      // failed.
      _exit(127);
    }
    if (null >= 0) close(null);
  }
  posix_spawn_file_actions_destroy(&fa);
  // The parent must let go of the writing ends, or its reads would never see the end of the
  // output.
  close(o[1]);
  close(e[1]);
  *out = o[0];
  if (err)
    *err = e[0];
  else
    close(e[0]);
  return pid;
}

// Ends a program started for a test (SIGTERM) and waits for it.
void stopProcess(pid_t* pid) {
  // kill() with -1 would signal every process the user may signal, so "none" has to return here.
  // It also makes a second stop harmless.
  if (*pid < 0) return;
  kill(*pid, SIGTERM);
  int wstatus = 0;
  waitpid(*pid, &wstatus, 0);
  *pid = -1;
}

// A program ended by a signal gets the shell's number for it: SIGKILL, 9, becomes 137.
int statusOf(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

// Reads both outputs together, since a program blocked on one full pipe would never finish the
// other. Past the time limit it is killed, and the status shows that as 137. If it cannot be
// started, the Result is returned as first constructed.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           double timeoutSeconds, Extras extras) {
  Result r;
  int out = -1, err = -1;
  const auto start = Clock::now();
  const pid_t pid = spawn(argv, env, &out, &err, extras);
  if (pid < 0) return r;
  const auto deadline = start + std::chrono::duration<double>(timeoutSeconds);
  const auto signalAt = start + std::chrono::duration<double>(extras.signalAfter);
  Clock::time_point signalled{};
  bool killed = false;
  // A reader that never reads holds the pipe open until the program ends.
  int unread = -1;
  // out becomes -1, which poll() passes over, so the loop then waits for stderr alone. Closing the
  // pipe instead would give the writer SIGPIPE, not a pipe that fills up.
  if (extras.stdoutUnread) std::swap(unread, out);
  while (out >= 0 || err >= 0) {
    pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    // Sent once, and only while an output is still open. The default time point marks it as not
    // yet sent.
    if (extras.signal && signalled == Clock::time_point{} && Clock::now() >= signalAt) {
      kill(pid, extras.signal);
      signalled = Clock::now();
    }
    auto until = deadline;
    if (extras.signal && signalled == Clock::time_point{}) until = std::min(until, signalAt);
    // The cast drops fractions of a millisecond; adding 1 keeps the last one before the deadline
    // from becoming a busy loop of zero waits.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1;
    if (Clock::now() >= deadline && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    poll(p, 2, left > 0 ? static_cast<int>(left) : 100);
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out : err;
      if (fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      const ssize_t n = read(fd, buf, sizeof buf);
      // The end of a pipe reads as 0, that of a terminal as an error once its last writer has
      // closed. Both finish the stream.
      if (n > 0)
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      else {
        close(fd);
        fd = -1;
      }
    }
  }
  int wstatus = 0;
  // Closed outputs do not mean that the program has ended, so the time limit holds here as well.
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (Clock::now() >= deadline && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    poll(nullptr, 0, 10);
  }
  if (unread >= 0) close(unread);
  r.status = statusOf(wstatus);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (signalled != Clock::time_point{})
    r.secondsAfterSignal = std::chrono::duration<double>(Clock::now() - signalled).count();
  return r;
}

// Only root can change users, so an ordinary user's tests run as they are. False means that there
// is no account to change to, and the caller cannot test what it wanted.
bool asUnprivilegedUser(Extras* extras) {
  if (geteuid() != 0) return true;
  const passwd* nobody = getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) return false;
  extras->uid = static_cast<int>(nobody->pw_uid);
  extras->gid = static_cast<int>(nobody->pw_gid);
  return true;
}

Result wavlift(const std::vector<std::string>& args, const std::string& com1, Extras extras) {
  std::vector<std::string> argv{WAVLIFT_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {"WAVLIFT_COM1=" + com1}, 60, extras);
}

// Returns once the simulator has printed everything it announces, so its terminal and servers can
// be used at once. On false the process may still be running; stop() or the destructor ends it.
bool Simulator::start(const std::vector<std::string>& options) {
  std::vector<std::string> argv{SCOPESIM_BIN, "--log", dir_.path() + "/sim.log"};
  argv.insert(argv.end(), options.begin(), options.end());
  pid_ = spawn(argv, {}, &out_, nullptr);
  if (pid_ < 0) return false;
  // The terminal's path, then a line for each of the link and the LAN's
  // servers asked for.
  size_t lines = 1;
  // With {"--socket", "0"} two lines are due: the terminal's path and the server's resource.
  // Counting too many would make the start wait five seconds and fail.
  for (const std::string& o : options) lines += o == "--link" || o == "--vxi11" || o == "--socket";
  std::string text;
  pollfd p{out_, POLLIN, 0};
  // A read may bring part of a line or several, so newlines are counted, not reads.
  while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < lines &&
         poll(&p, 1, 5000) == 1) {
    char buf[256];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  std::istringstream in(text);
  std::vector<std::string> printed;
  for (std::string line; std::getline(in, line);) printed.push_back(line);
  if (printed.size() < lines) return false;
  tty_ = printed[0];
  for (size_t i = 1; i < printed.size(); ++i)
    if (printed[i].rfind("TCPIP", 0) == 0) resources_.push_back(printed[i]);
  return true;
}

// True if the simulator ended by itself or was not running; false if it had to be stopped. Reaping
// it clears pid_, so a later stop() cannot signal an unrelated process that got the same number.
bool Simulator::waitForEnd(double timeoutSeconds) {
  if (pid_ < 0) return true;
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (Clock::now() < deadline) {
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    poll(nullptr, 0, 10);
  }
  stop();
  return false;
}

void Simulator::stop() { stopProcess(&pid_); }

Simulator::~Simulator() {
  // The process goes before the pipe, so that it never writes to one without a reader.
  stop();
  if (out_ >= 0) close(out_);
}

std::vector<LogLine> Simulator::log() const {
  std::vector<LogLine> lines;
  std::ifstream in(dir_.path() + "/sim.log");
  std::string text;
  while (std::getline(in, text)) {
    LogLine l;
    const size_t space = text.find(' ');
    l.time = std::atof(text.substr(0, space).c_str());
    // Searched from the end, because the logged text may itself contain " pc=". A line is a time,
    // a space, the text and then the two numbers, and all of these must be there.
    const size_t pc = text.rfind(" pc=");
    l.text = text.substr(space + 1, pc - space - 1);
    std::sscanf(text.c_str() + pc, " pc=%d scope=%d", &l.pc, &l.scope);
    lines.push_back(l);
  }
  return lines;
}

std::vector<LogLine> Simulator::commands() const {
  std::vector<LogLine> commands;
  for (LogLine l : log())
    if (l.text.rfind("recv \"", 0) == 0) {
      // Takes off the 6 characters of recv " and the closing quote: recv "CURVE?" has 13
      // characters, and the 13 - 7 = 6 kept are CURVE?.
      l.text = l.text.substr(6, l.text.size() - 7);
      commands.push_back(l);
    }
  return commands;
}

TempDir::TempDir() {
  char dir[] = "/tmp/wavlift-test-XXXXXX";
  if (mkdtemp(dir)) path_ = dir;
}

TempDir::~TempDir() {
  // An empty path means that no folder was made, so there is nothing to remove.
  if (path_.empty()) return;
  const std::string cmd = "rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  const std::string path = path_ + "/" + name;
  // The unnamed stream closes at the end of the statement, so the file is complete before its path
  // is returned.
  std::ofstream(path) << text;
  return path;
}

int freeLoopbackPort() {
  int port = 0;
  const int fd = loopback::listenOn(&port);
  // The listener only finds the number; it is closed so that a server can bind the port itself.
  if (fd >= 0) close(fd);
  return port;
}

bool haveSer2net() { return access("/usr/sbin/ser2net", X_OK) == 0; }

bool Ser2net::start(const std::string& config, const std::string& tty) {
  char real[PATH_MAX];
  if (!realpath(tty.c_str(), real)) return false;
  port_ = freeLoopbackPort();
  std::string text = config;
  // Each search starts again from the front, so it ends only because neither a terminal's path nor
  // a port number contains the word being replaced.
  for (size_t at; (at = text.find("TTY")) != std::string::npos;) text.replace(at, 3, real);
  for (size_t at; (at = text.find("PORT")) != std::string::npos;)
    text.replace(at, 4, std::to_string(port_));
  const std::string file = dir_.write("ser2net.yaml", text);
  int out = -1;
  pid_ =
      spawn({"/usr/sbin/ser2net", "-n", "-c", file, "-P", dir_.path() + "/pid"}, {}, &out, nullptr);
  if (pid_ < 0) return false;
  close(out);
  // Ready when it accepts a connection; the probe closes at once.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    const bool up = loopback::accepts(port_);
    if (up) {
      // Let it take the probe's end before the real client comes.
      poll(nullptr, 0, 100);
      return true;
    }
    poll(nullptr, 0, 20);
  }
  return false;
}

void Ser2net::stop() { stopProcess(&pid_); }

Ser2net::~Ser2net() { stop(); }

// With --once the simulator ends after one session. Waiting for that end before reading the log
// makes sure that the last lines are in it.
Outcome runAgainst(const std::vector<std::string>& simOptions,
                   const std::vector<std::string>& args) {
  Outcome r;
  Simulator sim;
  std::vector<std::string> options = simOptions;
  options.push_back("--once");
  if (!sim.start(options)) {
    ADD_FAILURE() << "scopesim did not start";
    return r;
  }
  r.result = wavlift(args, sim.tty());
  EXPECT_TRUE(sim.waitForEnd()) << "the simulator saw no end of the run";
  r.commands = sim.commands();
  r.log = sim.log();
  return r;
}

// A file that cannot be opened reads as empty, so a test that expects content fails on a missing
// file too.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  // readdir() promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> texts(const std::vector<LogLine>& lines) {
  std::vector<std::string> t;
  for (const LogLine& l : lines) t.push_back(l.text);
  return t;
}

}  // namespace e2e
