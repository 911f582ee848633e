// The system layer on POSIX. Every wait is a ppoll() against a monotonic
// deadline; stop signals are blocked except inside those waits, so that a
// signal can only end a wait and never tear a system call apart elsewhere.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "system.h"

namespace wavlift {
namespace {

volatile sig_atomic_t gStopSignal = 0;
bool gWatching = false;
bool gInterruptible = true;
sigset_t gWaitMask;  // the mask during waits: stop signals let through

// Ctrl-C, kill's default, a closed terminal and Ctrl-\ all ask for the same
// orderly stop; Ctrl-\ dumps no core, since the instrument needs its preset.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void recordStopSignal(int sig) { gStopSignal = sig; }
void onAlarm(int) {}

const sigset_t* waitMask() { return gWatching && gInterruptible ? &gWaitMask : nullptr; }

timespec timespecUntil(Deadline deadline) {
  const auto now = Clock::now();
  const auto left = deadline > now ? deadline - now : Clock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

bool isHangupErrno(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// Runs a system call that may sleep in the kernel where no poll can see it
// (tcdrain(), a write() to a terminal or a device), ended after `limit` by
// an interval timer. Its signal and, while waits may end, the stop signals
// are let through only during the call, and none of them restarts it. A
// signal that comes after the last look at the stop flag but before the
// call sleeps would be lost; the timer goes on firing every 10 ms until the
// call returns, so that the call ends anyway. Returns the call's result,
// with its errno in *error.
template <typename Call>
long alarmBounded(timespec limit, Call call, int* error) {
  static const bool installed = [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onAlarm;  // no SA_RESTART: the signal ends the sleep
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    return true;
  }();
  (void)installed;
  itimerval timer{};
  timer.it_value.tv_sec = limit.tv_sec;
  timer.it_value.tv_usec = std::max<long>(limit.tv_nsec / 1000, limit.tv_sec ? 0 : 1);
  timer.it_interval.tv_usec = 10000;
  sigset_t during, before;
  sigprocmask(SIG_SETMASK, nullptr, &during);
  if (waitMask()) during = *waitMask();
  sigdelset(&during, SIGALRM);
  setitimer(ITIMER_REAL, &timer, nullptr);
  sigprocmask(SIG_SETMASK, &during, &before);
  // A stop signal that came just before the mask changed has been handled
  // by now; do not start a sleep it should have prevented.
  long r = -1;
  if (waitsInterrupted()) {
    *error = EINTR;
  } else {
    r = call();
    *error = errno;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  return r;
}

// How long one write() may sleep before it is ended and started again; a
// stop signal ends it at once.
constexpr timespec kWriteSlice{0, 200000000};

// Writes all the bytes to fd, whose open file others may share (standard
// output, a terminal): its flags stay as they are. Each write waits in
// ppoll() first, which a stop signal ends; a pipe that is ready takes
// PIPE_BUF bytes without sleeping, and whatever sleeps anyway (a terminal,
// a device) is ended by the timer and tried again.
Io writeAll(int fd, const std::string& bytes, std::string* err) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    if (waitsInterrupted()) return Io::kInterrupted;
    const Io ready = waitUntil(fd, POLLOUT, Clock::now() + std::chrono::hours(24), nullptr);
    if (ready == Io::kTimeout) continue;
    if (ready != Io::kOk) {
      if (ready == Io::kError) *err = std::strerror(errno);
      return ready;
    }
    const size_t chunk = std::min<size_t>(left, PIPE_BUF);
    int e = 0;
    const long n = alarmBounded(
        kWriteSlice, [&] { return write(fd, p, chunk); }, &e);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    // EAGAIN: someone else made the shared file non-blocking; ppoll waits.
    if (n < 0 && (e == EINTR || e == EAGAIN)) continue;
    *err = std::strerror(n == 0 ? EIO : e);
    return Io::kError;
  }
  return Io::kOk;
}

}  // namespace

Io waitUntil(int fd, short events, Deadline deadline, short* revents) {
  for (;;) {
    if (waitsInterrupted()) return Io::kInterrupted;
    timespec ts = timespecUntil(deadline);
    if (ts.tv_sec == 0 && ts.tv_nsec == 0 && fd < 0) return Io::kTimeout;
    pollfd pfd{fd, events, 0};
    const int n = ppoll(fd < 0 ? nullptr : &pfd, fd < 0 ? 0 : 1, &ts, waitMask());
    if (n < 0) {
      if (errno == EINTR) continue;  // the loop head decides whether to stop
      return Io::kError;
    }
    if (n == 0) {
      if (fd < 0 && Clock::now() < deadline) continue;
      return Io::kTimeout;
    }
    if (revents) *revents = pfd.revents;
    return Io::kOk;
  }
}

Io drainTerminal(int fd, Deadline by, std::string* err) {
  // tcdrain() sleeps in the kernel until the driver says the last bit has
  // left; nothing can poll for that.
  for (;;) {
    if (waitsInterrupted()) return Io::kInterrupted;
    const timespec left = timespecUntil(by);
    if (left.tv_sec == 0 && left.tv_nsec == 0) return Io::kTimeout;
    int e = 0;
    const long r = alarmBounded(
        left, [fd] { return tcdrain(fd); }, &e);
    if (r == 0) return Io::kOk;
    if (e == EINTR) continue;  // the timer or a stop signal: the loop head decides
    *err = std::strerror(e);
    return isHangupErrno(e) ? Io::kHangup : Io::kError;
  }
}

Io pauseUntil(Deadline until) {
  if (Clock::now() >= until) return Io::kOk;
  const Io waited = waitUntil(-1, 0, until, nullptr);
  return waited == Io::kTimeout ? Io::kOk : waited;
}

Io pauseFor(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return Io::kOk;
  return pauseUntil(Clock::now() + duration);
}

void watchStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &stops, &old);
  gWaitMask = old;
  for (int sig : kStopSignals) sigdelset(&gWaitMask, sig);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = recordStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
  gWatching = true;
}

