#include "netport.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "comport.h"
#include "drain.h"
#include "gather.h"
#include "telnet.h"

namespace wavlift {
namespace {

namespace tn = telnet;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A line on a serial device server: the connection carries the data, the
// Com Port control the speed changes and purges.
//
// A command has left once this machine has sent it; waiting for the
// server's acknowledgement as well would cost each one the server's delayed
// acknowledgement (40 ms from ser2net), for nothing: the bytes of one
// connection arrive in the order they were sent. A speed change is the one
// place where the server's timing matters: its line must have sent the data
// before it at the old speed, and an instrument told to switch must have
// had its pause. The session counts both from the moment the data was
// handed over, which is the moment it reached the server unless it was
// held up on the way: kept back here by a full window, or lost and sent
// again. So a speed change waits until the server has acknowledged the
// line's data, and when that data was held up, it comes as long after the
// data's arrival as the session had it come after the handing.
class NetworkPort final : public SerialPort {
 public:
  NetworkPort(const NetworkAddress& address, Notes* notes)
      : address_(address),
        connection_(address.rfc2217),
        control_(&connection_, notes, address.shown),
        unsentQueue_(this, SocketQueue::kUnsent),
        unacknowledgedQueue_(this, SocketQueue::kUnacknowledgedLine) {}

  bool connect(std::string* err);

  Io initialise(int baud, Deadline drainBy, std::string* err) override;
  int speed() const override { return speed_; }
  bool fixedSpeed() const override { return address_.fixedSpeed(); }
  Io send(const void* data, size_t size, Deadline by, std::string* err) override;
  Io drain(Deadline by, std::string* err) override;
  Io receive(Deadline by, uint16_t* word, std::string* err, size_t expected) override;
  void discardInput() override;

 private:
  // What the drains watch: the bytes this machine has not sent yet, or the
  // line's bytes the server has not acknowledged yet. What the server does
  // with them after that, no request reports: ser2net 4.3.11 sends no
  // line-state word when its transmitter empties.
  class SocketQueue final : public OutputQueue {
   public:
    enum Count { kUnsent, kUnacknowledgedLine };
    SocketQueue(NetworkPort* port, Count count) : port_(port), count_(count) {}
    Io queued(size_t* count, std::string* err) override {
      // A connection the server has closed never empties its queue.
      if (port_->connection_.pump(Clock::now(), false, err) == Io::kHangup) return Io::kHangup;
      Socket::Progress progress;
      port_->connection_.socket().progress(&progress);
      *count = count_ == kUnsent ? progress.held : port_->unacknowledgedLine(progress);
      return Io::kOk;
    }
    Io flush(Deadline, std::string*) override { return Io::kOk; }

   private:
    NetworkPort* port_;
    Count count_;
  };

  // Takes in what has come, the server's answers to the control.
  Io pump(Deadline by, bool wait, std::string* err);
  // Decodes what was taken in and not yet decoded: a wait for an answer
  // stops at the answer, and what followed it waits here.
  void decode();
  // Of the connection's bytes up to the line's last, those the server has
  // not acknowledged (the requests and answers among them counted as data,
  // which only makes the estimate longer).
  size_t unacknowledgedLine(const Socket::Progress& progress);
  // Bytes of the line reached the server only by this moment: its line is
  // busy with them until their time after it.
  void arrivedLate(Deadline at, size_t bytes);

