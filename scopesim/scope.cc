/*
 * Interprets an oscilloscope's command language and produces what the instrument would send back.
 * A message is split at its semicolons, and each command is looked up in a table of handlers and
 * becomes a Step with its time, log lines and bytes. Settings change while the message is parsed,
 * not when its steps are carried out later. Queries and curves gather their answers in response_,
 * which becomes one reply on the message's last step. The acquisition counter is shared by all
 * waveforms, so the order of curve queries decides which data they get. A configured fault alters
 * replies at fixed points on this path.
 */
#include "scope.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

namespace scopesim {

// A waveform's place here is its index in records_ and selected_ and the value of source_.
// acquisitionOf() relies on the references standing at 3 and above.
const char* const kChannelNames[kChannels] = {"CH1", "CH2", "MATH1", "REFA", "REFB"};

namespace {

std::string upper(std::string s) {
  // toupper() is undefined for negative values, which a plain char above 0x7F may have.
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
  // shortLength is how many letters the short form has. Only the two exact forms match: HOR and
  // HORIZONTAL do, HORI does not.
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
  // Words not in the table come back in capitals. That is how "ch2" in a path turns into the "CH2"
  // that channelIndex() looks for.
  return u;
}

// Expects capitals, and gives -1 for a name that is no waveform.
int channelIndex(const std::string& name) {
  for (int i = 0; i < kChannels; ++i)
    if (name == kChannelNames[i]) return i;
  return -1;
}

std::string bit(bool on) { return on ? "1" : "0"; }

// The encodings of the curve, in the order of Scope::Encoding.
const std::vector<const char*> kEncodings = {"RPBINARY", "RIBINARY", "ASCII"};

const char kIdentity[] = "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0";

// A setting's whole number, clamped to lo..hi as the instrument clamps it.
bool number(const std::string& arg, long lo, long hi, long* value) {
  char* end = nullptr;
  const double d = std::strtod(arg.c_str(), &end);
  // Only the start of the text has to be a number: "2500x" is taken as 2500. Without any digits,
  // or with an infinity or NaN, *value stays as it was.
  if (end == arg.c_str() || !std::isfinite(d)) return false;
  // Clamped while still a double, because rounding something like 1e30 to a long first would be
  // out of its range. A half is then rounded away from zero, so 2.5 becomes 3.
  const double clamped = d < lo ? lo : d > hi ? hi : d;
  *value = std::lround(clamped);
  return true;
}

bool onOff(const std::string& arg, bool* value) {
  const std::string a = upper(arg);
  // The result says whether the word was understood, not which one it was; the comma expression
  // stores the flag and still returns true for OFF.
  if (a == "ON" || a == "1") return *value = true, true;
  if (a == "OFF" || a == "0") return *value = false, true;
  return false;
}

}  // namespace

std::string escaped(const std::string& s) {
  std::string out;
  // Taken as unsigned char so that a byte such as 0xF8 is caught by the upper test and printed as
  // \xF8, without sign extension.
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

// Splits at the first '=': "curve-short=100" gives the kind "curve-short" and a count of 100. The
// kind is stored before the count has been checked, so *fault means nothing when false is
// returned.
bool parseFault(const std::string& text, Fault* fault, std::string* err) {
  const size_t eq = text.find('=');
  // Without an '=' eq is npos, and the whole text is the kind.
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
      // *end is not zero when something follows the digits, as in "10x". An empty count is tested
      // apart, since strtol() would read it as 0 with nothing left over.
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
  // Takes the fewest decimals that read back to the value within one part in a billion: 0.0001234
  // needs three and becomes 1.234E-4. At nine decimals it stops, whatever the result.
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

// A definite-length block of IEEE 488.2: '#', how many digits the length has, then the length, so
// that 2500 bytes give "#42500". The digit count has room for one digit only, so a longer length
// falls back to "#0", the indefinite form.
std::string blockHeader(size_t length) {
  const std::string digits = std::to_string(length);
  if (digits.size() > 9) return "#0";
  return "#" + std::to_string(digits.size()) + digits;
}

double Scope::timebaseOf(int channel) const {
  // A record with a time per division of its own keeps it; zero or less means that the configured
  // one applies.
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

// Resets the RS-232 settings only. Encoding, width, source, range and HEADER survive a preset.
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
  // A running instrument uses up a number with each call, so this must be called once per curve.
  // With the counter at 3, CH1 and then CH2 get 3 and 4; a stop then shows 5, and every acquired
  // waveform read after it belongs to 5.
  return running_ ? nextAcquisition_++ : shown_;
}

// Appends to *steps one step per command and attaches the common reply to the last of them. A
// message with nothing but spaces and semicolons adds none.
void Scope::message(const std::string& text, std::vector<Step>* steps, Interface from) {
  response_.clear();
  responseSize_ = 0;
  // *steps may already hold an earlier message's steps, and the reply must not land on one of
  // those.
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
      // The usual time; a handler that takes longer overwrites it.
      step.time = kCommandTime;
      const size_t space = unit.find_first_of(" \t");
      std::string head = unit.substr(0, space);
      const std::string args = space == std::string::npos ? "" : trim(unit.substr(space));
      // unit has been trimmed and is not empty, so head has at least one character.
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
        // The word table knows no question marks, so it comes off for the lookup and goes back on
        // afterwards: "dat:star?" becomes "DATA:START?".
        if (query) token.pop_back();
        path += (path.empty() ? "" : ":") + canonical(token) + (query ? "?" : "");
        p = colon + 1;
      }
      // The continued reading is tried first, then the path from the root. After "data:start 1",
      // "stop 2500" is found as DATA:STOP, whereas "select:ch2 on" fails as DATA:SELECT:CH2 and
      // succeeds by itself. Since a command can be tried twice, a handler that returns kUnknown
      // must not have changed or logged anything.
      const bool continued = !rooted && !prefix.empty() && command(prefix + path, args, &step);
      if (!continued && !command(path, args, &step))
        step.events.push_back({"ignored \"" + escaped(unit) + "\": unknown command", "", 0, false});
      // The path stays where the command left it, for the one after; a
      // common command (*OPC?) leaves it alone, as IEEE 488.2 wants.
      if (path[0] != '*') {
        const std::string full = continued ? prefix + path : path;
        const size_t lastColon = full.rfind(':');
        // "WFMPRE:CH2:YMULT?" leaves "WFMPRE:CH2:", so that a following "YOFF?" asks about the
        // same waveform.
        prefix = lastColon == std::string::npos ? "" : full.substr(0, lastColon + 1);
      }
      steps->push_back(std::move(step));
    }
    if (semi == text.size()) break;
  }
  // On the last step, so that the reply goes out only after every command of the message has had
  // its time.
  if (steps->size() > first && !response_.empty()) respond(&steps->back(), from);
  response_.clear();
}

