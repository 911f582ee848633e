// TCP connections on POSIX: non-blocking sockets, every wait a ppoll() of
// the system layer.
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "socket.h"

namespace wavlift {
namespace {

bool isHangup(int e) { return e == ECONNRESET || e == EPIPE || e == ENOTCONN || e == ETIMEDOUT; }

Io fromErrno(int e, std::string* err) {
  *err = std::strerror(e);
  return isHangup(e) ? Io::kHangup : Io::kError;
}

// Sends the acknowledgement of what was read now instead of 40 ms or more
// later. A server that holds its next small segment until the last one is
// acknowledged (Nagle's algorithm: ser2net's answer to a speed change, the
// rest of a reply) would wait that long for each. Linux drops back into
// delayed acknowledgements by itself, so this is asked again after every
// read that took something.
void acknowledgeNow(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) close(static_cast<int>(fd_));
}

Io Socket::connect(const std::string& host, const std::string& port, const std::string& shown,
                   Deadline by, std::string* err) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0) {
    *err = "cannot find the host " + host + ": " +
           (gai == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(gai));
    return Io::kError;
  }
  std::string why = "no address";
  Io result = Io::kError;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    int e = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (e == EINPROGRESS) {
      short revents = 0;
      result = waitUntil(fd, POLLOUT, by, &revents);
      if (result == Io::kOk) {
        socklen_t len = sizeof e;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
      } else if (result == Io::kTimeout) {
        why = "no answer within the time allowed";
      } else if (result == Io::kError) {
        why = std::strerror(errno);
      }
      if (result != Io::kOk) {
        close(fd);
        if (result == Io::kInterrupted) break;
        continue;
      }
    }
    if (e != 0) {
      why = std::strerror(e);
      result = Io::kError;
      close(fd);
      continue;
    }
    // Commands are short and a reply waits on each: send them at once.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    acknowledgeNow(fd);
    fd_ = fd;
    result = Io::kOk;
    break;
  }
  freeaddrinfo(found);
  if (result == Io::kInterrupted) {
    *err = "interrupted while connecting to " + shown;
    return result;
  }
  if (result != Io::kOk) {
    *err = "cannot reach " + shown + ": " + why;
    return result == Io::kTimeout ? Io::kTimeout : Io::kError;
  }
  return Io::kOk;
}

Io Socket::send(const void* data, size_t size, Deadline by, std::string* err) {
  const int fd = static_cast<int>(fd_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      handed_ += static_cast<unsigned long long>(n);
      continue;
    }
    const int e = errno;
    if (e != EAGAIN && e != EINTR) return fromErrno(e, err);
    short revents = 0;
    const Io waited = waitUntil(fd, POLLOUT, by, &revents);
    if (waited == Io::kError) return fromErrno(errno, err);
    if (waited != Io::kOk) return waited;
  }
  return Io::kOk;
}

Io Socket::receiveNow(std::string* into, std::string* err) {
  const int fd = static_cast<int>(fd_);
  // A server that floods the connection gets its bytes taken a piece at a
  // time, never all it can send in one call.
  size_t taken = 0;
  const auto done = [fd, &taken](Io io) {
    if (taken > 0) acknowledgeNow(fd);
    return io;
  };
  while (taken < kReceivePiece) {
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      into->append(buf, static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      *err = "the connection was closed";
      return done(Io::kHangup);
    }
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) return done(Io::kOk);
    if (e != EINTR) return done(fromErrno(e, err));
  }
  return done(Io::kOk);
}

Io Socket::receive(std::string* into, Deadline by, std::string* err) {
  short revents = 0;
  const Io waited = waitUntil(static_cast<int>(fd_), POLLIN, by, &revents);
  if (waited == Io::kError) return fromErrno(errno, err);
  if (waited != Io::kOk) return waited;
  return receiveNow(into, err);
}

size_t Socket::unsent() const {
  int queued = 0;
  if (ioctl(static_cast<int>(fd_), TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

bool Socket::progress(Progress* p) const {
  *p = Progress{};
  const int fd = static_cast<int>(fd_);
  // SIOCOUTQ counts from the first byte not acknowledged, SIOCOUTQNSD from
  // the first not sent, both to the last byte handed over.
  int unacknowledged = 0, held = 0;
  if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) return false;
  if (ioctl(fd, SIOCOUTQNSD, &held) != 0 || held < 0) held = 0;
  p->unacknowledged = static_cast<size_t>(unacknowledged);
  p->held = static_cast<size_t>(held);
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
      len >= offsetof(tcp_info, tcpi_total_retrans) + sizeof info.tcpi_total_retrans) {
    p->resent = info.tcpi_total_retrans;
    p->resentKnown = true;
  }
  return true;
}

}  // namespace wavlift
