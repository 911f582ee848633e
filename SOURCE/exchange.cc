#include "exchange.h"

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
  const Deadline start = Clock::now();
  const Deadline by = start + allowed;
  std::string why;
  Io io = link.port->send(command.data(), command.size(), by, &why);
  if (io == Io::kOk) {
    link.lastHanded = true;
    io = link.port->drain(by, &why);
  }
  // A port that cannot tell when its characters have left (a pseudo-terminal
  // passes them on at once) still holds them for their time on the line: the
  // pause must not begin, nor the speed change after it, before that.
  if (io == Io::kOk) io = pauseUntil(start + onLine);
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
                   bool* silent) {
  line->clear();
  if (silent) *silent = false;
  for (;;) {
    uint16_t word = 0;
    std::string why;
    const Io io = link.port->receive(Clock::now() + kReplyByteTimeout, &word, &why);
    if (io != Io::kOk) {
      const std::string q = quoted(query);
      const bool nothing = io == Io::kTimeout && line->empty();
      if (silent) *silent = nothing;
      *err = describeFailure(
          io, link,
          {"while awaiting the reply to " + q, "read the reply to " + q + " on " + link.name,
           nothing ? "no reply from the instrument on " + link.name + " to " + q
                   : "the instrument's reply to " + q + " on " + link.name + " stopped after " +
                         std::to_string(line->size()) + " characters"},
          why);
      return false;
    }
    const char c = static_cast<char>(word & 0x7F);
    if (c == '\n') return true;
    if (line->size() == kMaxLine) {
      *err = "the instrument's reply to " + quoted(query) + " is longer than " +
             std::to_string(kMaxLine) + " characters";
      return false;
    }
    *line += c;
  }
}

}  // namespace wavlift