// The same without timing: the steps' events in one list, each step's behind a line for the
// command received. Times and changes of line speed are lost here.
void Scope::message(const std::string& text, std::vector<Event>* events) {
  std::vector<Step> steps;
  message(text, &steps);
  for (Step& s : steps) {
    events->push_back({s.received, "", 0, false});
    for (Event& e : s.events) events->push_back(std::move(e));
  }
}

void Scope::reply(const std::string& header, const std::string& value, Step* step) {
  // Nothing is added to response_, so a message of such queries sends no bytes at all.
  if (fault_.kind == Fault::kSilent) {
    step->events.push_back({"silent: no reply", "", 0, false});
    return;
  }
  // IEEE 488.2 common queries answer without a header, whatever HEADER says.
  const bool common = header[0] == '*';
  std::string text = (header_ && !common ? ":" + header + " " : "") + value;
  // Only the answer that does not fit is left out; those already collected are still sent, and a
  // shorter one after it may still fit.
  if (responseSize_ + text.size() > kMaxResponse) {
    step->events.push_back({"ignored \"" + header + "?\": the response is full", "", 0, false});
    return;
  }
  // One more for the ';' or the terminator that will follow the answer.
  responseSize_ += text.size() + 1;
  response_.push_back({std::move(text), "", false});
}

