#include "exchange.h"

#include <algorithm>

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

std::string describeFailure(Io io, const Link& link, const Awaited& what, const std::string& why) {
  switch (io) {
    case Io::kTimeout:
      return what.timedOut;
    case Io::kHangup:
      return "the line to the instrument on " + link.name + " dropped " + what.during + ": " + why;
    case Io::kInterrupted:
      return "interrupted " + what.during;
    case Io::kOk:
    case Io::kError:
      break;
  }
  return "cannot " + what.action + ": " + why;
}

bool sendString(Link& link, std::string_view s1, std::string_view s2, std::string_view s3,
                int waitMs, std::string* err) {
  link.lastHanded = false;
  std::string command;
  command.reserve(s1.size() + s2.size() + s3.size() + 1);
  command.append(s1).append(s2).append(s3);
  const std::string shown = quoted(command);
  command += '\r';
  const auto onLine = lineTime(command.size(), link.port->speed());
  const auto allowed = kSendSlack + onLine;
  // Characters of a command cut short may still be on the line ahead of
  // these (the exit handler's undo after a stop).
  const Deadline start = std::max(Clock::now(), link.lineFree);
  const Deadline by = start + allowed;
  // Counted before the port has them: a send cut short may have handed
  // some, and waiting a little too long costs nothing.
  link.lineFree = start + onLine;
  std::string why;
  Io io = link.port->send(command.data(), command.size(), by, &why);
  if (io == Io::kOk) {
    link.lastHanded = true;
    link.cutShort = false;
    io = link.port->drain(by, &why);
  } else {
    link.cutShort = true;
  }
  // A port that cannot tell when its characters have left (a pseudo-terminal
  // passes them on at once) still holds them for their time on the line: the
  // pause must not begin, nor the speed change after it, before that.
  if (io == Io::kOk) io = pauseUntil(link.lineFree);
  if (io != Io::kOk) {
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(allowed).count());
    *err = describeFailure(io, link,
                           {"while sending " + shown, "send " + shown + " on " + link.name,
                            "cannot send " + shown + " on " + link.name +
                                ": it did not leave the port within " + seconds + " s"},
                           why);
    return false;
  }
  // Without a pause the instrument may still be carrying the command out
  // when the next one comes; only a reply says that it is done.
  if (waitMs == 0) link.unconfirmed = true;
  if (pauseFor(std::chrono::milliseconds(waitMs)) != Io::kOk) {
    *err = "interrupted after sending " + shown;
    return false;
  }
  return true;
}

bool sendString(Link& link, std::string_view s1, std::string_view s2, int waitMs,
                std::string* err) {
  return sendString(link, s1, s2, "", waitMs, err);
}

bool sendString(Link& link, std::string_view s1, int waitMs, std::string* err) {
  return sendString(link, s1, "", "", waitMs, err);
}