  NetworkAddress address_;
  ServerConnection connection_;
  ComPortControl control_;
  SocketQueue unsentQueue_, unacknowledgedQueue_;
  int speed_ = 0;
  // Where the line's last data ends in the connection's stream; when it was
  // handed over, how often the system had resent something, and how much of
  // the line's data the server had not acknowledged: what a later resend
  // may have been.
  unsigned long long lineEnd_ = 0;
  unsigned long long resentAtLine_ = 0;
  size_t owedAtLine_ = 0;
  // When the server's line will have sent the data handed so far, counted
  // from the handing as the session counts it, and how much later it will
  // be, as far as the server's acknowledgements tell.
  Deadline lineFree_{};
  Clock::duration late_{};
};

void NetworkPort::decode() {
  telnet::Received answer;
  while (connection_.nextAnswer(&answer)) control_.take(answer);
}

Io NetworkPort::pump(Deadline by, bool wait, std::string* err) {
  const Io io = connection_.pump(by, wait, err);
  decode();
  return io;
}

bool NetworkPort::connect(std::string* err) {
  const Deadline by = Clock::now() + kConnectTimeout;
  const Io io = connection_.socket().connect(address_.host, address_.port, address_.shown, by, err);
  if (io != Io::kOk) {
    if (io == Io::kTimeout) *err = noAnswerWithin(address_.shown, kConnectTimeout);
    return false;
  }
  if (!address_.rfc2217) return true;
  tn::Session& session = connection_.session();
  session.open();
  std::string why;
  if (connection_.transmit(by, &why) != Io::kOk) {
    *err = "cannot reach " + address_.shown + ": " + why;
    return false;
  }
  const std::string notRfc2217 =
      address_.shown + " does not speak RFC 2217 (Telnet Com Port Control)";
  while (session.opening() == tn::Session::kAsked) {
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
  if (session.opening() == tn::Session::kRefused) {
    *err = notRfc2217 + ": it refuses the option";
    return false;
  }
  return true;
}

size_t NetworkPort::unacknowledgedLine(const Socket::Progress& progress) {
  const unsigned long long handed = connection_.socket().handed();
  const unsigned long long acknowledged =
      handed - std::min<unsigned long long>(handed, progress.unacknowledged);
  return lineEnd_ > acknowledged ? static_cast<size_t>(lineEnd_ - acknowledged) : 0;
}

void NetworkPort::arrivedLate(Deadline at, size_t bytes) {
  const Deadline free = at + lineTime(bytes, speed_);
  if (free > lineFree_ + late_) late_ = free - lineFree_;
}

Io NetworkPort::send(const void* data, size_t size, Deadline by, std::string* err) {
  const Io io = connection_.send(data, size, by, err);
  // Counted even when cut short: some of it may be with the system.
  lineEnd_ = connection_.socket().handed();
  lineFree_ = std::max(lineFree_, Clock::now()) + lineTime(size, speed_);
  Socket::Progress progress;
  connection_.socket().progress(&progress);
  resentAtLine_ = progress.resent;
  owedAtLine_ = unacknowledgedLine(progress);
  return io;
}

Io NetworkPort::drain(Deadline by, std::string* err) {
  const Io passed = connection_.passAnswers(by, err);
  if (passed != Io::kOk) return passed;
  Socket::Progress progress;
  connection_.socket().progress(&progress);
  const Io io = drainOutput(unsentQueue_, speed_, by, err);
  if (io == Io::kOk && progress.held > 0) arrivedLate(Clock::now(), progress.held);
  return io;
}

Io NetworkPort::initialise(int baud, Deadline drainBy, std::string* err) {
  const Deadline asked = Clock::now();
  const Io passed = connection_.passAnswers(drainBy, err);
  if (passed != Io::kOk) return passed;
  // Data still kept here may reach the server only now; so may data the
  // system had to send again, even if it was acknowledged by now. Sent and
  // merely not acknowledged yet, it is there: the server delays its
  // acknowledgement.
  Socket::Progress before, after;
  connection_.socket().progress(&before);
  const size_t owed = unacknowledgedLine(before);
  const Io drained = drainOutput(unacknowledgedQueue_, speed_, drainBy, err);
  if (drained != Io::kOk) return drained;
  connection_.socket().progress(&after);
  size_t late = before.held > 0 ? owed : 0;
  if (!after.resentKnown || after.resent != resentAtLine_)
    late = std::max({late, owed, owedAtLine_});
  if (late > 0) arrivedLate(Clock::now(), late);
  // Not before the server's line has sent the data, and, when it arrived
  // late, as much later as it did: the session's pauses after it (an
  // instrument's switch) are owed from its arrival.
  const Io waited = pauseUntil(std::max(lineFree_, asked) + late_);
  if (waited != Io::kOk) return waited;
  lineFree_ = Clock::now();
  late_ = Clock::duration::zero();
  owedAtLine_ = 0;
  if (address_.rfc2217) return control_.setSpeed(baud, drainBy, &speed_, err);
  speed_ = baud;
  return Io::kOk;
}

Io NetworkPort::receive(Deadline by, uint16_t* word, std::string* err, size_t expected) {
  // As on a local port, the characters of a curve are let gather for their
  // time on the line rather than taken one wake-up each.
  std::deque<uint16_t>& received = connection_.data();
  decode();
  while (received.empty()) {
    const Io io = pump(by, true, err);
    if (io != Io::kOk) return io;
    // Telnet commands without data, however many, are no character.
    if (received.empty() && Clock::now() >= by) return Io::kTimeout;
    const auto rest = gatherTime(connection_.closed() ? 0 : received.size(), expected, speed_);
    if (rest.count() > 0 && pauseUntil(std::min(by, Clock::now() + rest)) == Io::kOk)
      pump(by, false, err);
  }
  *word = received.front();
  received.pop_front();
  return Io::kOk;
}

void NetworkPort::discardInput() {
  // What the server had sent before it emptied its buffer is still on its
  // way, and only its answer tells it from the reply to our next command:
  // the answer drops what came ahead of it and keeps what follows. Without
  // an answer, what came so far goes.
  if (address_.rfc2217 && !connection_.closed() && control_.purge()) return;
  std::string ignored;
  pump(Clock::now(), false, &ignored);
  connection_.dropData();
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

std::unique_ptr<SerialPort> openNetworkPort(const NetworkAddress& address, Notes* notes,
                                            std::string* err) {
  auto port = std::make_unique<NetworkPort>(address, notes);
  if (!port->connect(err)) return nullptr;
  return port;
}

}  // namespace wavlift