// Builds the bytes and the log line side by side. Runs of plain answers are logged as text, but a
// curve only by its description, since its points would fill the log.
void Scope::respond(Step* step, Interface from) {
  // One response message: the queries' responses joined by ';' and one
  // terminator. A curve that stalls or loses its line ends it.
  std::string text;
  size_t size = 0;
  for (const Answer& p : response_) size += p.text.size() + 1;
  static const std::string kLanEnd = "\n";
  const std::string& end = from == Interface::kLan ? kLanEnd : terminator_;
  text.reserve(size + end.size() + 8);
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
      // Ends the loop and holds back the terminator: for "CURVE?;*OPC?" with a stalling curve
      // neither the ";1" nor the line end is sent.
      cut = p.cut;
    }
    // A lone answer is moved, so that a long curve is not held twice. It brings along the room
    // that curve() reserved for the terminator.
    if (response_.size() == 1)
      text = std::move(p.text);
    else
      text += p.text;
  }
  if (!cut) {
    text += end;
    literal += end;
  }
  // Replies without a curve leave here, before the faults that damage a transfer are applied.
  if (!hasCurve) {
    step->events.push_back({"send \"" + escaped(text) + "\"", text, baud_, false, true});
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
  // The count is an offset from 0 into the whole response, so a lone curve in a block loses its
  // '#' at 0. An offset past the end loses nothing.
  if (fault_.kind == Fault::kDropByte && static_cast<size_t>(fault_.count) < text.size()) {
    what += ", byte " + std::to_string(fault_.count) + " lost";
    text.erase(static_cast<size_t>(fault_.count), 1);
  }
  if (fault_.kind == Fault::kExtraBytes) {
    what += ", then a stray line";
    text += "stray" + end;
  }
  // The size is taken after the faults, to log what is really sent, and before text is moved away.
  what += " (" + std::to_string(text.size()) + " bytes)";
  step->events.push_back({what, std::move(text), baud_, drop, !cut});
}

// One command as its handler takes it.
struct Scope::Command {
  // These refer to command()'s own arguments, so a handler must not keep them beyond its call.
  const std::string& path;  // in long form, a query's with its '?': "DATA:START?"
  const std::string& args;
  std::string header;  // the path without its '?', which heads a query's answer
  std::string below;   // below a family's path: "CH2" of "SELECT:CH2?"
  bool query;
};

struct Scope::Handler {
  const char* path;  // in long form; one that ends in ':' is a family, every path below it
  // Takes the Scope as its first argument, so that one table serves every instance and can hold
  // member functions as well as lambdas.
  std::function<Outcome(Scope&, const Command&, Step*)> run;
};

