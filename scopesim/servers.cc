// The LAN servers' sockets; see servers.h.
#include "servers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "rs232.h"

namespace scopesim {

namespace {

// Listener entries in polled_ are these; connections are their ids (> 0).
constexpr int kCoreEntry = -1;
constexpr int kAbortEntry = -2;
constexpr int kRawEntry = -3;
// The most a connection's unread records may hold beyond one whole record.
constexpr size_t kReadAhead = 65536;
// How long a closed connection's late bytes are read and thrown away.
constexpr std::chrono::seconds kLinger{2};
// What a raw socket's kernel buffer holds of a response (the kernel
// doubles it for its own bookkeeping).
constexpr int kRawSendBuffer = 32768;
// The passes advance() makes before it lets the loop look at the sockets.
constexpr int kMaxPasses = 16;

std::string peer(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "?";
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

LanServers::LanServers(Lan& lan, LanLog log) : lan_(lan), log_(std::move(log)) {}

LanServers::~LanServers() {
  while (!conns_.empty()) close(conns_.begin()->first);
  for (int fd : {coreListener_, abortListener_, rawListener_})
    if (fd >= 0) ::close(fd);
}

int LanServers::listenOn(uint16_t port, uint16_t* bound, std::string* err) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    *err = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

bool LanServers::open(const Options& o, std::string* err) {
  if (o.vxi11) {
    coreListener_ = listenOn(o.vxi11Port, &corePort_, err);
    if (coreListener_ < 0) return false;
    abortListener_ = listenOn(0, &abortPort_, err);
    if (abortListener_ < 0) return false;
    // A record holds a write of maxRecvSize bytes with the call's header;
    // one of a client that does not split its writes still fits while the
    // input buffer would take it.
    maxRecord_ = std::max<size_t>(o.maxRecvSize, kMaxMessage) + 2048;
    Vxi11::Options v;
    v.device = o.device;
    v.maxRecvSize = o.maxRecvSize;
    v.abortPort = abortPort_;
    vxi11_.reset(new Vxi11(lan_, v, *this, log_));
    log_("core channel on 127.0.0.1:" + std::to_string(corePort_) +
             ", abort channel on 127.0.0.1:" + std::to_string(abortPort_) + ", device " + o.device +
             ", maxRecvSize " + std::to_string(o.maxRecvSize),
         "vxi11");
  }
  if (o.socket) {
    rawListener_ = listenOn(o.socketPort, &socketPort_, err);
    if (rawListener_ < 0) return false;
    log_("socket server on 127.0.0.1:" + std::to_string(socketPort_), "socket");
  }
  return true;
}

void LanServers::pollSet(std::vector<pollfd>* fds) {
  polled_.clear();
  const struct {
    int fd;
    int entry;
  } listeners[] = {
      {coreListener_, kCoreEntry}, {abortListener_, kAbortEntry}, {rawListener_, kRawEntry}};
  for (const auto& l : listeners) {
    if (l.fd < 0) continue;
    // A full house still accepts, to close the newcomer at once rather than
    // leave it hanging in the backlog.
    fds->push_back({l.fd, POLLIN, 0});
    polled_.push_back(l.entry);
  }
  for (auto& entry : conns_) {
    Conn& c = entry.second;
    short events = 0;
    if (c.closing) {
      events = POLLIN;
    } else if (c.kind == kRaw) {
      // A message waiting its turn holds the rest of what the client sent.
      if (c.messages.empty()) events |= POLLIN;
      if (lan_.pending(c.client).size > 0) events |= POLLOUT;
    } else {
      if (c.records.buffered() < maxRecord_ + kReadAhead) events |= POLLIN;
      if (c.outAt < c.out.size()) events |= POLLOUT;
    }
    fds->push_back({c.fd, events, 0});
    polled_.push_back(entry.first);
  }
}

void LanServers::handle(const pollfd* fds, Time now) {
  // Connections first: a client that went, seen in the same wake as one
  // that came, has gone before the newcomer arrives.
  for (size_t i = 0; i < polled_.size(); ++i) {
    const int entry = polled_[i];
    if (entry < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const auto it = conns_.find(entry);
    if (it != conns_.end()) receive(entry, it->second, now);
  }
  for (size_t i = 0; i < polled_.size(); ++i) {
    if (!fds[i].revents) continue;
    if (polled_[i] == kCoreEntry)
      accept(coreListener_, kCore);
    else if (polled_[i] == kAbortEntry)
      accept(abortListener_, kAbortChannel);
    else if (polled_[i] == kRawEntry)
      accept(rawListener_, kRaw);
  }
}

void LanServers::accept(int listener, Kind kind) {
  for (int i = 0; i < 16; ++i) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (conns_.size() >= kMaxConnections) {
      log_("connection from " + peer(fd) + " refused: " + std::to_string(kMaxConnections) +
               " connections already",
           kind == kRaw ? "socket" : "vxi11");
      ::close(fd);
      continue;
    }
    // Small answers go out at once rather than waiting for the next.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (kind == kRaw) {
      // An instrument's network buffers are small: what a client has not
      // read of a long response is mostly still in the instrument when
      // the client goes, not in this machine's socket buffers.
      const int size = kRawSendBuffer;
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    const int id = next_++;
    Conn& c =
        conns_.emplace(id, Conn(fd, kind, kind == kAbortChannel ? 4096 : maxRecord_)).first->second;
    if (kind == kRaw) c.client = lan_.join("socket:" + std::to_string(id), true);
    log_("connection " + std::to_string(id) + " from " + peer(fd) +
             (kind == kCore           ? " on the core channel"
              : kind == kAbortChannel ? " on the abort channel"
                                      : ""),
         name(id, c));
  }
}

void LanServers::receive(int id, Conn& c, Time now) {
  char buf[65536];
  const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    if (c.closing) {
      close(id);
      return;
    }
    if (c.kind == kRaw) {
      // Messages that came whole before the end are the instrument's to
      // carry out; their responses wait for the next client.
      while (!c.messages.empty() && lan_.mayTalk(c.client, now)) {
        lan_.message(c.client, c.messages.front(), now);
        c.messages.pop_front();
      }
    }
    retire(id, c, now,
           n == 0 ? "closed by the client" : std::string("lost: ") + std::strerror(errno));
    close(id);
    return;
  }
  if (c.closing) return;
  take(c, buf, static_cast<size_t>(n));
}

void LanServers::take(Conn& c, const char* data, size_t size) {
  if (c.kind != kRaw) {
    c.records.feed(data, size);
    return;
  }
  for (size_t i = 0; i < size; ++i) {
    const char ch = data[i];
    if (ch != '\n') {
      if (c.line.size() < kMaxMessage)
        c.line += ch;
      else
        c.overflow = true;
      continue;
    }
    if (!c.line.empty() && c.line.back() == '\r') c.line.pop_back();
    if (c.overflow)
      log_("ignored a message of over " + std::to_string(kMaxMessage) +
               " bytes: the input buffer is full",
           lan_.who(c.client));
    else if (!c.line.empty())
      c.messages.push_back(std::move(c.line));
    c.line.clear();
    c.overflow = false;
  }
}

void LanServers::advance(Time now) {
  busy_ = false;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    lan_.advance(now);
    if (vxi11_) vxi11_->advance(now);
    bool moved = false;
    std::vector<int> ids;
    for (const auto& entry : conns_) ids.push_back(entry.first);
    for (int id : ids) {
      const auto it = conns_.find(id);
      if (it != conns_.end()) moved = serve(id, it->second, now) || moved;
    }
    for (int id : ids) {
      const auto it = conns_.find(id);
      if (it == conns_.end()) continue;
      Conn& c = it->second;
      if (c.dropped && !c.closing) {
        retire(id, c, now, "dropped");
        moved = true;
      } else if (c.closing && now >= c.closeBy) {
        close(id);
      }
    }
    if (!moved) return;
  }
  busy_ = true;
}

bool LanServers::serve(int id, Conn& c, Time now) {
  if (c.closing || c.dropped) return false;
  bool moved = false;
  if (c.kind == kRaw) {
    // What a message's response has put on the socket has gone out: the
    // next message interrupts only what the socket could not take yet.
    for (;;) {
      const Lan::Out out = lan_.pending(c.client);
      if (out.size > 0) {
        const ssize_t n = send(c.fd, out.data, out.size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          retire(id, c, now, std::string("lost: ") + std::strerror(errno));
          close(id);
          return true;
        }
        if (n > 0) {
          lan_.sent(c.client, static_cast<size_t>(n), now);
          moved = true;
          if (static_cast<size_t>(n) == out.size && out.dropAfter) {
            log_("connection dropped in the middle of the response", lan_.who(c.client));
            c.dropped = true;
            return true;
          }
          continue;
        }
      }
      if (c.messages.empty() || !lan_.mayTalk(c.client, now)) break;
      lan_.message(c.client, c.messages.front(), now);
      c.messages.pop_front();
      moved = true;
    }
    return moved;
  }
  for (;;) {
    if (!flush(c)) {
      retire(id, c, now, std::string("lost: ") + std::strerror(errno));
      close(id);
      return true;
    }
    if (c.outAt < c.out.size() || c.dropped || vxi11_->waiting(id)) break;
    std::string record;
    const rpc::Records::Next next = c.records.next(&record);
    if (next == rpc::Records::kMore) break;
    if (next == rpc::Records::kTooLong) {
      log_("a record longer than " + std::to_string(c.kind == kCore ? maxRecord_ : 4096) +
               " bytes: connection closed",
           name(id, c));
      c.dropped = true;
      moved = true;
      break;
    }
    vxi11_->call(c.kind == kCore ? Vxi11::kCoreChannel : Vxi11::kAbortChannel, id, record, now);
    moved = true;
  }
  return moved;
}

bool LanServers::flush(Conn& c) {
  while (c.outAt < c.out.size()) {
    const ssize_t n =
        send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.outAt += static_cast<size_t>(n);
  }
  c.out.clear();
  c.outAt = 0;
  return true;
}

void LanServers::reply(int conn, const std::string& record) {
  const auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  c.out += rpc::frame(record);
  // The answer goes now: the next call of this connection waits for it.
  flush(c);
}

void LanServers::drop(int conn) {
  const auto it = conns_.find(conn);
  if (it != conns_.end()) it->second.dropped = true;
}

void LanServers::retire(int id, Conn& c, Time now, const std::string& why) {
  if (c.closing) return;
  log_("connection " + std::to_string(id) + " " + why, name(id, c));
  if (c.kind == kRaw)
    lan_.leave(c.client);
  else if (c.kind == kCore && vxi11_)
    vxi11_->closed(id);
  flush(c);
  shutdown(c.fd, SHUT_WR);
  c.closing = true;
  c.closeBy = now + kLinger;
}

void LanServers::close(int id) {
  const auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  if (!c.closing) {
    if (c.kind == kRaw)
      lan_.leave(c.client);
    else if (c.kind == kCore && vxi11_)
      vxi11_->closed(id);
  }
  ::close(c.fd);
  conns_.erase(it);
}

std::string LanServers::name(int id, const Conn& c) const {
  return c.kind == kRaw ? "socket:" + std::to_string(id) : "vxi11";
}

LanServers::Time LanServers::nextWake(Time now) const {
  if (busy_) return now;
  Time next = lan_.nextDue();
  for (const auto& entry : conns_)
    if (!entry.second.messages.empty()) next = std::min(next, lan_.holdEnds(now));
  if (vxi11_) next = std::min(next, vxi11_->nextWake());
  for (const auto& entry : conns_)
    if (entry.second.closing) next = std::min(next, entry.second.closeBy);
  return next;
}

}  // namespace scopesim
