#include "scope.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace scopesim {

const char* const kChannelNames[kChannels] = {"CH1", "CH2", "MATH1", "REFA", "REFB"};

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The instrument takes every keyword in its short form (the capitals of the
// manual's spelling) or its long form, in any case.
std::string canonical(const std::string& token) {
  static const struct {
    const char* word;
    size_t shortLength;
  } kWords[] = {
      {"HEADER", 4},       {"RS232", 5},        {"PRESET", 3},   {"TRANSMIT", 4}, {"TERMINATOR", 4},
      {"HARDFLAGGING", 5}, {"SOFTFLAGGING", 5}, {"BAUD", 3},     {"DATA", 3},     {"ENCDG", 3},
      {"SOURCE", 3},       {"START", 4},        {"STOP", 4},     {"SELECT", 3},   {"WFMPRE", 4},
      {"XINCR", 3},        {"YMULT", 3},        {"YOFF", 3},     {"NR_PT", 5},    {"CURVE", 4},
      {"*IDN", 4},         {"RPBINARY", 3},     {"RIBINARY", 3}, {"ASCII", 4},    {"CRLF", 3},
      {"LFCR", 3},         {"WIDTH", 3},
  };
  const std::string u = upper(token);
  for (const auto& w : kWords) {
    const std::string word = w.word;
    if (u == word || u == word.substr(0, w.shortLength)) return word;
  }
  return u;
}

int channelIndex(const std::string& name) {
  for (int i = 0; i < kChannels; ++i)
    if (name == kChannelNames[i]) return i;
  return -1;
}

bool onOff(const std::string& arg, bool* value) {
  const std::string a = upper(arg);
  if (a == "ON" || a == "1") return *value = true, true;
  if (a == "OFF" || a == "0") return *value = false, true;
  return false;
}

}  // namespace

std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else
      out += static_cast<char>(c);
  }
  return out;
}

bool parseFault(const std::string& text, Fault* fault, std::string* err) {
  const size_t eq = text.find('=');
  const std::string kind = text.substr(0, eq);
  static const struct {
    const char* name;
    Fault::Kind kind;
    bool counted;
  } kFaults[] = {
      {"silent", Fault::kSilent, false},          {"no-number", Fault::kNoNumber, false},
      {"curve-stall", Fault::kCurveStall, true},  {"curve-short", Fault::kCurveShort, true},
      {"line-drop", Fault::kLineDrop, true},      {"stray-byte", Fault::kStrayByte, false},
      {"stale-bytes", Fault::kStaleBytes, false}, {"drop-byte", Fault::kDropByte, true},
      {"extra-bytes", Fault::kExtraBytes, false}};
  for (const auto& f : kFaults) {
    if (kind != f.name) continue;
    fault->kind = f.kind;
    fault->count = 0;
    if (f.counted) {
      char* end = nullptr;
      const std::string k = eq == std::string::npos ? "" : text.substr(eq + 1);
      const long v = std::strtol(k.c_str(), &end, 10);
      if (k.empty() || *end || v < 0 || v > kRecordLength) {
        *err = "--fault " + kind + " needs a count of points from 0 to 2500: " + kind + "=K";
        return false;
      }
      fault->count = static_cast<int>(v);
    } else if (eq != std::string::npos) {
      *err = "--fault " + kind + " takes no count";
      return false;
    }
    return true;
  }
  *err = "unknown fault \"" + kind +
         "\" (silent, no-number, curve-stall=K, curve-short=K, line-drop=K, stray-byte, "
         "stale-bytes, drop-byte=K, extra-bytes)";
  return false;
}

std::string formatNr3(double value) {
  char text[40];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*E", digits, value);
    const double back = std::strtod(text, nullptr);
    if (back == value || std::fabs(back - value) <= 1e-9 * std::fabs(value)) break;
  }
  // "4.000E-06" becomes "4.0E-6": no trailing zeros past the first decimal,
  // no padding in the exponent.
  std::string s = text;
  const size_t e = s.find('E');
  std::string mantissa = s.substr(0, e);
  while (mantissa.size() > 3 && mantissa.back() == '0' && mantissa[mantissa.size() - 2] != '.')
    mantissa.pop_back();
  const int exponent = std::atoi(s.c_str() + e + 1);
  return mantissa + "E" + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
}

Scope::Scope(const std::array<Record, kChannels>& records, bool blockFraming, Fault fault)
    : records_(records), blockFraming_(blockFraming), fault_(fault) {}

void Scope::preset() {
  baud_ = 9600;
  terminator_ = "\n";
  hardFlagging_ = true;
  softFlagging_ = false;
}

