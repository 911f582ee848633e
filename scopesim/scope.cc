#include "scope.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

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
      {"LFCR", 3},         {"WIDTH", 3},        {"ACQUIRE", 3},  {"STATE", 5},    {"RUN", 3},
      {"HORIZONTAL", 3},   {"RECORDLENGTH", 4}, {"YZERO", 3},    {"BYT_NR", 5},   {"BIT_NR", 5},
      {"*OPC", 4},         {"XUNIT", 3},        {"YUNIT", 3},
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
      {"extra-bytes", Fault::kExtraBytes, false}, {"no-units", Fault::kNoUnits, false}};
  for (const auto& f : kFaults) {
    if (kind != f.name) continue;
    fault->kind = f.kind;
    fault->count = 0;
    if (f.counted) {
      char* end = nullptr;
      const std::string k = eq == std::string::npos ? "" : text.substr(eq + 1);
      const long v = std::strtol(k.c_str(), &end, 10);
      if (k.empty() || *end || v < 0 || v > static_cast<long>(kMaxRecordLength)) {
        *err = "--fault " + kind + " needs a count of points from 0 to " +
               std::to_string(kMaxRecordLength) + ": " + kind + "=K";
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
         "stale-bytes, drop-byte=K, extra-bytes, no-units)";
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

std::string blockHeader(size_t length) {
  const std::string digits = std::to_string(length);
  if (digits.size() > 9) return "#0";
  return "#" + std::to_string(digits.size()) + digits;
}

double Scope::timebaseOf(int channel) const {
  const double own = records_[static_cast<size_t>(channel)].wave.secondsPerDiv;
  return own > 0 ? own : secondsPerDiv_;
}

Scope::Scope(const std::array<Record, kChannels>& records, const Config& config)
    : records_(records),
      blockFraming_(config.blockFraming),
      fault_(config.fault),
      secondsPerDiv_(config.secondsPerDiv),
      length_(config.recordLength),
      stop_(config.recordLength) {}

void Scope::preset() {
  baud_ = 9600;
  terminator_ = "\n";
  hardFlagging_ = true;
  softFlagging_ = false;
  // The acquisitions go on as they were. A running instrument numbers them
  // from here again, so that every run that starts with a preset meets the
  // same sequence and two runs' files can be compared.
  if (running_) nextAcquisition_ = 0;
}

unsigned Scope::acquisitionOf(int c) {
  // REFA and REFB are stored references, not acquired.
  if (c >= 3) return 0;
  return running_ ? nextAcquisition_++ : shown_;
}

void Scope::message(const std::string& text, std::vector<Step>* steps) {
  response_.clear();
  responseSize_ = 0;
  const size_t first = steps->size();
  std::string prefix;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t semi = text.find(';', pos);
    if (semi == std::string::npos) semi = text.size();
    const std::string unit = trim(text.substr(pos, semi - pos));
    pos = semi + 1;
    if (!unit.empty()) {
      Step step;
      step.received = "recv \"" + escaped(unit) + "\"";
      step.time = kCommandTime;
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
      const bool continued = !rooted && !prefix.empty() && command(prefix + path, args, &step);
      if (!continued && !command(path, args, &step))
        step.events.push_back({"ignored \"" + escaped(unit) + "\": unknown command", "", 0, false});
      // The path stays where the command left it, for the one after; a
      // common command (*OPC?) leaves it alone, as IEEE 488.2 wants.
      if (path[0] != '*') {
        const std::string full = continued ? prefix + path : path;
        const size_t lastColon = full.rfind(':');
        prefix = lastColon == std::string::npos ? "" : full.substr(0, lastColon + 1);
      }
      steps->push_back(std::move(step));
    }
    if (semi == text.size()) break;
  }
  if (steps->size() > first && !response_.empty()) respond(&steps->back());
  response_.clear();
}

void Scope::message(const std::string& text, std::vector<Event>* events) {
  std::vector<Step> steps;
  message(text, &steps);
  for (Step& s : steps) {
    events->push_back({s.received, "", 0, false});
    for (Event& e : s.events) events->push_back(std::move(e));
  }
}

void Scope::reply(const std::string& header, const std::string& value, Step* step, bool common) {
  if (fault_.kind == Fault::kSilent) {
    step->events.push_back({"silent: no reply", "", 0, false});
    return;
  }
  // IEEE 488.2 common queries answer without a header, whatever HEADER says.
  std::string text = (header_ && !common ? ":" + header + " " : "") + value;
  if (responseSize_ + text.size() > kMaxResponse) {
    step->events.push_back({"ignored \"" + header + "?\": the response is full", "", 0, false});
    return;
  }
  responseSize_ += text.size() + 1;
  response_.push_back({std::move(text), "", false});
}

void Scope::respond(Step* step) {
  // One response message: the queries' responses joined by ';' and one
  // terminator. A curve that stalls or loses its line ends it.
  std::string text;
  size_t size = 0;
  for (const Answer& p : response_) size += p.text.size() + 1;
  text.reserve(size + terminator_.size() + 8);
  bool hasCurve = false, cut = false;
  std::vector<std::string> shown;  // the log's view: literal runs and curves
  std::string literal;
  for (size_t i = 0; i < response_.size() && !cut; ++i) {
    Answer& p = response_[i];
    if (i) {
      text += ';';
      literal += ';';
    }
    if (p.curve.empty()) {
      literal += p.text;
    } else {
      if (!literal.empty()) shown.push_back("\"" + escaped(literal) + "\"");
      literal.clear();
      shown.push_back(p.curve);
      hasCurve = true;
      cut = p.cut;
    }
    if (response_.size() == 1)
      text = std::move(p.text);
    else
      text += p.text;
  }
  if (!cut) {
    text += terminator_;
    literal += terminator_;
  }
  if (!hasCurve) {
    step->events.push_back({"send \"" + escaped(text) + "\"", text, baud_, false});
    return;
  }
  if (!literal.empty()) shown.push_back("\"" + escaped(literal) + "\"");
  std::string what = "send ";
  if (response_.size() == 1) {
    what += response_[0].curve;
  } else {
    what += "response";
    for (size_t i = 0; i < shown.size(); ++i) what += (i ? " + " : " ") + shown[i];
  }
  bool drop = false;
  if (fault_.kind == Fault::kCurveStall) {
    what += ", then stalls";
  } else if (fault_.kind == Fault::kLineDrop) {
    what += ", then drops the line";
    drop = true;
  }
  if (fault_.kind == Fault::kDropByte && static_cast<size_t>(fault_.count) < text.size()) {
    what += ", byte " + std::to_string(fault_.count) + " lost";
    text.erase(static_cast<size_t>(fault_.count), 1);
  }
  if (fault_.kind == Fault::kExtraBytes) {
    what += ", then a stray line";
    text += "stray" + terminator_;
  }
  what += " (" + std::to_string(text.size()) + " bytes)";
  step->events.push_back({what, std::move(text), baud_, drop});
}

bool Scope::command(const std::string& path, const std::string& args, Step* step) {
  auto ignored = [&](const std::string& why) {
    step->events.push_back(
        {"ignored \"" + path + (args.empty() ? "" : " " + args) + "\": " + why, "", 0, false});
  };
  auto number = [&](long lo, long hi, long* v) {
    char* end = nullptr;
    const double d = std::strtod(args.c_str(), &end);
    if (end == args.c_str() || !std::isfinite(d)) return false;
    const double clamped = d < lo ? lo : d > hi ? hi : d;
    *v = std::lround(clamped);
    return true;
  };
  const bool query = !path.empty() && path.back() == '?';
  const std::string bare = query ? path.substr(0, path.size() - 1) : path;
  const long maxLength = static_cast<long>(kMaxRecordLength);

  if (path == "HEADER") {
    if (!onOff(args, &header_)) ignored("needs ON or OFF");
  } else if (path == "HEADER?") {
    reply("HEADER", header_ ? "1" : "0", step);
  } else if (path == "RS232:PRESET") {
    if (fault_.kind == Fault::kStaleBytes && !sinceReset_) {
      // What an interrupted transfer left in the line: raw points, no
      // terminator, arriving after the run has begun.
      Digitizer d(records_[0], timebaseOf(0), length_, 0, 1);
      std::string stale;
      for (int i = 0; i < 64; ++i) stale += static_cast<char>(d.next());
      step->events.push_back({"send 64 stale curve bytes", stale, baud_, false});
    }
    runEnded_ = sinceReset_;
    sinceReset_ = false;
    preset();
    step->time = kPresetTime;
    step->lineSpeed = baud_;
    step->endsRun = runEnded_;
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
      step->lineSpeed = baud_;
      if (fault_.kind == Fault::kStrayByte)
        step->events.push_back({"send stray byte \\xF8", std::string(1, '\xF8'), baud_, false});
    }
  } else if (path == "RS232:BAUD?") {
    reply("RS232:BAUD", std::to_string(baud_), step);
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
          step);
  } else if (path == "DATA:WIDTH") {
    long v = 0;
    step->time = kSettingTime;
    if (!number(1, 2, &v))
      ignored("needs 1 or 2");
    else
      width_ = static_cast<int>(v);
  } else if (path == "DATA:WIDTH?") {
    reply("DATA:WIDTH", std::to_string(width_), step);
  } else if (path == "DATA:SOURCE") {
    const int c = channelIndex(upper(args));
    step->time = kSettingTime;
    if (c < 0)
      ignored("no such waveform");
    else
      source_ = c;
  } else if (path == "DATA:SOURCE?") {
    reply("DATA:SOURCE", kChannelNames[source_], step);
  } else if (path == "DATA:START" || path == "DATA:STOP") {
    long v = 0;
    if (!number(1, static_cast<long>(length_), &v))
      ignored("needs a number");
    else
      (path == "DATA:START" ? start_ : stop_) = static_cast<size_t>(v);
  } else if (path == "DATA:START?" || path == "DATA:STOP?") {
    reply(bare, std::to_string(path == "DATA:START?" ? start_ : stop_), step);
  } else if (path == "ACQUIRE:STATE") {
    const std::string a = canonical(args);
    char* end = nullptr;
    const long n = std::strtol(a.c_str(), &end, 10);
    const bool numeric = !a.empty() && *end == '\0';
    if (a == "RUN" || a == "ON" || (numeric && n != 0)) {
      if (!running_) step->events.push_back({"acquisition running", "", 0, false});
      running_ = true;
    } else if (a == "STOP" || a == "OFF" || (numeric && n == 0)) {
      if (running_) {
        // The acquisition in progress is finished and stays on the screen.
        shown_ = nextAcquisition_++;
        running_ = false;
        step->time = kStopTime;
        step->events.push_back({"acquisition stopped", "", 0, false});
      }
    } else {
      ignored("needs RUN, STOP, ON, OFF or a number");
    }
  } else if (path == "ACQUIRE:STATE?") {
    reply("ACQUIRE:STATE", running_ ? "1" : "0", step);
  } else if (path == "HORIZONTAL:RECORDLENGTH") {
    long v = 0;
    step->time = kSettingTime;
    if (!number(1, maxLength, &v))
      ignored("needs a number of points");
    else
      length_ = static_cast<size_t>(v);
  } else if (path == "HORIZONTAL:RECORDLENGTH?") {
    reply("HORIZONTAL:RECORDLENGTH", std::to_string(length_), step);
  } else if (bare.rfind("SELECT:", 0) == 0 && channelIndex(bare.substr(7)) >= 0) {
    bool& on = selected_[static_cast<size_t>(channelIndex(bare.substr(7)))];
    if (query) {
      reply(bare, on ? "1" : "0", step);
    } else {
      step->time = kSettingTime;
      if (!onOff(args, &on)) ignored("needs ON or OFF");
    }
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
    // Two-byte points count 256 levels for each of one byte: the same volts
    // with a finer step.
    const double scale = width_ == 2 ? 256 : 1;
    std::string value;
    bool nr3 = true;
    if (rest == "XINCR")
      value = formatNr3(xincr(timebaseOf(c), length_));
    else if (rest == "YMULT")
      value = formatNr3(r.ymult / scale);
    else if (rest == "YOFF")
      value = formatNr3(r.yoff * scale);
    else if (rest == "YZERO")
      value = formatNr3(r.yzero);
    else if (rest == "NR_PT")
      value = std::to_string(length_), nr3 = false;
    else if (rest == "BYT_NR")
      value = std::to_string(width_), nr3 = false;
    else if (rest == "BIT_NR")
      value = std::to_string(8 * width_), nr3 = false;
    // Every waveform here is volts over time: a math waveform of the sum or
    // difference of channels, a reference stored from one.
    else if ((rest == "XUNIT" || rest == "YUNIT") && fault_.kind == Fault::kNoUnits)
      return false;  // a model that has no such query
    else if (rest == "XUNIT")
      value = "\"s\"", nr3 = false;
    else if (rest == "YUNIT")
      value = "\"V\"", nr3 = false;
    else
      return false;
    if (fault_.kind == Fault::kNoNumber && nr3) value = "NAN";
    reply(bare, value, step);
  } else if (path == "CURVE?") {
    curve(step);
  } else if (path == "*IDN?") {
    reply("*IDN", "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0", step, true);
  } else if (path == "*OPC?") {
    // Steps are carried out in order, so by the time this one is, every
    // command before it has been.
    reply("*OPC", "1", step, true);
  } else if (path == "*OPC") {
    // Nothing shows it over RS-232 without the event status registers.
  } else {
    return false;
  }
  sinceReset_ = true;
  return true;
}