int stopSignal() {
  if (gWatching && !gStopSignal) {
    // A signal that came while no wait was running is still pending: take
    // it now, so that callers asking between waits see it too.
    sigset_t pending;
    bool any = false;
    if (sigpending(&pending) == 0)
      for (int sig : kStopSignals) any = any || sigismember(&pending, sig);
    if (any) {
      timespec zero{0, 0};
      ppoll(nullptr, 0, &zero, &gWaitMask);
    }
  }
  return gStopSignal;
}

bool waitsInterrupted() { return gInterruptible && gStopSignal; }

void setWaitsInterruptible(bool interruptible) { gInterruptible = interruptible; }

bool reopenClosedStandardDescriptors() {
  bool stdoutClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one. Standard
    // output gets a descriptor that refuses writes, so that a run whose
    // output has nowhere to go fails instead of pretending to succeed.
    const int got = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) close(got);
    if (fd == 1) stdoutClosed = true;
  }
  return stdoutClosed;
}

bool standardOutputWritable(std::string* err) {
  const int flags = fcntl(1, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
    *err = std::strerror(EBADF);
    return false;
  }
  return true;
}

Io writeStandardOutput(const std::string& bytes, std::string* err) {
  return writeAll(1, bytes, err);
}

bool standardOutputIsUtf8Terminal() {
  if (!isatty(1)) return false;
  // Only the character type: numbers must stay in the "C" locale.
  const char* before = setlocale(LC_CTYPE, nullptr);
  const std::string saved = before ? before : "C";
  if (!setlocale(LC_CTYPE, "")) return false;
  const std::string codeset = nl_langinfo(CODESET);
  setlocale(LC_CTYPE, saved.c_str());
  return codeset == "UTF-8" || codeset == "utf8";
}

bool writeConsoleText(const std::u32string&) { return false; }

bool standardErrorIsTerminal() { return isatty(2) != 0; }

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReplacingFile::~ReplacingFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  if (!temp_.empty()) unlink(temp_.c_str());
}

bool ReplacingFile::open(const std::string& path, std::string* err) {
  path_ = path;
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *err = "cannot write " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folderOf(path) + "/." + name + ".wavlift-XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    *err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  handle_ = fd;
  temp_ = temp;
  // The file gets the permissions the shell's ">" would give it: those of
  // the file it replaces, or what the umask leaves of rw-rw-rw-.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  return true;
}

bool ReplacingFile::commit(const std::string& bytes, std::string* err) {
  const int fd = static_cast<int>(handle_);
  const char* p = bytes.data();
  size_t left = bytes.size();
  int e = 0;
  while (left > 0 && e == 0) {
    const ssize_t n = write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      e = errno;
    }
  }
  if (e == 0 && fsync(fd) != 0) e = errno;
  if (close(fd) != 0 && e == 0) e = errno;
  handle_ = -1;
  if (e == 0 && rename(temp_.c_str(), path_.c_str()) != 0) e = errno;
  if (e != 0) {
    *err = "cannot write " + path_ + ": " + std::strerror(e);
    return false;
  }
  temp_.clear();
  // The new name is on the disk only once its folder is.
  const int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace wavlift