// The first entry that matches, or null. The table is built once and lives as long as the program,
// so the pointer stays valid.
const Scope::Handler* Scope::handlerOf(const std::string& path) {
  using Run = std::function<Outcome(Scope&, const Command&, Step*)>;
  // A query that answers one value of the instrument's state.
  const auto value = [](std::string (*of)(const Scope&)) -> Run {
    return [of](Scope& s, const Command& c, Step* step) {
      s.reply(c.header, of(s), step);
      return kDone;
    };
  };
  const auto onOff = [](bool Scope::*flag) -> Run {
    return
        [flag](Scope& s, const Command& c, Step* step) { return s.setOnOff(c, &(s.*flag), step); };
  };
  static const std::vector<Handler> kHandlers = {
      {"HEADER", onOff(&Scope::header_)},
      {"HEADER?", value([](const Scope& s) { return bit(s.header_); })},
      {"RS232:PRESET", &Scope::rs232Preset},
      {"RS232:BAUD", &Scope::setBaud},
      {"RS232:BAUD?", value([](const Scope& s) { return std::to_string(s.baud_); })},
      {"RS232:TRANSMIT:TERMINATOR",
       [](Scope& s, const Command& c, Step* step) {
         // In the same order as the words below, whose index picks the entry.
         static const char* const kTerminators[] = {"\r", "\n", "\r\n", "\n\r"};
         const int k = choose(c, {"CR", "LF", "CRLF", "LFCR"}, "needs CR, LF, CRLF or LFCR", step);
         if (k >= 0) s.terminator_ = kTerminators[k];
         return kDone;
       }},
      {"RS232:HARDFLAGGING", onOff(&Scope::hardFlagging_)},
      {"RS232:SOFTFLAGGING", onOff(&Scope::softFlagging_)},
      {"DATA:ENCDG",
       [](Scope& s, const Command& c, Step* step) {
         const int k = choose(c, kEncodings, "needs RPBINARY, RIBINARY or ASCII", step);
         if (k >= 0) s.encoding_ = static_cast<Encoding>(k);
         return kDone;
       }},
      {"DATA:ENCDG?", value([](const Scope& s) -> std::string { return kEncodings[s.encoding_]; })},
      {"DATA:WIDTH",
       [](Scope& s, const Command& c, Step* step) {
         // Set before the argument is looked at, so a refused width takes this time too.
         step->time = kSettingTime;
         return s.setWhole(c, 2, "needs 1 or 2", &s.width_, step);
       }},
      {"DATA:WIDTH?", value([](const Scope& s) { return std::to_string(s.width_); })},
      {"DATA:SOURCE",
       [](Scope& s, const Command& c, Step* step) {
         step->time = kSettingTime;
         // upper() is enough, because waveforms have no short forms.
         const int channel = channelIndex(upper(c.args));
         if (channel < 0)
           refuse(c, "no such waveform", step);
         else
           s.source_ = channel;
         return kDone;
       }},
      {"DATA:SOURCE?",
       value([](const Scope& s) -> std::string { return kChannelNames[s.source_]; })},
      {"DATA:START",
       [](Scope& s, const Command& c, Step* step) {
         // Start and stop are each held to 1..length_ but not compared with each other; curve()
         // puts them in order.
         return s.setWhole(c, s.length_, "needs a number", &s.start_, step);
       }},
      {"DATA:START?", value([](const Scope& s) { return std::to_string(s.start_); })},
      {"DATA:STOP",
       [](Scope& s, const Command& c, Step* step) {
         return s.setWhole(c, s.length_, "needs a number", &s.stop_, step);
       }},
      {"DATA:STOP?", value([](const Scope& s) { return std::to_string(s.stop_); })},
      {"ACQUIRE:STATE", &Scope::setAcquisition},
      {"ACQUIRE:STATE?", value([](const Scope& s) { return bit(s.running_); })},
      {"HORIZONTAL:RECORDLENGTH",
       [](Scope& s, const Command& c, Step* step) {
         step->time = kSettingTime;
         // Start and stop are left alone here. When the new length is shorter, curve() cuts them
         // down to it.
         return s.setWhole(c, kMaxRecordLength, "needs a number of points", &s.length_, step);
       }},
      {"HORIZONTAL:RECORDLENGTH?", value([](const Scope& s) { return std::to_string(s.length_); })},
      {"SELECT:", &Scope::select},
      {"WFMPRE:", &Scope::preamble},
      {"CURVE?",
       [](Scope& s, const Command&, Step* step) {
         // Puts its answer into response_ itself, since a curve gets no header and is logged in
         // another way.
         s.curve(step);
         return kDone;
       }},
      {"*IDN?", value([](const Scope&) -> std::string { return kIdentity; })},
      // Steps are carried out in order, so by the time this one is, every
      // command before it has been.
      {"*OPC?", value([](const Scope&) -> std::string { return "1"; })},
      // Nothing shows it over RS-232 without the event status registers.
      {"*OPC", [](Scope&, const Command&, Step*) { return kDone; }},
  };
  for (const Handler& h : kHandlers) {
    const size_t n = std::strlen(h.path);
    // An entry that ends in ':' matches by its beginning, so "SELECT:" takes "SELECT:CH2?" and the
    // handler judges the rest. Any other has to match whole, '?' included, which keeps a setting
    // and its query apart.
    if (h.path[n - 1] == ':' ? path.compare(0, n, h.path) == 0 : path == h.path) return &h;
  }
  return nullptr;
}

