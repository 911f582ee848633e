#include "session.h"

#include <algorithm>
#include <utility>

namespace wavlift {

std::string quoted(std::string_view text, size_t limit) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string q = "\"";
  size_t shown = 0;
  for (char ch : text) {
    if (shown == limit) {
      q += "...";
      break;
    }
    ++shown;
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n')
      q += "\\n";
    else if (c == '\r')
      q += "\\r";
    else if (c == '\t')
      q += "\\t";
    else if (c < 0x20 || c >= 0x7F)
      q.append("\\x").append(1, kHex[c >> 4]).append(1, kHex[c & 15]);
    else
      q += ch;
  }
  return q + "\"";
}

Session::Session(std::unique_ptr<Transport> transport, std::unique_ptr<LinePolicy> line,
                 std::string name, bool sync, Notes* notes)
    : transport_(std::move(transport)),
      line_(std::move(line)),
      name_(std::move(name)),
      sync_(sync),
      notes_(notes) {}

std::string Session::describeFailure(Io io, const Awaited& what, const std::string& why) const {
  switch (io) {
    case Io::kTimeout:
      return what.timedOut;
    case Io::kHangup:
      return "the line to the instrument on " + name_ + " dropped " + what.during + ": " + why;
    case Io::kInterrupted:
      return "interrupted " + what.during;
    case Io::kOk:
    case Io::kError:
      break;
  }
  return "cannot " + what.action + ": " + why;
}

bool sendString(Session& session, std::string_view s1, std::string_view s2, std::string_view s3,
                int waitMs, std::string* err) {
  session.lastHanded_ = false;
  std::string command;
  command.reserve(s1.size() + s2.size() + s3.size() + 1);
  command.append(s1).append(s2).append(s3);
  const std::string shown = quoted(command);
  command += session.line().terminator();
  const auto allowed = kSendSlack + session.line().onLine(command.size());
  // Counted before the transport has them: a send cut short may have handed
  // some, and waiting a little too long costs nothing.
  const Deadline crossed = session.line().handing(command.size());
  const Deadline by = crossed + kSendSlack;
  std::string why;
  Transport& transport = session.transport();
  Io io = transport.send(command.data(), command.size(), by, &why);
  if (io == Io::kOk) {
    session.lastHanded_ = true;
    session.cutShort_ = false;
    io = transport.drain(by, &why);
  } else {
    session.cutShort_ = true;
  }
  // A transport that cannot tell when its characters have left (a
  // pseudo-terminal passes them on at once) still holds them for their time
  // on the line: the pause must not begin, nor a speed change after it,
  // before that.
  if (io == Io::kOk) io = pauseUntil(crossed);
  if (io != Io::kOk) {
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(allowed).count());
    *err = session.describeFailure(
        io,
        {"while sending " + shown, "send " + shown + " on " + session.name(),
         "cannot send " + shown + " on " + session.name() + ": it did not leave the port within " +
             seconds + " s"},
        why);
    return false;
  }
  // Without a pause the instrument may still be carrying the command out
  // when the next one comes; only a reply says that it is done.
  if (waitMs == 0) session.unconfirmed_ = true;
  if (pauseFor(std::chrono::milliseconds(waitMs)) != Io::kOk) {
    *err = "interrupted after sending " + shown;
    return false;
  }
  return true;
}

bool sendString(Session& session, std::string_view s1, std::string_view s2, int waitMs,
                std::string* err) {
  return sendString(session, s1, s2, "", waitMs, err);
}

bool sendString(Session& session, std::string_view s1, int waitMs, std::string* err) {
  return sendString(session, s1, "", "", waitMs, err);
}

bool Session::command(std::string_view command, std::string* err) {
  return sendString(*this, command, pause(), err);
}

bool Session::sendHearing(std::string_view command, int waitMs, size_t* heard, std::string* err) {
  if (!heard) return sendString(*this, command, waitMs, err);
  const bool before = unconfirmed_;
  if (!sendString(*this, command, 0, err)) return false;
  // The pause is this one's own.
  unconfirmed_ = before || waitMs == 0;
  const Deadline pause = Clock::now() + std::chrono::milliseconds(waitMs);
  uint16_t word = 0;
  std::string ignored;
  // Counted, not kept, and never past the pause: a line that floods ends
  // the pause all the same.
  while (Clock::now() < pause && transport_->receive(pause, &word, &ignored) == Io::kOk) ++*heard;
  if (pauseUntil(pause) != Io::kOk) {
    *err = "interrupted after sending " + quoted(command);
    return false;
  }
  return true;
}

bool Session::sendUndone(std::string_view command, const std::string& undo, std::string* err) {
  const bool sent = sendString(*this, command, pause(), err);
  // Once the transport has the command, the instrument will carry it out.
  if (lastHanded_) undoLater(undo);
  return sent;
}

void Session::undoLater(const std::string& undo) {
  if (std::find(undo_.begin(), undo_.end(), undo) == undo_.end()) undo_.push_back(undo);
}

