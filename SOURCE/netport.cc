#include "netport.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "comport.h"
#include "drain.h"
#include "socket.h"
#include "telnet.h"

namespace wavlift {
namespace {

namespace tn = telnet;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The socket is the only part of it that waits: the Telnet session turns
// bytes into data and replies and back, the Com Port control decides what to
// ask and how long to wait for the answer, and every wait of either is one
// of the port's, bounded by its deadline.
class NetworkPort final : public Port, private OutputQueue, private ComPortLink {
 public:
  explicit NetworkPort(const NetworkAddress& address)
      : address_(address), control_(&session_, this, address.shown) {}

  bool connect(std::string* err);

  Io initialise(int baud, Deadline drainBy, std::string* err) override;
  int speed() const override { return speed_; }
  bool fixedSpeed() const override { return !address_.rfc2217; }
  Io send(const void* data, size_t size, Deadline by, std::string* err) override;
  Io drain(Deadline by, std::string* err) override;
  Io receive(Deadline by, uint16_t* word, std::string* err, size_t expected) override;
  void discardInput() override;
  std::vector<std::string> takeNotes() override { return control_.takeNotes(); }

 private:
  // The socket's queue is what the drain watches; what the server does with
  // the bytes after that, no request reports.
  Io queued(size_t* count, std::string* err) override {
    // A connection the server has closed never empties its queue.
    const Io io = pump(Clock::now(), false, err);
    if (io == Io::kHangup) return io;
    *count = socket_.unsent();
    return Io::kOk;
  }
  Io flush(Deadline, std::string*) override { return Io::kOk; }

  Io transmit(Deadline by, std::string* err) override {
    const std::string bytes = session_.takeOutput();
    return socket_.send(bytes.data(), bytes.size(), by, err);
  }
  Io await(Deadline by, std::string* err) override { return pump(by, true, err); }
  // Sends the answers the session owes the server, by the deadline.
  Io passAnswers(Deadline by, std::string* err);

  // Waits (by the deadline, or not at all) for bytes from the server and
  // takes them.
  Io pump(Deadline by, bool wait, std::string* err);
  void take(const std::string& raw);

