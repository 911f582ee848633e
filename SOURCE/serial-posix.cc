// The serial port service on POSIX terminals (Linux serial ports, USB-serial
// adapters, pseudo-terminals). Every wait goes through the system layer's
// ppoll(), which a stop signal ends.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "drain.h"
#include "parmrk.h"
#include "serial.h"

namespace wavlift {
namespace {

std::string systemError(int error) { return std::strerror(error); }

bool isHangupErrno(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// The speeds a run can ask for; 0 for any other.
speed_t termiosSpeed(int baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    default:
      return B0;
  }
}

std::string groupOwning(const std::string& device) {
  struct stat st;
  if (stat(device.c_str(), &st) != 0) return "";
  const group* g = getgrgid(st.st_gid);
  return g ? g->gr_name : std::to_string(st.st_gid);
}

class TerminalQueue : public OutputQueue {
 public:
  explicit TerminalQueue(int fd) : fd_(fd) {}
  Io queued(size_t* count, std::string* err) override {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) {
      const int e = errno;
      if (isHangupErrno(e)) {
        *err = systemError(e);
        return Io::kHangup;
      }
      queued = 0;
    }
    if (queued == 0) {
      // The output queue can be empty while the UART still shifts out its
      // last character; serial drivers report that through the line status.
      // Ports that cannot tell (USB adapters, pseudo-terminals) refuse the
      // request.
      unsigned int lsr = 0;
      if (ioctl(fd_, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT)) queued = 1;
    }
    *count = static_cast<size_t>(queued);
    return Io::kOk;
  }
  Io flush(Deadline by, std::string* err) override { return drainTerminal(fd_, by, err); }

 private:
  int fd_;
};

// A serial port, a USB-serial adapter or a pseudo-terminal.
class TerminalPort final : public Port {
 public:
  ~TerminalPort() override {
    if (fd_ >= 0) {
      ioctl(fd_, TIOCNXCL);
      close(fd_);
    }
  }
  Io initialise(int baud, Deadline drainBy, std::string* err) override;
  int speed() const override { return speed_; }
  Io send(const void* data, size_t size, Deadline by, std::string* err) override;
  Io drain(Deadline by, std::string* err) override;
  Io receive(Deadline by, uint16_t* word, std::string* err, size_t expected) override;
  void discardInput() override;

  int fd_ = -1;

 private:
  int speed_ = 0;
  ParmrkDecoder decoder_;
  std::deque<uint16_t> received_;
};

}  // namespace

std::unique_ptr<Port> openSerialPort(const std::string& device, std::string* err) {
  auto impl = std::make_unique<TerminalPort>();
  // O_NONBLOCK also keeps open() from waiting for a carrier that an
  // instrument without modem lines never raises.
  impl->fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (impl->fd_ < 0) {
    const int e = errno;
    if (e == EBUSY) {
      *err = device + " is in use by another program";
    } else if (e == EACCES || e == EPERM) {
      *err = "cannot open " + device + ": " + systemError(e);
      const std::string group = groupOwning(device);
      if (!group.empty())
        *err += " (you may need to be in the group \"" + group + "\", which owns the device)";
    } else {
      *err = "cannot open " + device + ": " + systemError(e);
    }
    return nullptr;
  }
  if (!isatty(impl->fd_)) {
    *err = device + " is not a terminal";
    return nullptr;
  }
  if (flock(impl->fd_, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    *err = e == EWOULDBLOCK ? device + " is in use by another program"
                            : "cannot lock " + device + ": " + systemError(e);
    return nullptr;
  }
  // Keeps other programs from opening the port while we hold it; programs
  // that ignore flock() respect this one.
  ioctl(impl->fd_, TIOCEXCL);
  return impl;
}

Io TerminalPort::initialise(int baud, Deadline drainBy, std::string* err) {
  const speed_t speed = termiosSpeed(baud);
  if (speed == B0) {
    *err = "the port does not run at " + std::to_string(baud) + " baud";
    return Io::kError;
  }
  const Io drained = drain(drainBy, err);
  if (drained != Io::kOk) return drained;
  termios tio;
  if (tcgetattr(fd_, &tio) != 0) {
    const int e = errno;
    *err = systemError(e);
    return isHangupErrno(e) ? Io::kHangup : Io::kError;
  }
  // Raw 8-bit characters, no flow control of any kind, no modem control.
  // INPCK with PARMRK (and neither IGNPAR nor IGNBRK) makes the kernel mark
  // characters received with a line error instead of passing them as data.
  tio.c_iflag = INPCK | PARMRK;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag = CLOCAL | CREAD | CS8;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
    const int e = errno;
    *err = systemError(e);
    return isHangupErrno(e) ? Io::kHangup : Io::kError;
  }
  speed_ = baud;
  return Io::kOk;
}

Io TerminalPort::send(const void* data, size_t size, Deadline by, std::string* err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    const int e = errno;
    if (n < 0 && e != EAGAIN && e != EINTR) {
      *err = systemError(e);
      return isHangupErrno(e) ? Io::kHangup : Io::kError;
    }
    short revents = 0;
    const Io waited = waitUntil(fd_, POLLOUT, by, &revents);
    if (waited == Io::kError) *err = systemError(errno);
    if (waited != Io::kOk) return waited;
    if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT)) {
      *err = "the line was hung up";
      return Io::kHangup;
    }
  }
  return Io::kOk;
}

Io TerminalPort::drain(Deadline by, std::string* err) {
  TerminalQueue queue(fd_);
  return drainOutput(queue, speed_, by, err);
}

Io TerminalPort::receive(Deadline by, uint16_t* word, std::string* err, size_t expected) {
  // At 1200 baud a character arrives every 8.3 ms; waking up for each one
  // would cost more than the whole transfer needs.
  constexpr size_t kGather = 64;
  while (received_.empty()) {
    short revents = 0;
    const Io waited = waitUntil(fd_, POLLIN, by, &revents);
    if (waited == Io::kError) *err = systemError(errno);
    if (waited != Io::kOk) return waited;
    uint8_t buf[512];
    ssize_t n = read(fd_, buf, sizeof buf);
    const size_t want = std::min(expected, kGather);
    if (n > 0 && static_cast<size_t>(n) < want && speed_ > 0) {
      const auto rest = std::chrono::microseconds(
          static_cast<long long>(want - static_cast<size_t>(n)) * 10 * 1000000 / speed_);
      if (waitUntil(-1, 0, Clock::now() + rest, nullptr) == Io::kTimeout) {
        const ssize_t more = read(fd_, buf + n, sizeof buf - static_cast<size_t>(n));
        if (more > 0) n += more;
      }
    }
    if (n > 0) {
      decoder_.feed(buf, static_cast<size_t>(n), &received_);
      continue;
    }
    const int e = errno;
    if (n == 0) {
      *err = "the line was hung up";
      return Io::kHangup;
    }
    if (e == EAGAIN || e == EINTR) {
      if ((revents & POLLHUP) && !(revents & POLLIN)) {
        *err = "the line was hung up";
        return Io::kHangup;
      }
      continue;
    }
    *err = systemError(e);
    return isHangupErrno(e) ? Io::kHangup : Io::kError;
  }
  *word = received_.front();
  received_.pop_front();
  return Io::kOk;
}

void TerminalPort::discardInput() {
  tcflush(fd_, TCIFLUSH);
  received_.clear();
  decoder_.reset();
}

std::string defaultDevice(int comNum) { return "/dev/ttyS" + std::to_string(comNum); }

bool isDeviceName(const std::string& portArg) { return portArg.find('/') != std::string::npos; }

}  // namespace wavlift
