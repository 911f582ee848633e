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

Io ComPortControl::setSpeed(int baud, Deadline sendBy, int* speed, std::string* err) {
  session_->sendComPort(tn::kSetBaudRate, tn::bigEndian32(static_cast<uint32_t>(baud)));
  if (!configured_) {
    // 8N1, no flow control, the modem lines up as a local port has them,
    // and word of every line error.
    session_->sendComPort(tn::kSetDataSize, byte(8));
    session_->sendComPort(tn::kSetParity, byte(tn::kParityNone));
    session_->sendComPort(tn::kSetStopSize, byte(tn::kStopBits1));
    for (uint8_t control : {tn::kControlNoFlowControl, tn::kControlDtrOn, tn::kControlRtsOn})
      session_->sendComPort(tn::kSetControl, byte(control));
    session_->sendComPort(tn::kSetLineStateMask, byte(tn::kLineBreak | tn::kLineFramingError |
                                                      tn::kLineParityError | tn::kLineOverrun));
  }
  const Io sent = link_->transmit(sendBy + kRequestTimeout, err);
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
  session_->sendComPort(tn::kPurgeData, byte(tn::kPurgeReceiveBuffer));
  std::string ignored;
  const Io sent = link_->transmit(Clock::now() + kRequestTimeout, &ignored);
  if (sent != Io::kOk || purgeAnswers_.unconfirmed) return false;
  ++purgeAnswers_.owed;
  const Io io = awaitAnswers(purgeAnswers_, &ignored);
  if (io == Io::kOk) return true;
  if (io == Io::kTimeout) goOnWithout(&purgeAnswers_, "its purges");
  // Otherwise a stop signal ended the wait, which the caller's next wait
  // sees too, or the connection went, which its next receive reports.
  return false;
}

bool ComPortControl::take(const tn::Received& reply) {
  switch (reply.kind) {
    case tn::Received::kSpeedSet:
      if (speedAnswers_.owed > 0) {
        --speedAnswers_.owed;
        speedSet_ = reply.speed;
      }
      return false;
    case tn::Received::kPurged:
      if (purgeAnswers_.owed == 0) return false;
      --purgeAnswers_.owed;
      return true;
    case tn::Received::kData:
    case tn::Received::kLineState:
      break;
  }
  return false;
}

Io ComPortControl::awaitAnswers(const Awaited& kind, std::string* err) {
  const Deadline by = Clock::now() + kAnswerTimeout;
  while (kind.owed > 0) {
    if (Clock::now() >= by) return Io::kTimeout;
    const Io io = link_->await(by, err);
    if (io != Io::kOk) return io;
  }
  return Io::kOk;
}

void ComPortControl::goOnWithout(Awaited* kind, const char* what) {
  kind->unconfirmed = true;
  kind->owed = 0;
  notes_.push_back(shown_ + " does not confirm " + what + "; going on without");
}

}  // namespace wavlift
