// The portmapper's client; see portmap.h.
#include "portmap.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "rpc.h"

namespace scopesim {
namespace portmap {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for fd to be ready for `events` until the deadline, with the
// signals held as they are: a stop waits for the main loop.
bool await(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out anew each turn, so interruptions cannot stretch the deadline. True
  // may also mean an error or a hang-up on fd, which the caller's next call on it then reports.
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p{fd, events, 0};
    const int n = ppoll(&p, 1, &ts, nullptr);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A TCP connection to 127.0.0.1:port, or -1 with errno.
int connectTo(uint16_t port, Clock::time_point deadline) {
  // Non-blocking, so that connecting, too, is bound by the deadline.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    int err = errno;
    if (err == EINPROGRESS) {
      socklen_t len = sizeof err;
      // Writable only means that the attempt has ended; SO_ERROR tells how, for example
      // ECONNREFUSED when nobody listens.
      err = !await(fd, POLLOUT, deadline)                           ? ETIMEDOUT
            : getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ? errno
                                                                    : err;
    }
    if (err != 0) {
      close(fd);
      // Set again after close, which may change errno; call() puts it in its message.
      errno = err;
      return -1;
    }
  }
  return fd;
}

// The argument shared by the set, unset and getport calls; those that need no port pass 0.
rpc::Writer mapping(uint32_t prog, uint32_t vers, uint16_t port) {
  rpc::Writer w;
  w.u32(prog).u32(vers).u32(kTcp).u32(port);
  return w;
}

// True means only that the portmapper answered. Its verdict is in *value: 0 for a refused set or
// unset, or the port for getport.
bool answer(uint32_t proc, uint32_t prog, uint32_t vers, uint16_t port, uint32_t* value,
            std::string* err) {
  std::string results;
  if (!call(proc, mapping(prog, vers, port).bytes(), &results, err)) return false;
  rpc::Reader r(results);
  if (!r.u32(value)) {
    *err = "the portmapper's answer is short";
    return false;
  }
  return true;
}

}  // namespace

bool call(uint32_t proc, const std::string& args, std::string* results, std::string* err,
          uint16_t portmapper) {
  // One deadline of 2 s covers connecting, sending and receiving together.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  const int fd = connectTo(portmapper, deadline);
  if (fd < 0) {
    *err = std::string("no portmapper at 127.0.0.1:") + std::to_string(portmapper) + " (" +
           std::strerror(errno) + ")";
    return false;
  }
  const uint32_t xid =
      static_cast<uint32_t>(Clock::now().time_since_epoch().count()) ^ static_cast<uint32_t>(proc);
  const std::string out = rpc::frame(rpc::call(xid, kProgram, kVersion, proc, args));
  size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL turns a connection closed by the other end into an error; otherwise SIGPIPE
    // would end the simulator.
    const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!await(fd, POLLOUT, deadline)) break;
    } else {
      break;
    }
  }
  rpc::Records records(65536);
  std::string record;
  rpc::Records::Next next = rpc::Records::kMore;
  // TCP may deliver the reply in pieces, so reading goes on until a record is whole. After an
  // incomplete send this loop is skipped, and the test below reports no answer.
  while (sent == out.size() && next == rpc::Records::kMore) {
    if (!await(fd, POLLIN, deadline)) break;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) break;
    if (n > 0) records.feed(buf, static_cast<size_t>(n));
    next = records.next(&record);
  }
  close(fd);
  rpc::Reply reply;
  // The xid must match the one sent, or the reply belongs to another call.
  if (next != rpc::Records::kRecord || !rpc::readReply(record, &reply) || reply.xid != xid) {
    *err = "the portmapper at 127.0.0.1:" + std::to_string(portmapper) + " did not answer";
    return false;
  }
  if (!reply.accepted || reply.stat != rpc::kSuccess) {
    *err = "the portmapper refused the call (" + std::to_string(reply.stat) + ")";
    return false;
  }
  *results = record.substr(reply.results);
  return true;
}

// Tells whether somebody listens on the port, by connecting and closing at once; no data is sent.
bool accepts(uint16_t port) {
  const int fd = connectTo(port, Clock::now() + std::chrono::seconds(1));
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// Asks up to four calls of 2 s and one probe of 1 s, so a portmapper that hardly answers can hold
// the start for about 9 s.
bool Registration::make(uint32_t prog, uint32_t vers, uint16_t port, std::string* err) {
  uint32_t done = 0;
  if (!answer(kSet, prog, vers, port, &done, err)) return false;
  if (!done) {
    // Program and version are someone's already. A server that was killed
    // leaves its port behind with nobody listening: that one goes.
    uint32_t theirs = 0;
    if (!answer(kGetPort, prog, vers, 0, &theirs, err)) return false;
    // The range test comes before the cast, which would turn 65537 into port 1.
    if (theirs != 0 && theirs <= 65535 && accepts(static_cast<uint16_t>(theirs))) {
      *err = "the portmapper has program " + std::to_string(prog) + " version " +
             std::to_string(vers) + " for another server, on port " + std::to_string(theirs);
      return false;
    }
    uint32_t unset = 0;
    // The unset's verdict is not looked at; the second set decides.
    if (!answer(kUnset, prog, vers, 0, &unset, err) || !answer(kSet, prog, vers, port, &done, err))
      return false;
    if (!done) {
      *err = "the portmapper refused to register program " + std::to_string(prog);
      return false;
    }
  }
  // Set only on success, so undo() leaves another server's registration alone.
  made_ = true;
  prog_ = prog;
  vers_ = vers;
  return true;
}

void Registration::undo() {
  if (!made_) return;
  // Cleared first, so a second call does nothing. A failed unset is ignored.
  made_ = false;
  uint32_t done = 0;
  std::string err;
  answer(kUnset, prog_, vers_, 0, &done, &err);
}

}  // namespace portmap
}  // namespace scopesim