// False means only that no such command exists. One refused for its argument is known and gives
// true, so message() does not try it again under another path.
bool Scope::command(const std::string& path, const std::string& args, Step* step) {
  const Handler* handler = handlerOf(path);
  if (!handler) return false;
  const bool query = path.back() == '?';
  const std::string header = query ? path.substr(0, path.size() - 1) : path;
  const size_t n = std::strlen(handler->path);
  // Cut from the header, not the path, so that "SELECT:CH2?" leaves "CH2" without the question
  // mark.
  const std::string below = handler->path[n - 1] == ':' ? header.substr(n) : "";
  const Outcome outcome = handler->run(*this, {path, args, header, below, query}, step);
  // Marks that a run has begun, which the next preset takes as the sign that it ends one. Refused
  // commands count as well; kUncounted is for what must not.
  if (outcome == kDone) sinceReset_ = true;
  return outcome != kUnknown;
}

// Only logs. The client is sent nothing, and the setting keeps its value.
void Scope::refuse(const Command& c, const std::string& why, Step* step) {
  step->events.push_back(
      {"ignored \"" + c.path + (c.args.empty() ? "" : " " + c.args) + "\": " + why, "", 0, false});
}

Scope::Outcome Scope::setOnOff(const Command& c, bool* flag, Step* step) {
  if (!onOff(c.args, flag)) refuse(c, "needs ON or OFF", step);
  return kDone;
}

template <typename T>
Scope::Outcome Scope::setWhole(const Command& c, size_t most, const char* needs, T* value,
                               Step* step) {
  long v = 0;
  // Out of range is clamped, not refused: DATA:STOP 999999 on a record of 2500 points stores 2500.
  // Only what is no number ends up in refuse().
  if (number(c.args, 1, static_cast<long>(most), &v))
    *value = static_cast<T>(v);
  else
    refuse(c, needs, step);
  return kDone;
}

int Scope::choose(const Command& c, const std::vector<const char*>& words, const char* needs,
                  Step* step) {
  // The words have to be given in long form, since canonical() turns "rpb" into RPBINARY before
  // the comparison.
  const std::string a = canonical(c.args);
  for (size_t i = 0; i < words.size(); ++i)
    if (a == words[i]) return static_cast<int>(i);
  refuse(c, needs, step);
  return -1;
}

std::string Scope::staleTail() {
  // Names acquisition 0 outright and does not ask acquisitionOf(), so that the leftovers do not
  // shift the numbering of the run's own curves.
  Digitizer d(records_[0], timebaseOf(0), length_, 0, 1);
  std::string stale;
  for (int i = 0; i < 64; ++i) stale += static_cast<char>(d.next());
  return stale;
}

void Scope::lanClient(std::vector<Event>* events) {
  if (fault_.kind != Fault::kStaleBytes) return;
  // An earlier client went away in the middle of a curve: its last points
  // and the terminator are still in the instrument's output.
  events->push_back({"send 64 stale curve bytes and LF", staleTail() + "\n", 0, false, true});
}

Scope::Outcome Scope::rs232Preset(const Command&, Step* step) {
  // Only at a preset that starts a run, not at the one that ends it. This comes before preset(),
  // so the bytes go out at the speed the line had until now.
  if (fault_.kind == Fault::kStaleBytes && !sinceReset_) {
    // What an interrupted transfer left in the line: raw points, no
    // terminator, arriving after the run has begun.
    step->events.push_back({"send 64 stale curve bytes", staleTail(), baud_, false});
  }
  // Read before the flag is cleared: a preset after other commands ends a run, while a second
  // preset straight after the first does not.
  runEnded_ = sinceReset_;
  sinceReset_ = false;
  preset();
  step->time = kPresetTime;
  // Taken after preset(), so it is 9600.
  step->lineSpeed = baud_;
  step->endsRun = runEnded_;
  // Counted, it would set sinceReset_ again at once, and the next preset would end a run that
  // never was.
  return kUncounted;
}