bool receiveString(Session& session, const std::string& query, std::string* line, std::string* err,
                   Reply* how, std::chrono::milliseconds timeout) {
  line->clear();
  Reply ended = Reply::kAnswered;
  auto fail = [&](Reply kind, const std::string& message) {
    ended = kind;
    *err = message;
    return false;
  };
  const std::string q = quoted(query);
  const std::string& name = session.name();
  const bool ok = [&] {
    for (;;) {
      uint16_t word = 0;
      std::string why;
      const Io io = session.transport().receive(Clock::now() + timeout, &word, &why);
      if (io != Io::kOk) {
        const bool nothing = io == Io::kTimeout && line->empty();
        const Reply kind = io != Io::kTimeout ? Reply::kFailed
                           : nothing          ? Reply::kSilent
                                              : Reply::kGarbled;
        return fail(
            kind,
            session.describeFailure(
                io,
                {"while awaiting the reply to " + q, "read the reply to " + q + " on " + name,
                 nothing ? "no reply from the instrument on " + name + " to " + q
                         : "the instrument's reply to " + q + " on " + name + " stopped after " +
                               std::to_string(line->size()) + " characters"},
                why));
      }
      // A character the UART received with a line error is not the one the
      // instrument sent: a framing error turned "4.0E-6" into "9.0E-6".
      if (word & kReceiveFlags)
        return fail(Reply::kGarbled, "the instrument's reply to " + q + " on " + name +
                                         " arrived with " + describeReceiveFlags(word) + " after " +
                                         std::to_string(line->size()) + " characters");
      // The instrument's replies are ASCII: a byte with its eighth bit set is
      // a character the line damaged (read as seven bits, 0xB4 would pass
      // for a "4").
      if (word & 0x80)
        return fail(Reply::kGarbled, "the instrument's reply to " + q + " on " + name +
                                         " holds a byte no reply holds (" +
                                         quoted(std::string(1, static_cast<char>(word)), 8) +
                                         ") after " + std::to_string(line->size()) + " characters");
      const char c = static_cast<char>(word);
      if (c == '\n') return true;
      if (line->size() == kMaxLine)
        return fail(Reply::kGarbled, "the instrument's reply to " + q + " is longer than " +
                                         std::to_string(kMaxLine) + " characters");
      *line += c;
    }
  }();
  if (ok) {
    session.answered_ = query;
    // The instrument answers a query only once everything before it ran.
    session.unconfirmed_ = false;
  }
  if (how) *how = ended;
  return ok;
}

Reply Session::ask(const std::string& query, std::string* reply, std::string* err,
                   std::chrono::milliseconds timeout) {
  if (!clearForQuery(err) || !sendString(*this, query, pause(), err)) return Reply::kFailed;
  Reply how = Reply::kAnswered;
  receiveString(*this, query, reply, err, &how, timeout);
  return how;
}

bool Session::settle(std::chrono::milliseconds gap, std::chrono::milliseconds limit,
                     size_t* dropped, std::string* err) {
  // Received and counted one by one, not flushed: what is already waiting
  // counts as much as what is still on its way.
  const Deadline end = Clock::now() + limit;
  size_t count = 0;
  for (;;) {
    uint16_t word = 0;
    std::string why;
    // A transport hands out what it holds even past a deadline: a line
    // that never falls quiet must still end the wait at its limit.
    const Io io = Clock::now() >= end
                      ? Io::kTimeout
                      : transport_->receive(std::min(end, Clock::now() + gap), &word, &why);
    if (io == Io::kOk) {
      ++count;
      continue;
    }
    if (dropped) *dropped = count;
    if (io == Io::kTimeout) return true;
    *err = describeFailure(
        io, {"while waiting for the line to fall quiet", "read from " + name_, ""}, why);
    return false;
  }
}

bool Session::clearForQuery(std::string* err) {
  if (!outOfStep_) {
    transport_->discardInput();
    return true;
  }
  size_t dropped = 0;
  if (!settle(kSettleGap, kSettleLimit, &dropped, err)) return false;
  if (dropped == 0 || answered_.empty()) return true;
  *err = "after its reply to " + quoted(answered_) + " the instrument on " + name_ + " sent " +
         std::to_string(dropped) + " characters more; its replies no longer match the queries";
  return false;
}

bool Session::withRecovery(const std::vector<int>& speeds, const Attempt& attempt,
                           const char* again, std::string* err) {
  return line_->recover(*this, speeds, attempt, again, err);
}

void Session::close(size_t* heard) {
  if (!transport_) return;
  // The waits from here on finish what they start, stop signal or not:
  // what they send leaves the instrument as the next run needs it.
  setWaitsInterruptible(false);
  // The last change first, in one message, so that even a slow line lets a
  // stop end soon.
  std::string undo;
  for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) undo += (undo.empty() ? "" : ";:") + *u;
  undo_.clear();
  line_->close(*this, undo, heard);
  transport_.reset();
  setWaitsInterruptible(true);
}

}  // namespace wavlift
