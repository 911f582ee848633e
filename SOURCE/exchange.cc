#include "exchange.h"

namespace wavlift {

std::string quoted(std::string_view command) {
  std::string q = "\"";
  for (char c : command) {
    if (c == '\n')
      q += "\\n";
    else if (c == '\r')
      q += "\\r";
    else
      q += c;
  }
  return q + "\"";
}

std::chrono::microseconds lineTime(size_t characters, int speed) {
  return std::chrono::microseconds(static_cast<long long>(characters) * 10 * 1000000 /
                                   (speed > 0 ? speed : 9600));
}

bool sendString(Link& link, std::string_view s1, std::string_view s2, std::string_view s3,
                int waitMs, std::string* err) {
  link.lastSent = false;
  std::string command;
  command.reserve(s1.size() + s2.size() + s3.size() + 1);
  command.append(s1).append(s2).append(s3);
  const std::string shown = quoted(command);
  command += '\r';
  const auto allowed = kSendSlack + lineTime(command.size(), link.port->speed());
  const Deadline by = Clock::now() + allowed;
  std::string why;
  Io io = link.port->send(command.data(), command.size(), by, &why);
  if (io == Io::kOk) io = link.port->drain(by, &why);
  switch (io) {
    case Io::kOk:
      break;
    case Io::kTimeout:
      *err = "cannot send " + shown + " on " + link.name + ": it did not leave the port within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(allowed).count()) +
             " s";
      return false;
    case Io::kHangup:
      *err = "the line to the instrument on " + link.name + " dropped while sending " + shown +
             ": " + why;
      return false;
    case Io::kInterrupted:
      *err = "interrupted while sending " + shown;
      return false;
    case Io::kError:
      *err = "cannot send " + shown + " on " + link.name + ": " + why;
      return false;
  }
  link.lastSent = true;
  const Io paused = pauseFor(std::chrono::milliseconds(waitMs));
  if (paused != Io::kOk) {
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

bool receiveString(Link& link, const std::string& query, std::string* line, std::string* err) {
  line->clear();
  for (;;) {
    uint16_t word = 0;
    std::string why;
    const Io io = link.port->receive(Clock::now() + kReplyByteTimeout, &word, &why);
    switch (io) {
      case Io::kOk:
        break;
      case Io::kTimeout:
        if (line->empty())
          *err = "no reply from the instrument on " + link.name + " to " + quoted(query);
        else
          *err = "the instrument's reply to " + quoted(query) + " on " + link.name +
                 " stopped after " + std::to_string(line->size()) + " characters";
        return false;
      case Io::kHangup:
        *err = "the line to the instrument on " + link.name +
               " dropped while awaiting the reply to " + quoted(query) + ": " + why;
        return false;
      case Io::kInterrupted:
        *err = "interrupted while awaiting the reply to " + quoted(query);
        return false;
      case Io::kError:
        *err = "cannot read the reply to " + quoted(query) + " on " + link.name + ": " + why;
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