void Scope::curve(Step* step) {
  if (fault_.kind == Fault::kSilent) {
    step->events.push_back({"silent: no curve", "", 0, false});
    return;
  }
  const size_t first = std::min(std::min(start_, stop_), length_);
  const size_t last = std::min(std::max(start_, stop_), length_);
  size_t count = last - first + 1;
  const bool cut = fault_.kind == Fault::kCurveStall || fault_.kind == Fault::kCurveShort ||
                   fault_.kind == Fault::kLineDrop;
  if (cut) count = std::min(count, static_cast<size_t>(fault_.count));
  const size_t most = 11 + count * (encoding_ == kAscii ? 6 : static_cast<size_t>(width_));
  if (responseSize_ + most > kMaxResponse) {
    step->events.push_back({"ignored \"CURVE?\": the response is full", "", 0, false});
    return;
  }
  Digitizer points(records_[static_cast<size_t>(source_)], timebaseOf(source_), length_,
                   acquisitionOf(source_), width_);
  for (size_t i = 1; i < first; ++i) points.next();
  std::string header;
  if (encoding_ != kAscii && blockFraming_) {
    // A curve that stalls or loses its line announced the whole record.
    const size_t announced = (fault_.kind == Fault::kCurveShort ? count : last - first + 1) *
                             static_cast<size_t>(width_);
    header = blockHeader(announced);
  }
  std::string data = header;
  // Room for the terminator and what a fault adds, so that a record of
  // millions of points is never copied to grow.
  data.reserve(header.size() + count * (encoding_ == kAscii ? 6 : static_cast<size_t>(width_)) +
               16);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t p = points.next();
    if (encoding_ == kAscii) {
      if (i) data += ',';
      data += std::to_string(p);
    } else if (width_ == 1) {
      data += static_cast<char>(encoding_ == kRpBinary ? p : p ^ 0x80);
    } else {
      // High byte first; a signed point is the unsigned one less 32768.
      const unsigned high = (p >> 8) ^ (encoding_ == kRpBinary ? 0u : 0x80u);
      data += static_cast<char>(high);
      data += static_cast<char>(p & 0xFF);
    }
  }
  Answer answer;
  answer.text = std::move(data);
  answer.curve = "curve " + std::string(kChannelNames[source_]) + " points " +
                 std::to_string(first) + "-" + std::to_string(first + count - 1) + " " +
                 (header.empty() ? "raw" : "block " + header);
  answer.cut = fault_.kind == Fault::kCurveStall || fault_.kind == Fault::kLineDrop;
  responseSize_ += answer.text.size() + 1;
  response_.push_back(std::move(answer));
}

}  // namespace scopesim
