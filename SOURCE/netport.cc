#include "netport.h"

#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "drain.h"
#include "socket.h"
#include "telnet.h"

namespace wavlift {
namespace {

namespace tn = telnet;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// How long the server may take to answer a purge or a speed change: a round
// trip and a tcsetattr() on its side, far less on any working network.
constexpr std::chrono::seconds kAnswerTimeout{2};

class NetworkPort final : public Port, private OutputQueue {
 public:
  explicit NetworkPort(const NetworkAddress& address) : address_(address) {}

  bool connect(std::string* err);

  Io initialise(int baud, Deadline drainBy, std::string* err) override;
  int speed() const override { return speed_; }
  bool fixedSpeed() const override { return !address_.rfc2217; }
  Io send(const void* data, size_t size, Deadline by, std::string* err) override;
  Io drain(Deadline by, std::string* err) override { return drainOutput(*this, speed_, by, err); }
  Io receive(Deadline by, uint16_t* word, std::string* err, size_t expected) override;
  void discardInput() override;
  std::vector<std::string> takeNotes() override { return std::exchange(notes_, {}); }

 private:
  // Requests of one kind whose answers are awaited. A server answers in the
  // order it was asked, so an answer that comes while none is owed is none
  // of ours. Once the server lets one go unanswered, none of that kind is
  // awaited again: a server that never confirms would otherwise cost every
  // query of the run the whole wait.
  struct Awaited {
    int owed = 0;
    bool unconfirmed = false;
  };
  // Waits until the server has answered every request of that kind, or the
  // deadline has passed.
  Io awaitAnswers(const Awaited& kind, std::string* err);
  void goOnWithout(Awaited* kind, const char* what);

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

  // Waits (by the deadline, or not at all) for bytes from the server and
  // takes them: data into received_, Telnet commands answered.
  Io pump(Deadline by, bool wait, std::string* err);
  void take(const std::string& raw);
  void answer(const tn::Event& e, std::string* reply);
  Io sendRaw(const std::string& bytes, Deadline by, std::string* err) {
    return socket_.send(bytes.data(), bytes.size(), by, err);
  }