bool receiveString(Link& link, const std::string& query, std::string* line, std::string* err,
                   Reply* how, std::chrono::milliseconds timeout) {
  line->clear();
  Reply ended = Reply::kAnswered;
  auto fail = [&](Reply kind, const std::string& message) {
    ended = kind;
    *err = message;
    return false;
  };
  const std::string q = quoted(query);
  const bool ok = [&] {
    for (;;) {
      uint16_t word = 0;
      std::string why;
      const Io io = link.port->receive(Clock::now() + timeout, &word, &why);
      if (io != Io::kOk) {
        const bool nothing = io == Io::kTimeout && line->empty();
        const Reply kind = io != Io::kTimeout ? Reply::kFailed
                           : nothing          ? Reply::kSilent
                                              : Reply::kGarbled;
        return fail(
            kind,
            describeFailure(
                io, link,
                {"while awaiting the reply to " + q, "read the reply to " + q + " on " + link.name,
                 nothing ? "no reply from the instrument on " + link.name + " to " + q
                         : "the instrument's reply to " + q + " on " + link.name +
                               " stopped after " + std::to_string(line->size()) + " characters"},
                why));
      }
      // A character the UART received with a line error is not the one the
      // instrument sent: a framing error turned "4.0E-6" into "9.0E-6".
      if (word & kReceiveFlags)
        return fail(Reply::kGarbled, "the instrument's reply to " + q + " on " + link.name +
                                         " arrived with " + describeReceiveFlags(word) + " after " +
                                         std::to_string(line->size()) + " characters");
      // The instrument's replies are ASCII: a byte with its eighth bit set is
      // a character the line damaged (read as seven bits, 0xB4 would pass
      // for a "4").
      if (word & 0x80)
        return fail(Reply::kGarbled, "the instrument's reply to " + q + " on " + link.name +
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
    link.answered = query;
    // The instrument answers a query only once everything before it ran.
    link.unconfirmed = false;
  }
  if (how) *how = ended;
  return ok;
}

bool settleLine(Link& link, std::chrono::milliseconds gap, std::chrono::milliseconds limit,
                size_t* dropped, std::string* err) {
  // Received and counted one by one, not flushed: what is already waiting
  // counts as much as what is still on its way.
  const Deadline end = Clock::now() + limit;
  size_t count = 0;
  for (;;) {
    uint16_t word = 0;
    std::string why;
    // A port hands out what it holds even past a deadline: a line that
    // never falls quiet must still end the wait at its limit.
    const Io io = Clock::now() >= end
                      ? Io::kTimeout
                      : link.port->receive(std::min(end, Clock::now() + gap), &word, &why);
    if (io == Io::kOk) {
      ++count;
      continue;
    }
    if (dropped) *dropped = count;
    if (io == Io::kTimeout) return true;
    *err = describeFailure(
        io, link, {"while waiting for the line to fall quiet", "read from " + link.name, ""}, why);
    return false;
  }
}

bool clearForQuery(Link& link, std::string* err) {
  if (!link.outOfStep) {
    link.port->discardInput();
    return true;
  }
  size_t dropped = 0;
  if (!settleLine(link, kSettleGap, kSettleLimit, &dropped, err)) return false;
  if (dropped == 0 || link.answered.empty()) return true;
  *err = "after its reply to " + quoted(link.answered) + " the instrument on " + link.name +
         " sent " + std::to_string(dropped) +
         " characters more; its replies no longer match the queries";
  return false;
}

bool Link::setPortSpeed(int baud, std::string* err) {
  std::string why;
  // A UART's driver drains before it switches; a pseudo-terminal does not,
  // and the characters still due on the line would cross at the new speed.
  Io io = pauseUntil(std::max(lineFree, switched));
  if (io == Io::kOk) io = port->initialise(baud, Clock::now() + kSpeedChangeDrain, &why);
  if (io == Io::kOk) return true;
  const std::string speed = std::to_string(baud) + " baud";
  *err = describeFailure(
      io, *this,
      {"while switching to " + speed, "set " + name + " to " + speed,
       "cannot set " + name + " to " + speed + ": what was sent did not leave the port"},
      why);
  return false;
}

bool Link::start(std::string* err) {
  if (!setPortSpeed(kSetUpSpeed, err)) return false;
  instrumentSpeed_ = kSetUpSpeed;
  port->discardInput();
  return true;
}

bool Link::changeSpeed(int baud, std::string* err) {
  const bool sent = sendString(*this, "rs232:baud ", std::to_string(baud), kSwitchMs, err);
  // Once the command is in the port's hands it will reach the instrument,
  // even if the wait for it to leave is cut short: from then on the
  // instrument listens at the new speed, though only once the command has
  // crossed and the instrument has had its pause to switch.
  if (lastHanded) {
    instrumentSpeed_ = baud;
    switched = lineFree + std::chrono::milliseconds(kSwitchMs);
  }
  return sent && setPortSpeed(baud, err);
}

bool sendHearing(Link& link, std::string_view command, int waitMs, size_t* heard,
                 std::string* err) {
  if (!heard) return sendString(link, command, waitMs, err);
  const bool unconfirmed = link.unconfirmed;
  if (!sendString(link, command, 0, err)) return false;
  // The pause is this one's own.
  link.unconfirmed = unconfirmed || waitMs == 0;
  const Deadline pause = Clock::now() + std::chrono::milliseconds(waitMs);
  uint16_t word = 0;
  std::string ignored;
  // Counted, not kept, and never past the pause: a line that floods ends
  // the pause all the same.
  while (Clock::now() < pause && link.port->receive(pause, &word, &ignored) == Io::kOk) ++*heard;
  if (pauseUntil(pause) != Io::kOk) {
    *err = "interrupted after sending " + quoted(command);
    return false;
  }
  return true;
}

bool Link::preset(std::string* err, size_t* heard) {
  const bool sent = sendHearing(*this, "rs232:preset", 100, heard, err);
  if (lastHanded) instrumentSpeed_ = kSetUpSpeed;
  answered.clear();
  return sent;
}

bool Link::presetAt(int baud, std::string* err) {
  presettingAt_ = baud;
  instrumentSpeed_ = baud;
  const bool done = setPortSpeed(baud, err) && sendString(*this, "", 0, err) && preset(err) &&
                    setPortSpeed(kSetUpSpeed, err);
  if (done) presettingAt_ = 0;
  return done;
}

}  // namespace wavlift