Scope::Outcome Scope::setBaud(const Command& c, Step* step) {
  static const long kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
  long v = 0;
  // The bounds are far wider than the rates and are no rates themselves, so clamping cannot turn a
  // wrong speed into a valid one: 50000000 becomes 1000000 and is refused.
  if (!number(c.args, 0, 1000000, &v) ||
      std::find(std::begin(kRates), std::end(kRates), v) == std::end(kRates)) {
    refuse(c, "not a speed of this instrument", step);
    return kDone;
  }
  baud_ = static_cast<int>(v);
  // baud_ changes now, but the line only when the step is carried out. The message's reply is
  // built at its end with the new baud_, even for queries that stood before this command.
  step->lineSpeed = baud_;
  if (fault_.kind == Fault::kStrayByte)
    step->events.push_back({"send stray byte \\xF8", std::string(1, '\xF8'), baud_, false});
  return kDone;
}

Scope::Outcome Scope::setAcquisition(const Command& c, Step* step) {
  const std::string a = canonical(c.args);
  char* end = nullptr;
  const long n = std::strtol(a.c_str(), &end, 10);
  // The whole argument has to be a whole number: "2" starts the acquisition, "1.5" is refused.
  const bool numeric = !a.empty() && *end == '\0';
  if (a == "RUN" || a == "ON" || (numeric && n != 0)) {
    if (!running_) step->events.push_back({"acquisition running", "", 0, false});
    running_ = true;
  } else if (a == "STOP" || a == "OFF" || (numeric && n == 0)) {
    // Stopping a stopped instrument takes no number and no extra time, so the acquisition on the
    // screen stays the same.
    if (running_) {
      // The acquisition in progress is finished and stays on the screen.
      shown_ = nextAcquisition_++;
      running_ = false;
      step->time = kStopTime;
      step->events.push_back({"acquisition stopped", "", 0, false});
    }
  } else {
    refuse(c, "needs RUN, STOP, ON, OFF or a number", step);
  }
  return kDone;
}

Scope::Outcome Scope::select(const Command& c, Step* step) {
  const int channel = channelIndex(c.below);
  if (channel < 0) return kUnknown;
  // Only remembered for the query: which waveform CURVE? sends is up to DATA:SOURCE.
  bool& on = selected_[static_cast<size_t>(channel)];
  if (c.query) {
    reply(c.header, bit(on), step);
    return kDone;
  }
  step->time = kSettingTime;
  return setOnOff(c, &on, step);
}

Scope::Outcome Scope::preamble(const Command& c, Step* step) {
  // The preamble can be asked for but not set.
  if (!c.query) return kUnknown;
  // WFMPRE:FIELD? for the source, WFMPRE:CHAN:FIELD? for any waveform.
  std::string field = c.below;
  int channel = source_;
  const size_t colon = field.find(':');
  if (colon != std::string::npos) {
    // For "WFMPRE:CH2:YMULT?" below is "CH2:YMULT", which gives channel 1 and the field YMULT.
    channel = channelIndex(field.substr(0, colon));
    field = field.substr(colon + 1);
  }
  // A waveform it does not have is refused whatever the field, and no more
  // a command of the run than a preset is.
  if (channel < 0) {
    refuse(c, "no such waveform", step);
    return kUncounted;
  }
  enum Kind { kNr3, kWhole, kUnit };
  using Value = std::string (*)(const Scope&, const Record&, int channel);
  static const struct {
    const char* name;
    Kind kind;
    Value value;
  } kFields[] = {
      {"XINCR", kNr3,
       [](const Scope& s, const Record&, int ch) {
         // The time between points depends on the record length, so a change of length changes
         // this answer.
         return formatNr3(xincr(s.timebaseOf(ch), s.length_));
       }},
      // Two-byte points count 256 levels for each of one byte: the same
      // volts with a finer step.
      {"YMULT", kNr3,
       [](const Scope& s, const Record& r, int) {
         return formatNr3(r.ymult / (s.width_ == 2 ? 256 : 1));
       }},
      {"YOFF", kNr3,
       [](const Scope& s, const Record& r, int) {
         // The offset grows by what the step shrinks. With a step of 0.04 and an offset of 128,
         // two-byte points have 0.00015625 and 32768, and the product is 5.12 either way.
         return formatNr3(r.yoff * (s.width_ == 2 ? 256 : 1));
       }},
      {"YZERO", kNr3, [](const Scope&, const Record& r, int) { return formatNr3(r.yzero); }},
      {"NR_PT", kWhole,
       [](const Scope& s, const Record&, int) { return std::to_string(s.length_); }},
      {"BYT_NR", kWhole,
       [](const Scope& s, const Record&, int) { return std::to_string(s.width_); }},
      {"BIT_NR", kWhole,
       [](const Scope& s, const Record&, int) { return std::to_string(8 * s.width_); }},
      // Every waveform here is volts over time: a math waveform of the sum
      // or difference of channels, a reference stored from one.
      {"XUNIT", kUnit, [](const Scope&, const Record&, int) -> std::string { return "\"s\""; }},
      {"YUNIT", kUnit, [](const Scope&, const Record&, int) -> std::string { return "\"V\""; }},
  };
  for (const auto& f : kFields) {
    if (field != f.name) continue;
    // A model that has no such query.
    if (f.kind == kUnit && fault_.kind == Fault::kNoUnits) return kUnknown;
    // Only the scaling values lose their number; counts and units are answered as usual.
    const bool nan = f.kind == kNr3 && fault_.kind == Fault::kNoNumber;
    reply(c.header, nan ? "NAN" : f.value(*this, records_[static_cast<size_t>(channel)], channel),
          step);
    return kDone;
  }
  return kUnknown;
}