  NetworkAddress address_;
  Socket socket_;
  tn::Session session_;
  ComPortControl control_;
  std::deque<uint16_t> received_;
  bool closed_ = false;
  std::string closedWhy_;
  int speed_ = 0;
};

void NetworkPort::take(const std::string& raw) {
  if (!address_.rfc2217) {
    for (unsigned char c : raw) received_.push_back(c);
    return;
  }
  session_.receive(raw.data(), raw.size());
  tn::Received r;
  while (session_.next(&r)) {
    if (r.kind == tn::Received::kData) {
      received_.push_back(r.word);
    } else if (control_.take(r)) {
      // An awaited purge's answer: what came ahead of it had left the server
      // before it emptied its buffer, as stale as what it emptied, line
      // errors included.
      received_.clear();
      session_.forgetLineError();
    }
  }
}

Io NetworkPort::passAnswers(Deadline by, std::string* err) {
  // They leave at the next send or wait rather than from inside the read
  // that found them, where a server that takes nothing would hold the read;
  // a wait lets them take no longer than itself.
  if (!session_.hasOutput()) return Io::kOk;
  std::string why;
  const Io io = transmit(by, &why);
  if (io == Io::kTimeout || io == Io::kInterrupted) {
    *err = why;
    return io;
  }
  // A connection that has gone is told by the receive that follows, in the
  // words it has without them.
  return Io::kOk;
}

Io NetworkPort::pump(Deadline by, bool wait, std::string* err) {
  if (closed_) {
    *err = closedWhy_;
    return Io::kHangup;
  }
  if (wait) {
    const Io passed = passAnswers(by, err);
    if (passed != Io::kOk) return passed;
  }
  std::string raw, why;
  const Io io = wait ? socket_.receive(&raw, by, &why) : socket_.receiveNow(&raw, &why);
  take(raw);
  if (io == Io::kHangup) {
    // What came before the end is still good.
    closed_ = true;
    closedWhy_ = why;
    if (!raw.empty()) return Io::kOk;
  }
  if (io != Io::kOk) *err = why;
  return io;
}

bool NetworkPort::connect(std::string* err) {
  const Deadline by = Clock::now() + kConnectTimeout;
  const Io io = socket_.connect(address_.host, address_.port, address_.shown, by, err);
  if (io != Io::kOk) {
    if (io == Io::kTimeout)
      *err = "cannot reach " + address_.shown + ": no answer within " +
             std::to_string(kConnectTimeout.count()) + " s";
    return false;
  }
  if (!address_.rfc2217) return true;
  session_.open();
  std::string why;
  if (transmit(by, &why) != Io::kOk) {
    *err = "cannot reach " + address_.shown + ": " + why;
    return false;
  }
  const std::string notRfc2217 =
      address_.shown + " does not speak RFC 2217 (Telnet Com Port Control)";
  while (session_.opening() == tn::Session::kAsked) {
    // A server that keeps talking without ever agreeing must not hold the
    // wait past its deadline.
    const Io got = Clock::now() >= by ? Io::kTimeout : pump(by, true, &why);
    if (got == Io::kTimeout) {
      *err =
          notRfc2217 + ": no answer to it within " + std::to_string(kConnectTimeout.count()) + " s";
      return false;
    }
    if (got == Io::kInterrupted) {
      *err = "interrupted while connecting to " + address_.shown;
      return false;
    }
    if (got != Io::kOk) {
      *err = "the connection to " + address_.shown + " was lost: " + why;
      return false;
    }
  }
  if (session_.opening() == tn::Session::kRefused) {
    *err = notRfc2217 + ": it refuses the option";
    return false;
  }
  return true;
}

Io NetworkPort::initialise(int baud, Deadline drainBy, std::string* err) {
  const Io drained = drain(drainBy, err);
  if (drained != Io::kOk) return drained;
  if (address_.rfc2217) return control_.setSpeed(baud, drainBy, &speed_, err);
  speed_ = baud;
  return Io::kOk;
}

Io NetworkPort::send(const void* data, size_t size, Deadline by, std::string* err) {
  if (closed_) {
    *err = closedWhy_;
    return Io::kHangup;
  }
  if (!address_.rfc2217) return socket_.send(data, size, by, err);
  session_.sendData(data, size);
  return transmit(by, err);
}

Io NetworkPort::drain(Deadline by, std::string* err) {
  const Io passed = passAnswers(by, err);
  if (passed != Io::kOk) return passed;
  return drainOutput(*this, speed_, by, err);
}

Io NetworkPort::receive(Deadline by, uint16_t* word, std::string* err, size_t expected) {
  // As on a local port, the characters of a curve are let gather for their
  // time on the line rather than taken one wake-up each.
  constexpr size_t kGather = 64;
  while (received_.empty()) {
    const Io io = pump(by, true, err);
    if (io != Io::kOk) return io;
    // Telnet commands without data, however many, are no character.
    if (received_.empty() && Clock::now() >= by) return Io::kTimeout;
    const size_t want = std::min(expected, kGather);
    if (!received_.empty() && received_.size() < want && speed_ > 0 && !closed_) {
      const auto rest = lineTime(want - received_.size(), speed_);
      if (pauseUntil(std::min(by, Clock::now() + rest)) == Io::kOk) pump(by, false, err);
    }
  }
  *word = received_.front();
  received_.pop_front();
  return Io::kOk;
}

void NetworkPort::discardInput() {
  // What the server had sent before it emptied its buffer is still on its
  // way, and only its answer tells it from the reply to our next command:
  // the answer drops what came ahead of it and keeps what follows. Without
  // an answer, what came so far goes.
  if (address_.rfc2217 && !closed_ && control_.purge()) return;
  std::string ignored;
  pump(Clock::now(), false, &ignored);
  received_.clear();
  session_.forgetLineError();
}

}  // namespace

bool isNetworkName(const std::string& name) {
  return startsWith(name, "rfc2217://") || startsWith(name, "tcp://");
}

bool parseNetworkAddress(const std::string& name, NetworkAddress* a, std::string* err) {
  const bool rfc2217 = startsWith(name, "rfc2217://");
  if (!rfc2217 && !startsWith(name, "tcp://")) return false;
  const std::string scheme = rfc2217 ? "rfc2217://" : "tcp://";
  const std::string rest = name.substr(scheme.size());
  std::string host, port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
      host = rest.substr(1, close - 1);
      port = rest.substr(close + 2);
    }
  } else {
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(':') == colon) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
  }
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (host.empty() || !digits || std::stol(port) < 1 || std::stol(port) > 65535 ||
      host.find_first_of("/ ") != std::string::npos) {
    if (err) *err = name + ": a port on the network is written " + scheme + "HOST:PORT";
    return false;
  }
  a->rfc2217 = rfc2217;
  a->host = host;
  a->port = port;
  a->shown = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  return true;
}

std::unique_ptr<Port> openNetworkPort(const NetworkAddress& address, std::string* err) {
  auto port = std::make_unique<NetworkPort>(address);
  if (!port->connect(err)) return nullptr;
  return port;
}

}  // namespace wavlift