  NetworkAddress address_;
  Socket socket_;
  tn::Decoder decoder_;
  std::deque<uint16_t> received_;
  uint16_t lineFlags_ = 0;  // a line error the server reported, for the next byte
  bool closed_ = false;
  std::string closedWhy_;
  int speed_ = 0;
  bool configured_ = false;
  // Telnet option states, RFC 1143 style but simpler: what we have offered
  // (WILL) and asked for (DO), so that an answer is never answered again.
  std::array<bool, 256> weWill_{};
  std::array<bool, 256> weDo_{};
  std::array<bool, 256> refused_{};
  bool comPortAgreed_ = false;
  bool comPortRefused_ = false;
  Awaited speedAnswers_, purgeAnswers_;
  uint32_t speedSet_ = 0;  // what the server's last SET-BAUDRATE answer said
  std::vector<std::string> notes_;
};

bool acceptable(uint8_t option) {
  return option == tn::kBinary || option == tn::kSuppressGoAhead || option == tn::kComPort;
}

void NetworkPort::answer(const tn::Event& e, std::string* reply) {
  if (e.kind == tn::Event::kSubnegotiation) {
    if (e.option != tn::kComPort || e.payload.empty()) return;
    const auto command = static_cast<uint8_t>(e.payload[0]);
    if (command == tn::kServerOffset + tn::kSetBaudRate && e.payload.size() == 5 &&
        speedAnswers_.owed > 0) {
      --speedAnswers_.owed;
      speedSet_ = tn::fromBigEndian32(e.payload.data() + 1);
    }
    if (command == tn::kServerOffset + tn::kPurgeData && e.payload.size() == 2 &&
        static_cast<uint8_t>(e.payload[1]) == tn::kPurgeReceiveBuffer && purgeAnswers_.owed > 0) {
      --purgeAnswers_.owed;
      // What came ahead of the answer had left the server before it emptied
      // its buffer: as stale as what it emptied, line errors included.
      received_.clear();
      lineFlags_ = 0;
    }
    // The server's NOTIFY-LINESTATE: an error on the line marks the
    // character that follows it, as a UART marks the one it garbled.
    if (command == tn::kServerOffset + tn::kNotifyLineState && e.payload.size() >= 2) {
      const auto state = static_cast<uint8_t>(e.payload[1]);
      if (state & tn::kLineBreak) lineFlags_ |= kBreakDetect;
      if (state & tn::kLineFramingError) lineFlags_ |= kFramingError;
      if (state & tn::kLineParityError) lineFlags_ |= kParityError;
      if (state & tn::kLineOverrun) lineFlags_ |= kOverrunError;
    }
    return;
  }
  const uint8_t o = e.option;
  switch (e.verb) {
    case tn::kDo:
      if (o == tn::kComPort) comPortAgreed_ = true;
      if (weWill_[o]) break;
      if (acceptable(o)) {
        weWill_[o] = true;
        tn::negotiate(tn::kWill, o, reply);
      } else if (!refused_[o]) {
        refused_[o] = true;
        tn::negotiate(tn::kWont, o, reply);
      }
      break;
    case tn::kDont:
      if (o == tn::kComPort) comPortRefused_ = true;
      if (weWill_[o]) {
        weWill_[o] = false;
        tn::negotiate(tn::kWont, o, reply);
      }
      break;
    case tn::kWill:
      if (weDo_[o]) break;
      if (o == tn::kBinary || o == tn::kSuppressGoAhead) {
        weDo_[o] = true;
        tn::negotiate(tn::kDo, o, reply);
      } else if (!refused_[o]) {
        refused_[o] = true;
        tn::negotiate(tn::kDont, o, reply);
      }
      break;
    case tn::kWont:
      if (weDo_[o]) {
        weDo_[o] = false;
        tn::negotiate(tn::kDont, o, reply);
      }
      break;
    default:
      break;
  }
}

void NetworkPort::take(const std::string& raw) {
  if (!address_.rfc2217) {
    for (unsigned char c : raw) received_.push_back(c);
    return;
  }
  std::string data;
  std::vector<tn::Event> events;
  decoder_.feed(raw.data(), raw.size(), &data, &events);
  std::string reply;
  size_t next = 0;
  auto dataUpTo = [&](size_t end) {
    for (; next < end; ++next) {
      received_.push_back(
          static_cast<uint16_t>(static_cast<unsigned char>(data[next]) | lineFlags_));
      lineFlags_ = 0;
    }
  };
  for (const tn::Event& e : events) {
    dataUpTo(e.at);
    answer(e, &reply);
  }
  dataUpTo(data.size());
  // Answers go out at once; a server that waits for them must not wait
  // for our next command.
  if (!reply.empty()) {
    std::string ignored;
    sendRaw(reply, Clock::now() + std::chrono::seconds(1), &ignored);
  }
}

Io NetworkPort::pump(Deadline by, bool wait, std::string* err) {
  if (closed_) {
    *err = closedWhy_;
    return Io::kHangup;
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
  // Eight clean bits both ways, no go-aheads, and the Com Port option.
  std::string hello;
  for (uint8_t o : {tn::kBinary, tn::kSuppressGoAhead}) {
    tn::negotiate(tn::kWill, o, &hello);
    tn::negotiate(tn::kDo, o, &hello);
    weWill_[o] = weDo_[o] = true;
  }
  tn::negotiate(tn::kWill, tn::kComPort, &hello);
  weWill_[tn::kComPort] = true;
  std::string why;
  if (sendRaw(hello, by, &why) != Io::kOk) {
    *err = "cannot reach " + address_.shown + ": " + why;
    return false;
  }
  const std::string notRfc2217 =
      address_.shown + " does not speak RFC 2217 (Telnet Com Port Control)";
  while (!comPortAgreed_ && !comPortRefused_) {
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
  if (comPortRefused_) {
    *err = notRfc2217 + ": it refuses the option";
    return false;
  }
  return true;
}

Io NetworkPort::initialise(int baud, Deadline drainBy, std::string* err) {
  const Io drained = drain(drainBy, err);
  if (drained != Io::kOk) return drained;
  if (address_.rfc2217) {
    std::string request;
    tn::comPort(tn::kSetBaudRate, tn::bigEndian32(static_cast<uint32_t>(baud)), &request);
    if (!configured_) {
      // 8N1, no flow control, the modem lines up as a local port has them,
      // and word of every line error. None of them is waited for: a server
      // on a line without modem lines does not answer those requests.
      tn::comPort(tn::kSetDataSize, std::string(1, 8), &request);
      tn::comPort(tn::kSetParity, std::string(1, static_cast<char>(tn::kParityNone)), &request);
      tn::comPort(tn::kSetStopSize, std::string(1, static_cast<char>(tn::kStopBits1)), &request);
      for (uint8_t control : {tn::kControlNoFlowControl, tn::kControlDtrOn, tn::kControlRtsOn})
        tn::comPort(tn::kSetControl, std::string(1, static_cast<char>(control)), &request);
      const char errors = static_cast<char>(tn::kLineBreak | tn::kLineFramingError |
                                            tn::kLineParityError | tn::kLineOverrun);
      tn::comPort(tn::kSetLineStateMask, std::string(1, errors), &request);
    }
    const Io sent = sendRaw(request, drainBy + std::chrono::seconds(1), err);
    if (sent != Io::kOk) return sent;
    configured_ = true;
    // The answer says the speed the server really set: one that cannot run
    // the asked speed would leave the instrument at it, deaf to us.
    if (!speedAnswers_.unconfirmed) {
      ++speedAnswers_.owed;
      // A run that is stopping has a second to preset the instrument, and a
      // server that never answers would take two of them.
      if (stopSignal() == 0) {
        const Io io = awaitAnswers(speedAnswers_, err);
        if (io == Io::kTimeout) {
          goOnWithout(&speedAnswers_, "its speed changes");
        } else if (io == Io::kInterrupted) {
          speed_ = baud;  // the request is with the server all the same
          return io;
        } else if (io != Io::kOk) {
          return io;
        } else if (speedSet_ != static_cast<uint32_t>(baud)) {
          *err = address_.shown + " set its line to " + std::to_string(speedSet_) +
                 " baud instead of " + std::to_string(baud);
          return Io::kError;
        }
      }
    }
  }
  speed_ = baud;
  return Io::kOk;
}

Io NetworkPort::awaitAnswers(const Awaited& kind, std::string* err) {
  const Deadline by = Clock::now() + kAnswerTimeout;
  while (kind.owed > 0) {
    if (Clock::now() >= by) return Io::kTimeout;
    const Io io = pump(by, true, err);
    if (io != Io::kOk) return io;
  }
  return Io::kOk;
}

void NetworkPort::goOnWithout(Awaited* kind, const char* what) {
  kind->unconfirmed = true;
  kind->owed = 0;
  notes_.push_back(address_.shown + " does not confirm " + what + "; going on without");
}

Io NetworkPort::send(const void* data, size_t size, Deadline by, std::string* err) {
  if (closed_) {
    *err = closedWhy_;
    return Io::kHangup;
  }
  if (!address_.rfc2217) return socket_.send(data, size, by, err);
  std::string escaped;
  tn::escape(data, size, &escaped);
  return sendRaw(escaped, by, err);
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
  std::string ignored;
  if (address_.rfc2217 && !closed_) {
    std::string request;
    tn::comPort(tn::kPurgeData, std::string(1, static_cast<char>(tn::kPurgeReceiveBuffer)),
                &request);
    const Io sent = sendRaw(request, Clock::now() + std::chrono::seconds(1), &ignored);
    // What the server had sent before it emptied its buffer is still on its
    // way, and only its answer tells it from the reply to our next command:
    // the answer drops what came ahead of it and keeps what follows.
    if (sent == Io::kOk && !purgeAnswers_.unconfirmed) {
      ++purgeAnswers_.owed;
      const Io io = awaitAnswers(purgeAnswers_, &ignored);
      if (io == Io::kOk) return;
      if (io == Io::kTimeout) goOnWithout(&purgeAnswers_, "its purges");
      // Otherwise a stop signal ended the wait, which the caller's next wait
      // sees too, or the connection went, which its next receive reports.
      // Either way, what came so far goes, as without an answer.
    }
  }
  pump(Clock::now(), false, &ignored);
  received_.clear();
  lineFlags_ = 0;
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
