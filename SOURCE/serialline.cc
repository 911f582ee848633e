#include "serialline.h"

#include <algorithm>

namespace wavlift {

const char init_cmd[84] =
    "header off\nrs232:transmit:terminator LF\nrs232:hardflagging off\ndata:encdg rpbinary\n";

Deadline SerialLine::handing(size_t characters) {
  // Characters of a command cut short may still be on the line ahead of
  // these (the undo after a stop).
  lineFree_ = std::max(Clock::now(), lineFree_) + onLine(characters);
  return lineFree_;
}

std::chrono::microseconds SerialLine::onLine(size_t characters) const {
  return lineTime(characters, port_->speed());
}

bool SerialLine::setPortSpeed(Session& session, int baud, std::string* err) {
  std::string why;
  // A UART's driver drains before it switches; a pseudo-terminal does not,
  // and the characters still due on the line would cross at the new speed.
  Io io = pauseUntil(std::max(lineFree_, switched_));
  if (io == Io::kOk) io = port_->initialise(baud, Clock::now() + kSpeedChangeDrain, &why);
  if (io == Io::kOk) return true;
  const std::string speed = std::to_string(baud) + " baud";
  *err = session.describeFailure(
      io,
      {"while switching to " + speed, "set " + session.name() + " to " + speed,
       "cannot set " + session.name() + " to " + speed + ": what was sent did not leave the port"},
      why);
  return false;
}

bool SerialLine::start(Session& session, std::string* err) {
  if (!setPortSpeed(session, kSetUpSpeed, err)) return false;
  instrumentSpeed_ = kSetUpSpeed;
  session.transport().discardInput();
  return true;
}

bool SerialLine::changeSpeed(Session& session, int baud, std::string* err) {
  const bool sent = sendString(session, "rs232:baud ", std::to_string(baud), kSwitchMs, err);
  // Once the command is in the port's hands it will reach the instrument,
  // even if the wait for it to leave is cut short: from then on the
  // instrument listens at the new speed, though only once the command has
  // crossed and the instrument has had its pause to switch.
  if (session.handedWhole()) {
    instrumentSpeed_ = baud;
    switched_ = lineFree_ + std::chrono::milliseconds(kSwitchMs);
  }
  return sent && setPortSpeed(session, baud, err);
}

bool SerialLine::preset(Session& session, std::string* err, size_t* heard) {
  const bool sent = session.sendHearing("rs232:preset", kCommandPauseMs, heard, err);
  if (session.handedWhole()) instrumentSpeed_ = kSetUpSpeed;
  session.forgetAnswered();
  return sent;
}

bool SerialLine::presetAt(Session& session, int baud, std::string* err) {
  presettingAt_ = baud;
  instrumentSpeed_ = baud;
  const bool done = setPortSpeed(session, baud, err) && sendString(session, "", 0, err) &&
                    preset(session, err) && setPortSpeed(session, kSetUpSpeed, err);
  if (done) presettingAt_ = 0;
  return done;
}

bool SerialLine::recover(Session& session, const std::vector<int>& speeds, const Attempt& attempt,
                         const char* again, std::string* err) {
  Reply how = attempt(kReplyByteTimeout);
  if (how == Reply::kAnswered) return true;
  if (how == Reply::kFailed || port_->fixedSpeed()) return false;
  const std::string first = *err;
  // What the instrument still owes may arrive at any moment from now on.
  session.expectLateReplies();
  for (const int baud : speeds) {
    if (!session.settle(kSettleGap, kSettleLimit, nullptr, err) || !presetAt(session, baud, err))
      return false;
    how = attempt(kRecoveryReplyTimeout);
    if (how == Reply::kAnswered) {
      session.notes().add("the instrument was still at " + std::to_string(baud) +
                          " baud; it was preset and " + again);
      return true;
    }
    if (how == Reply::kFailed) return false;
  }
  *err = first;
  return false;
}

void SerialLine::close(Session& session, const std::string& undo, size_t* heard) {
  std::string ignored;
  // The first characters of a command cut short wait in the instrument's
  // input for the rest; a recovery's preset cut short leaves the instrument
  // at the speed it was looked for at, or at 9600 with our garbage in its
  // input. That preset is made whole, and a lone carriage return closes
  // whatever is left as a message of its own, so that the undo is heard.
  bool closeInput = session.cutShort();
  if (presettingAt_ != 0) {
    presetAt(session, presettingAt_, &ignored);
    closeInput = true;
  }
  if (portSpeed() == instrumentSpeed_ || setPortSpeed(session, instrumentSpeed_, &ignored)) {
    if (closeInput) sendString(session, "", 0, &ignored);
    if (!undo.empty()) session.sendHearing(undo, session.pause(), heard, &ignored);
    preset(session, &ignored, heard);
  }
  if (portSpeed() != 0) setPortSpeed(session, kSetUpSpeed, &ignored);
}

}  // namespace wavlift