void Scope::message(const std::string& text, std::vector<Event>* events) {
  std::string prefix;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t semi = text.find(';', pos);
    if (semi == std::string::npos) semi = text.size();
    const std::string unit = trim(text.substr(pos, semi - pos));
    pos = semi + 1;
    if (!unit.empty()) {
      events->push_back({"recv \"" + escaped(unit) + "\"", "", 0, false});
      const size_t space = unit.find_first_of(" \t");
      std::string head = unit.substr(0, space);
      const std::string args = space == std::string::npos ? "" : trim(unit.substr(space));
      const bool rooted = head[0] == ':';
      if (rooted) head.erase(0, 1);
      // Within one message a command without a leading colon continues the
      // previous command's path ("data:start 1;stop 2500").
      std::string path;
      size_t p = 0;
      while (p <= head.size()) {
        size_t colon = head.find(':', p);
        if (colon == std::string::npos) colon = head.size();
        std::string token = head.substr(p, colon - p);
        const bool query = !token.empty() && token.back() == '?';
        if (query) token.pop_back();
        path += (path.empty() ? "" : ":") + canonical(token) + (query ? "?" : "");
        p = colon + 1;
      }
      const bool continued = !rooted && !prefix.empty() && command(prefix + path, args, events);
      if (!continued && !command(path, args, events))
        events->push_back({"ignored \"" + escaped(unit) + "\": unknown command", "", 0, false});
      // The path stays where the command left it, for the one after.
      const std::string full = continued ? prefix + path : path;
      const size_t lastColon = full.rfind(':');
      prefix = lastColon == std::string::npos ? "" : full.substr(0, lastColon + 1);
    }
    if (semi == text.size()) break;
  }
}

void Scope::reply(const std::string& header, const std::string& value, std::vector<Event>* events) {
  if (fault_.kind == Fault::kSilent) {
    events->push_back({"silent: no reply", "", 0, false});
    return;
  }
  const std::string text = (header_ ? ":" + header + " " : "") + value + terminator_;
  events->push_back({"send \"" + escaped(text) + "\"", text, baud_, false});
}

bool Scope::command(const std::string& path, const std::string& args, std::vector<Event>* events) {
  auto ignored = [&](const std::string& why) {
    events->push_back(
        {"ignored \"" + path + (args.empty() ? "" : " " + args) + "\": " + why, "", 0, false});
  };
  auto number = [&](long lo, long hi, long* v) {
    char* end = nullptr;
    const double d = std::strtod(args.c_str(), &end);
    if (end == args.c_str() || !std::isfinite(d)) return false;
    const long n = std::lround(d);
    *v = n < lo ? lo : n > hi ? hi : n;
    return true;
  };
  const bool query = !path.empty() && path.back() == '?';
  const std::string bare = query ? path.substr(0, path.size() - 1) : path;

  if (path == "HEADER") {
    if (!onOff(args, &header_)) ignored("needs ON or OFF");
  } else if (path == "HEADER?") {
    reply("HEADER", header_ ? "1" : "0", events);
  } else if (path == "RS232:PRESET") {
    if (fault_.kind == Fault::kStaleBytes && !sinceReset_) {
      // What an interrupted transfer left in the line: raw points, no
      // terminator, arriving after the run has begun.
      const Record& r = records_[0];
      const std::string stale(r.points.begin(), r.points.begin() + 64);
      events->push_back({"send 64 stale curve bytes", stale, baud_, false});
    }
    runEnded_ = sinceReset_;
    sinceReset_ = false;
    preset();
    return true;
  } else if (path == "RS232:BAUD") {
    long v = 0;
    static const long kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
    bool known = number(0, 1000000, &v);
    if (known) {
      known = false;
      for (long r : kRates) known = known || r == v;
    }
    if (!known) {
      ignored("not a speed of this instrument");
    } else {
      baud_ = static_cast<int>(v);
      if (fault_.kind == Fault::kStrayByte)
        events->push_back({"send stray byte \\xF8", std::string(1, '\xF8'), baud_, false});
    }
  } else if (path == "RS232:BAUD?") {
    reply("RS232:BAUD", std::to_string(baud_), events);
  } else if (path == "RS232:TRANSMIT:TERMINATOR") {
    const std::string a = canonical(args);
    if (a == "CR")
      terminator_ = "\r";
    else if (a == "LF")
      terminator_ = "\n";
    else if (a == "CRLF")
      terminator_ = "\r\n";
    else if (a == "LFCR")
      terminator_ = "\n\r";
    else
      ignored("needs CR, LF, CRLF or LFCR");
  } else if (path == "RS232:HARDFLAGGING") {
    if (!onOff(args, &hardFlagging_)) ignored("needs ON or OFF");
  } else if (path == "RS232:SOFTFLAGGING") {
    if (!onOff(args, &softFlagging_)) ignored("needs ON or OFF");
  } else if (path == "DATA:ENCDG") {
    const std::string a = canonical(args);
    if (a == "RPBINARY")
      encoding_ = kRpBinary;
    else if (a == "RIBINARY")
      encoding_ = kRiBinary;
    else if (a == "ASCII")
      encoding_ = kAscii;
    else
      ignored("needs RPBINARY, RIBINARY or ASCII");
  } else if (path == "DATA:ENCDG?") {
    reply("DATA:ENCDG",
          encoding_ == kRpBinary   ? "RPBINARY"
          : encoding_ == kRiBinary ? "RIBINARY"
                                   : "ASCII",
          events);
  } else if (path == "DATA:WIDTH") {
    long v = 0;
    if (!number(1, 2, &v))
      ignored("needs 1 or 2");
    else
      width_ = static_cast<int>(v);
  } else if (path == "DATA:WIDTH?") {
    reply("DATA:WIDTH", std::to_string(width_), events);
  } else if (path == "DATA:SOURCE") {
    const int c = channelIndex(upper(args));
    if (c < 0)
      ignored("no such waveform");
    else
      source_ = c;
  } else if (path == "DATA:SOURCE?") {
    reply("DATA:SOURCE", kChannelNames[source_], events);
  } else if (path == "DATA:START" || path == "DATA:STOP") {
    long v = 0;
    if (!number(1, kRecordLength, &v))
      ignored("needs a number");
    else
      (path == "DATA:START" ? start_ : stop_) = static_cast<int>(v);
  } else if (path == "DATA:START?" || path == "DATA:STOP?") {
    reply(bare, std::to_string(path == "DATA:START?" ? start_ : stop_), events);
  } else if (bare.rfind("SELECT:", 0) == 0 && channelIndex(bare.substr(7)) >= 0) {
    bool& on = selected_[static_cast<size_t>(channelIndex(bare.substr(7)))];
    if (query)
      reply(bare, on ? "1" : "0", events);
    else if (!onOff(args, &on))
      ignored("needs ON or OFF");
  } else if (bare.rfind("WFMPRE:", 0) == 0 && query) {
    std::string rest = bare.substr(7);
    int c = source_;
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      c = channelIndex(rest.substr(0, colon));
      rest = rest.substr(colon + 1);
    }
    if (c < 0) return ignored("no such waveform"), true;
    const Record& r = records_[static_cast<size_t>(c)];
    std::string value;
    if (rest == "XINCR")
      value = formatNr3(r.xincr);
    else if (rest == "YMULT")
      value = formatNr3(r.ymult);
    else if (rest == "YOFF")
      value = formatNr3(r.yoff);
    else if (rest == "NR_PT")
      value = std::to_string(kRecordLength);
    else
      return false;
    if (fault_.kind == Fault::kNoNumber && rest != "NR_PT") value = "NAN";
    reply(bare, value, events);
  } else if (path == "CURVE?") {
    curve(events);
  } else if (path == "*IDN?") {
    // IEEE 488.2 common queries answer without a header, whatever HEADER says.
    const bool header = header_;
    header_ = false;
    reply("*IDN", "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0", events);
    header_ = header;
  } else {
    return false;
  }
  sinceReset_ = true;
  return true;
}

