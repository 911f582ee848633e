#include "arguments.h"

#include "numbers.h"
#include "opener.h"
#include "range.h"
#include "text.h"

namespace wavlift {

namespace {

// What the digits of a start, stop or port argument say, before the 16-bit
// reading: false when there are none.
bool intended(const char* text, long long* value) {
  const char* p = text;
  while (*p == ' ' || (*p >= 0x09 && *p <= 0x0D)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v < 100000000 ? v * 10 + (*p - '0') : v;
  *value = negative ? -v : v;
  return true;
}

// Whether a number argument is a plain integer that the 16-bit reading
// takes as it stands: blanks, a sign, digits and nothing else.
bool plainNumber(const char* text, bool sixteenBits = true) {
  long long value = 0;
  if (!intended(text, &value) || (sixteenBits && value != readInt16(text))) return false;
  const char* p = text;
  while (*p == ' ' || (*p >= 0x09 && *p <= 0x0D)) ++p;
  if (*p == '+' || *p == '-') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == '\0';
}

// Reads a start or stop as the tool always has (or, for a record whose
// length --record-length gives, as a whole number of any size), and says so
// when what it uses is not what the argument asked for: a number read in
// part ("1e3", "1.5", "10abc"), cut to 16 bits ("65537"), or none at all.
PointAsked readPoint(const char* what, const char* text, bool wide, Notes* notes) {
  long long asked = 0;
  if (!intended(text, &asked)) {
    if (notes) notes->add(std::string(what) + " \"" + text + "\" holds no number; using 1");
    return {true, 1, "1"};
  }
  const long long read = wide ? asked : readInt16(text);
  const bool plain = wide ? plainNumber(text, false) : plainNumber(text);
  if (!plain && notes)
    notes->add(std::string(what) + " \"" + text + "\" read as " + std::to_string(read));
  // A number too long to hold is told as it was written.
  return {true, read, plain ? std::string(text) : std::to_string(read)};
}

// A Linux user's likely meaning of a port argument that is no device here.
std::string likelyDevice(const std::string& arg) {
#ifndef _WIN32
  if (arg.rfind("tty", 0) == 0) return "/dev/" + arg;
  if (arg.size() > 3 && (arg.compare(0, 3, "COM") == 0 || arg.compare(0, 3, "com") == 0)) {
    long long n = 0;
    if (intended(arg.c_str() + 3, &n) && n >= 1 && n <= 256)
      return "/dev/ttyS" + std::to_string(n - 1) + " or a USB adapter such as /dev/ttyUSB0";
  }
#else
  (void)arg;
#endif
  return "";
}

}  // namespace

bool parseArgs(int argc, const char* const* argv, Request* r, Notes* notes) {
  if (argc < 4 || argc > 6) return false;
  // The readings go from the last argument to the first, as they always
  // have; the notes follow the arguments' order, the range's last.
  Notes range;
  const bool wide = r->recordLengthGiven;
  if (argc >= 5) r->start = readPoint("start", argv[4], wide, notes ? &range : nullptr);
  if (argc == 6) r->stop = readPoint("stop", argv[5], wide, notes ? &range : nullptr);
  // A record whose length the instrument tells is clamped to once known.
  if (!r->recordLengthAuto && notes) clampRange(r->start, r->stop, r->recordLength, &range);
  r->source.wfmExpr = argv[3];
  const std::string chan = asciiUpper(argv[2]);
  bool known = false;
  for (const char* name : kChannelNames)
    if (chan == name) {
      r->source.chanName = chan;
      known = true;
      break;
    }
  r->port = readPortArgument(argv[1]);
  if (!notes) return true;
  const std::string portArg = argv[1];
  const PortChoice& port = r->port;
  if (port.byNumber && port.inRange && !plainNumber(argv[1]))
    notes->add("port \"" + portArg + "\" read as " + std::to_string(port.comNum + 1) + "; using " +
               port.shown);
  if (port.byNumber && !port.inRange) {
    std::string note =
        "port \"" + portArg + "\" is neither 1 to 4 nor a device; using " + port.shown;
    const std::string likely = likelyDevice(portArg);
    if (!likely.empty()) note += " (did you mean " + likely + "?)";
    notes->add(note);
  }
  if (!known)
    notes->add("no channel \"" + chan + "\"; fetching CH1 (channels: " + kChannelList + ")");
  for (const std::string& note : range.take()) notes->add(note);
  return true;
}

bool checkWaveforms(const Request& r, std::string* err) {
  const std::vector<Source> all = r.sources();
  for (size_t i = 0; i < all.size(); ++i) {
    if (!checkExpression(all[i].wfmExpr, err)) {
      if (i > 0) *err = "--also " + all[i].chanName + ": " + *err;
      return false;
    }
    for (size_t k = 0; k < i; ++k)
      if (all[k].chanName == all[i].chanName) {
        *err = "--also " + all[i].chanName + ": " + all[i].chanName +
               " is fetched already; each channel once";
        return false;
      }
  }
  return true;
}

bool checkExpression(const std::string& expr, std::string* err) {
  // The header's limit is in bytes, and the line's characters beyond ASCII
  // (UTF-8, Shift_JIS) take two or more of them.
  if (expr.size() > kMaxExpression) {
    bool wide = false;
    for (unsigned char c : expr) wide = wide || c >= 0x80;
    *err = "the expression is " + std::to_string(expr.size()) + " bytes long" +
           (wide ? " (a character beyond ASCII takes two or more)" : "") +
           "; the file's header holds " + std::to_string(kMaxExpression);
    return false;
  }
  for (unsigned char c : expr)
    if (c < 0x20 || c == 0x7F) {
      *err = "the expression holds a control character (0x" +
             std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15] +
             "), which would break the file's lines";
      return false;
    }
  return true;
}

}  // namespace wavlift