void Scope::curve(Step* step) {
  if (fault_.kind == Fault::kSilent) {
    step->events.push_back({"silent: no curve", "", 0, false});
    return;
  }
  // Points count from 1, both ends included, and start and stop may come in either order: 2000 and
  // 1001 give points 1001 to 2000, a count of 1000. If both lie past the end, the last point alone
  // is sent.
  const size_t first = std::min(std::min(start_, stop_), length_);
  const size_t last = std::min(std::max(start_, stop_), length_);
  size_t count = last - first + 1;
  const bool cut = fault_.kind == Fault::kCurveStall || fault_.kind == Fault::kCurveShort ||
                   fault_.kind == Fault::kLineDrop;
  if (cut) count = std::min(count, static_cast<size_t>(fault_.count));
  // The most it can take: 11 bytes for the longest block header, "#9" and nine digits, and in
  // ASCII six per point, five digits for up to 65535 and a comma.
  const size_t most = 11 + count * (encoding_ == kAscii ? 6 : static_cast<size_t>(width_));
  // Tested before an acquisition number is drawn, so a refused curve does not shift the ones after
  // it.
  if (responseSize_ + most > kMaxResponse) {
    step->events.push_back({"ignored \"CURVE?\": the response is full", "", 0, false});
    return;
  }
  Digitizer points(records_[static_cast<size_t>(source_)], timebaseOf(source_), length_,
                   acquisitionOf(source_), width_);
  // The digitizer gives its points in sequence, so those before the range are made and thrown
  // away.
  for (size_t i = 1; i < first; ++i) points.next();
  std::string header;
  if (encoding_ != kAscii && blockFraming_) {
    // A curve that stalls or loses its line announced the whole record.
    const size_t announced = (fault_.kind == Fault::kCurveShort ? count : last - first + 1) *
                             static_cast<size_t>(width_);
    // With points 1 to 2500 of one byte and a count of 1000, a stalling curve says "#42500" and
    // stops early, while a short one says "#41000" and is consistent in itself.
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
      // Flipping the top bit is the same as subtracting 128 in two's complement: 200 is sent as
      // 0x48, which is 72.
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
  // A short curve is not cut: it still gets its terminator and the answers after it.
  answer.cut = fault_.kind == Fault::kCurveStall || fault_.kind == Fault::kLineDrop;
  // Counted before the answer is moved into the list, with one more for what follows it.
  responseSize_ += answer.text.size() + 1;
  response_.push_back(std::move(answer));
}

}  // namespace scopesim