void Scope::curve(std::vector<Event>* events) {
  if (fault_.kind == Fault::kSilent) {
    events->push_back({"silent: no curve", "", 0, false});
    return;
  }
  const Record& r = records_[static_cast<size_t>(source_)];
  const int first = std::min(start_, stop_), last = std::max(start_, stop_);
  int count = last - first + 1;
  const bool cut = fault_.kind == Fault::kCurveStall || fault_.kind == Fault::kCurveShort ||
                   fault_.kind == Fault::kLineDrop;
  if (cut) count = std::min(count, fault_.count);
  std::string data;
  for (int i = 0; i < count; ++i) {
    const uint8_t p = r.points[static_cast<size_t>(first - 1 + i)];
    if (encoding_ == kAscii) {
      data += (i ? "," : "") + std::to_string(p);
    } else {
      data += static_cast<char>(encoding_ == kRpBinary ? p : static_cast<uint8_t>(p ^ 0x80));
      // The digitizer has eight bits: a wide point's low byte is zero.
      if (width_ == 2) data += '\0';
    }
  }
  std::string header;
  if (encoding_ != kAscii && blockFraming_) {
    // A curve that stalls or loses its line announced the whole record.
    const int announced = (fault_.kind == Fault::kCurveShort ? count : last - first + 1) * width_;
    const std::string length = std::to_string(announced);
    header = "#" + std::to_string(length.size()) + length;
  }
  std::string text = header + data;
  std::string what = "send curve " + std::string(kChannelNames[source_]) + " points " +
                     std::to_string(first) + "-" + std::to_string(first + count - 1) + " " +
                     (header.empty() ? "raw" : "block " + header);
  bool drop = false;
  switch (fault_.kind) {
    case Fault::kCurveStall:
      what += ", then stalls";
      break;
    case Fault::kLineDrop:
      what += ", then drops the line";
      drop = true;
      break;
    default:
      text += terminator_;
      break;
  }
  if (fault_.kind == Fault::kDropByte && static_cast<size_t>(fault_.count) < text.size()) {
    what += ", byte " + std::to_string(fault_.count) + " lost";
    text.erase(static_cast<size_t>(fault_.count), 1);
  }
  if (fault_.kind == Fault::kExtraBytes) {
    what += ", then a stray line";
    text += "stray" + terminator_;
  }
  events->push_back({what + " (" + std::to_string(text.size()) + " bytes)", text, baud_, drop});
}

}  // namespace scopesim
