// The serial port service on POSIX terminals (Linux serial ports, USB-serial
// adapters, pseudo-terminals). Every wait goes through the system layer's
// ppoll(), which a stop signal ends.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "drain.h"
#include "gather.h"
#include "parmrk.h"
#include "serial.h"

namespace wavlift {
namespace {

std::string systemError(int error) { return std::strerror(error); }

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
class TerminalPort final : public SerialPort {
 public:
  ~TerminalPort() override {
    if (fd_ >= 0) {
      // Only a mode this port set: a run refused because another holds the
      // port must not take that run's hold away.
      if (exclusive_) ioctl(fd_, TIOCNXCL);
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
  bool exclusive_ = false;  // TIOCEXCL was set through this descriptor

 private:
  int speed_ = 0;
  ParmrkDecoder decoder_;
  std::deque<uint16_t> received_;
};

}  // namespace

std::unique_ptr<SerialPort> openSerialPort(const std::string& device, std::string* err) {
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
  impl->exclusive_ = ioctl(impl->fd_, TIOCEXCL) == 0;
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
  while (received_.empty()) {
    short revents = 0;
    const Io waited = waitUntil(fd_, POLLIN, by, &revents);
    if (waited == Io::kError) *err = systemError(errno);
    if (waited != Io::kOk) return waited;
    uint8_t buf[512];
    ssize_t n = read(fd_, buf, sizeof buf);
    const auto rest = gatherTime(n > 0 ? static_cast<size_t>(n) : 0, expected, speed_);
    if (rest.count() > 0 && waitUntil(-1, 0, Clock::now() + rest, nullptr) == Io::kTimeout) {
      const ssize_t more = read(fd_, buf + n, sizeof buf - static_cast<size_t>(n));
      if (more > 0) n += more;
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

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string readFirstLine(const std::string& path) {
  std::string line;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, f)) line = buf;
    std::fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// "/dev/serial/by-id" + "../../ttyUSB0" = "/dev/ttyUSB0", by the text alone:
// the tree may be a test's copy in which the devices do not exist.
std::string resolve(const std::string& dir, const std::string& target) {
  const std::string joined = target[0] == '/' ? target : dir + "/" + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    const std::string part = joined.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string path;
  for (const std::string& p : parts) path += "/" + p;
  return path;
}

// ttyS2 before ttyS10.
bool naturalLess(const std::string& a, const std::string& b) {
  const size_t da = a.find_first_of("0123456789"), db = b.find_first_of("0123456789");
  if (da != std::string::npos && db != std::string::npos && a.compare(0, da, b, 0, db) == 0)
    return std::atoi(a.c_str() + da) < std::atoi(b.c_str() + db);
  return a < b;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts(const std::string& root) {
  const std::string base = root == "/" ? "" : root;
  std::vector<std::string> names;
  for (const std::string& name : entries(base + "/sys/class/tty")) {
    const std::string dir = base + "/sys/class/tty/" + name;
    // Linux makes a ttyS for every port the driver could have; only those
    // with a UART type other than 0 ("unknown") have one behind them.
    if (name.rfind("ttyS", 0) == 0) {
      const std::string type = readFirstLine(dir + "/type");
      if (type.empty() || type == "0") continue;
    } else if (name.rfind("ttyUSB", 0) != 0 && name.rfind("ttyACM", 0) != 0) {
      continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), naturalLess);
  std::vector<SerialPortInfo> ports;
  for (const std::string& name : names) ports.push_back({"/dev/" + name, ""});
  // Adapters by the name they carry, which stays when their number changes.
  const std::string byId = "/dev/serial/by-id";
  std::vector<std::string> ids = entries(base + byId);
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    char target[PATH_MAX];
    const ssize_t n = readlink((base + byId + "/" + id).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    const std::string device = resolve(byId, target);
    for (SerialPortInfo& p : ports)
      if (p.device == device) {
        p.description += (p.description.empty() ? "" : ", ") + byId + "/" + id;
      }
  }
  return ports;
}

std::string defaultDevice(int comNum) { return "/dev/ttyS" + std::to_string(comNum); }

bool isDeviceName(const std::string& portArg) { return portArg.find('/') != std::string::npos; }

}  // namespace wavlift
