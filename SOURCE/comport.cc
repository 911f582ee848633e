#include "comport.h"

namespace wavlift {
namespace {

namespace tn = telnet;

// How long the server may take to answer a purge or a speed change: a round
// trip and a tcsetattr() on its side, far less on any working network.
constexpr std::chrono::seconds kAnswerTimeout{2};
// How long a request may take to leave, beyond the deadline it is given.
constexpr std::chrono::seconds kRequestTimeout{1};

std::string byte(uint8_t value) { return std::string(1, static_cast<char>(value)); }

}  // namespace

Io ServerConnection::transmit(Deadline by, std::string* err) {
  const std::string bytes = session_.takeOutput();
  return socket_.send(bytes.data(), bytes.size(), by, err);
}

Io ServerConnection::send(const void* data, size_t size, Deadline by, std::string* err) {
  if (closed_) {
    *err = closedWhy_;
    return Io::kHangup;
  }
  if (!telnet_) return socket_.send(data, size, by, err);
  session_.sendData(data, size);
  return transmit(by, err);
}

Io ServerConnection::passAnswers(Deadline by, std::string* err) {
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

Io ServerConnection::pump(Deadline by, bool wait, std::string* err) {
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
  if (telnet_)
    session_.receive(raw.data(), raw.size());
  else
    for (unsigned char c : raw) data_.push_back(c);
  if (io == Io::kHangup) {
    // What came before the end is still good.
    closed_ = true;
    closedWhy_ = why;
    if (!raw.empty()) return Io::kOk;
  }
  if (io != Io::kOk) *err = why;
  return io;
}

bool ServerConnection::nextAnswer(tn::Received* answer) {
  while (telnet_ && session_.next(answer)) {
    if (answer->kind != tn::Received::kData) return true;
    data_.push_back(answer->word);
  }
  return false;
}

void ServerConnection::dropData() {
  data_.clear();
  session_.forgetLineError();
}

Io ComPortControl::setSpeed(int baud, Deadline sendBy, int* speed, std::string* err) {
  tn::Session& session = connection_->session();
  session.sendComPort(tn::kSetBaudRate, tn::bigEndian32(static_cast<uint32_t>(baud)));
  if (!configured_) {
    // 8N1, no flow control, the modem lines up as a local port has them,
    // and word of every line error.
    session.sendComPort(tn::kSetDataSize, byte(8));
    session.sendComPort(tn::kSetParity, byte(tn::kParityNone));
    session.sendComPort(tn::kSetStopSize, byte(tn::kStopBits1));
    for (uint8_t control : {tn::kControlNoFlowControl, tn::kControlDtrOn, tn::kControlRtsOn})
      session.sendComPort(tn::kSetControl, byte(control));
    session.sendComPort(tn::kSetLineStateMask, byte(tn::kLineBreak | tn::kLineFramingError |
                                                    tn::kLineParityError | tn::kLineOverrun));
  }
  const Io sent = connection_->transmit(sendBy + kRequestTimeout, err);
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
        *speed = baud;  // the request is with the server all the same
        return io;
      } else if (io != Io::kOk) {
        return io;
      } else if (speedSet_ != static_cast<uint32_t>(baud)) {
        *err = shown_ + " set its line to " + std::to_string(speedSet_) + " baud instead of " +
               std::to_string(baud);
        return Io::kError;
      }
    }
  }
  *speed = baud;
  return Io::kOk;
}

bool ComPortControl::purge() {
  connection_->session().sendComPort(tn::kPurgeData, byte(tn::kPurgeReceiveBuffer));
  std::string ignored;
  const Io sent = connection_->transmit(Clock::now() + kRequestTimeout, &ignored);
  if (sent != Io::kOk || purgeAnswers_.unconfirmed) return false;
  ++purgeAnswers_.owed;
  const Io io = awaitAnswers(purgeAnswers_, &ignored);
  if (io == Io::kOk) return true;
  if (io == Io::kTimeout) goOnWithout(&purgeAnswers_, "its purges");
  // Otherwise a stop signal ended the wait, which the caller's next wait
  // sees too, or the connection went, which its next receive reports.
  return false;
}

void ComPortControl::take(const tn::Received& answer) {
  switch (answer.kind) {
    case tn::Received::kSpeedSet:
      if (speedAnswers_.owed > 0) {
        --speedAnswers_.owed;
        speedSet_ = answer.speed;
      }
      return;
    case tn::Received::kPurged:
      // What came ahead of the answer had left the server before it
      // emptied its buffer, as stale as what it emptied, line errors
      // included; what follows is new.
      if (purgeAnswers_.owed == 0) return;
      --purgeAnswers_.owed;
      connection_->dropData();
      return;
    case tn::Received::kData:
    case tn::Received::kLineState:
      return;
  }
}

Io ComPortControl::awaitAnswers(const Awaited& kind, std::string* err) {
  const Deadline by = Clock::now() + kAnswerTimeout;
  for (;;) {
    tn::Received answer;
    while (kind.owed > 0 && connection_->nextAnswer(&answer)) take(answer);
    if (kind.owed == 0) return Io::kOk;
    if (Clock::now() >= by) return Io::kTimeout;
    const Io io = connection_->pump(by, true, err);
    if (io != Io::kOk) return io;
  }
}

void ComPortControl::goOnWithout(Awaited* kind, const char* what) {
  kind->unconfirmed = true;
  kind->owed = 0;
  if (notes_) notes_->add(shown_ + " does not confirm " + what + "; going on without");
}

}  // namespace wavlift
