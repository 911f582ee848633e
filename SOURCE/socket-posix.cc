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
#include <memory>
#include <system_error>
#include <thread>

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

// getaddrinfo() takes no deadline and no stop: a resolver that does not
// answer holds it for the resolver's own timeouts, 5 s a try and a try for
// each search domain. The lookup runs on a thread of its own that says on a
// pipe when it is done, and the wait for it is one of ours. A lookup given
// up on finishes by itself and frees what it found.
struct Lookup {
  std::string host, port;
  addrinfo* found = nullptr;
  int gai = EAI_SYSTEM;
  int error = 0;
  int done[2] = {-1, -1};
  ~Lookup() {
    if (found) freeaddrinfo(found);
    for (int fd : done)
      if (fd >= 0) close(fd);
  }
};

Io lookUp(const std::string& host, const std::string& port, Deadline by, addrinfo** found,
          std::string* err) {
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->port = port;
  if (pipe2(lookup->done, O_CLOEXEC) != 0) {
    *err = std::strerror(errno);
    return Io::kError;
  }
  // The thread takes the stop signals' mask from this one, where they are
  // blocked outside the waits: none is ever handled on it.
  try {
    std::thread([lookup] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      lookup->gai = getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &lookup->found);
      lookup->error = errno;
      const char byte = 0;
      if (write(lookup->done[1], &byte, 1) < 0) return;
    }).detach();
  } catch (const std::system_error& e) {
    *err = e.what();
    return Io::kError;
  }
  short revents = 0;
  const Io waited = waitUntil(lookup->done[0], POLLIN, by, &revents);
  if (waited == Io::kTimeout) {
    *err = "cannot find the host " + host + ": no answer from the resolver in the time allowed";
    return Io::kError;
  }
  if (waited != Io::kOk) {
    *err = waited == Io::kInterrupted ? "interrupted while looking up " + host
                                      : std::string(std::strerror(errno));
    return waited;
  }
  if (lookup->gai != 0) {
    *err = "cannot find the host " + host + ": " +
           (lookup->gai == EAI_SYSTEM ? std::strerror(lookup->error) : gai_strerror(lookup->gai));
    return Io::kError;
  }
  *found = lookup->found;
  lookup->found = nullptr;
  return Io::kOk;
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) close(static_cast<int>(fd_));
}

Io Socket::connect(const std::string& host, const std::string& port, const std::string& shown,
                   Deadline by, std::string* err) {
  addrinfo* found = nullptr;
  const Io looked = lookUp(host, port, by, &found, err);
  if (looked != Io::kOk) return looked;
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

std::string Socket::peerHost() const {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  char host[NI_MAXHOST];
  if (getpeername(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return "";
  return host;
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
