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
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "system.h"
#include "text.h"

namespace wavlift {
namespace {

// A run's own: two runs in two threads of a script stop each on its own.
// The command line's one thread is the one its stop signals reach.
thread_local volatile sig_atomic_t gStopSignal = 0;
thread_local bool gInterruptible = true;
thread_local int (*gStopCheck)() = nullptr;
thread_local Deadline gLastCheck{};
// A check asked this often at the least, the waits cut to it.
constexpr std::chrono::milliseconds kCheckEvery{50};
bool gWatching = false;
sigset_t gWaitMask;  // the mask during waits: stop signals let through
sigset_t gStops;     // the stop signals taken over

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
  // A front end that keeps its own signals (a script's interpreter) keeps
  // SIGALRM and the process's interval timer too, which other threads may
  // be using: the call goes unbounded. It comes only once the output queue
  // is empty (tcdrain()) or the descriptor was ready (write()), where it
  // sleeps for a character's time or so.
  if (gStopCheck) {
    if (waitsInterrupted()) {
      *error = EINTR;
      return -1;
    }
    const long r = call();
    *error = errno;
    return r;
  }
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

}  // namespace

bool isHangupErrno(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

Io waitUntil(int fd, short events, Deadline deadline, short* revents) {
  for (;;) {
    if (waitsInterrupted()) return Io::kInterrupted;
    timespec ts = timespecUntil(deadline);
    if (ts.tv_sec == 0 && ts.tv_nsec == 0 && fd < 0) return Io::kTimeout;
    // A front end's check is asked between slices of the wait.
    const bool sliced = gStopCheck && Clock::now() + kCheckEvery < deadline;
    if (sliced) ts = timespecUntil(Clock::now() + kCheckEvery);
    pollfd pfd{fd, events, 0};
    const int n = ppoll(fd < 0 ? nullptr : &pfd, fd < 0 ? 0 : 1, &ts, waitMask());
    if (n < 0) {
      if (errno == EINTR) continue;  // the loop head decides whether to stop
      return Io::kError;
    }
    if (n == 0) {
      if ((fd < 0 || sliced) && Clock::now() < deadline) continue;
      return Io::kTimeout;
    }
    // ppoll() returns a descriptor that is ready at once without handling
    // a stop signal that is pending: a peer that never stops sending would
    // keep it pending for good. A look with nothing to wait for lets it in.
    if (waitMask()) {
      const timespec none{0, 0};
      ppoll(nullptr, 0, &none, waitMask());
      if (waitsInterrupted()) return Io::kInterrupted;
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

Io writeDescriptor(int fd, const std::string& bytes, std::string* err) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  // After POLLOUT a pipe, FIFO or terminal takes PIPE_BUF bytes without
  // blocking, so a reader that stops reading holds a write only until the
  // next look at the stop signals; a file takes the whole piece at once.
  struct stat st;
  const bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (left > 0) {
    if (waitsInterrupted()) return Io::kInterrupted;
    const Io ready = waitUntil(fd, POLLOUT, Clock::now() + std::chrono::hours(24), nullptr);
    if (ready == Io::kTimeout) continue;
    if (ready != Io::kOk) {
      if (ready == Io::kError) *err = std::strerror(errno);
      return ready;
    }
    const size_t chunk = file ? left : std::min<size_t>(left, PIPE_BUF);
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
  sigemptyset(&gStops);
  for (int sig : kStopSignals) {
    // nohup leaves SIGHUP ignored so that a run outlives the logout, and a
    // script's background job SIGINT and SIGQUIT so that a Ctrl-C meant for
    // the foreground spares it: the caller's choice, which a program keeps.
    // SIGTERM is nobody's way to keep a program running.
    struct sigaction before;
    if (sig != SIGTERM && sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    sigaddset(&gStops, sig);
  }
  sigset_t old;
  sigprocmask(SIG_BLOCK, &gStops, &old);
  gWaitMask = old;
  for (int sig : kStopSignals)
    if (sigismember(&gStops, sig)) sigdelset(&gWaitMask, sig);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = recordStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals)
    if (sigismember(&gStops, sig)) sigaction(sig, &sa, nullptr);
  gWatching = true;
}

int stopSignal() {
  if (gWatching && !gStopSignal) {
    // A signal that came while no wait was running is still pending: take
    // it now, so that callers asking between waits see it too.
    sigset_t pending;
    bool any = false;
    if (sigpending(&pending) == 0)
      for (int sig : kStopSignals)
        any = any || (sigismember(&gStops, sig) && sigismember(&pending, sig));
    if (any) {
      timespec zero{0, 0};
      ppoll(nullptr, 0, &zero, &gWaitMask);
    }
  }
  return gStopSignal;
}

bool waitsInterrupted() {
  if (gStopCheck && !gStopSignal && gInterruptible && Clock::now() - gLastCheck >= kCheckEvery) {
    gLastCheck = Clock::now();
    gStopSignal = gStopCheck();
  }
  return gInterruptible && gStopSignal;
}

void setStopCheck(int (*check)()) {
  gStopCheck = check;
  gStopSignal = 0;
  gLastCheck = Deadline{};
}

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

Io writeStandardOutput(const std::string& bytes, std::string* err) {
  return writeDescriptor(1, bytes, err);
}

namespace {

// Whether a locale name ("ja_JP.UTF-8", "en_US.utf8@euro") says UTF-8.
bool namesUtf8(const std::string& locale) {
  const size_t dot = locale.find('.');
  if (dot == std::string::npos) return false;
  const std::string codeset = asciiLower(locale.substr(dot + 1, locale.find('@', dot) - dot - 1));
  return codeset == "utf-8" || codeset == "utf8";
}

}  // namespace

bool standardOutputIsUtf8Terminal() {
  if (!isatty(1)) return false;
  // Only the character type: numbers must stay in the "C" locale.
  const char* before = setlocale(LC_CTYPE, nullptr);
  const std::string saved = before ? before : "C";
  if (!setlocale(LC_CTYPE, "")) {
    // A locale this system lacks (a remote login from a machine that has
    // it, a container without locales): the terminal goes by the name, as
    // the C library would have.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value && *value) return namesUtf8(value);
    }
    return false;
  }
  const std::string codeset = nl_langinfo(CODESET);
  setlocale(LC_CTYPE, saved.c_str());
  return namesUtf8("." + codeset);
}

bool writeConsoleText(const std::u32string&) { return false; }

bool standardErrorIsTerminal() { return isatty(2) != 0; }

int standardErrorColumns() {
  winsize size{};
  if (ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool standardErrorTakesEscapes() {
  // What Emacs' shell buffer and other line-only terminals call themselves.
  const char* term = std::getenv("TERM");
  return !term || std::strcmp(term, "dumb") != 0;
}

}  // namespace wavlift
