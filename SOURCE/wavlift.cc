#include "wavlift.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "instrument.h"
#include "numbers.h"
#include "opener.h"
#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "range.h"
#include "run.h"
#include "serial.h"
#include "system.h"
#include "usage.h"

namespace wavlift {
namespace {

// Text for a reader, with the platform's line ends.
int writeText(std::string text, Messages& messages) {
#ifdef _WIN32
  std::string crlf;
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  text = crlf;
#endif
  std::string err;
  if (writeStandardOutput(text, &err) == Io::kOk) return 0;
  messages.report("cannot write the output: " + err);
  return 1;
}

// The banner and usage text: Shift_JIS bytes as they always were, but as
// characters on a terminal that would not show Shift_JIS.
bool writeUsage(Messages& messages) {
  const std::string bytes = usageBytes();
  const std::u32string text = decodeShiftJis(bytes);
  if (writeConsoleText(text)) return true;
  std::string err;
  const std::string out = standardOutputIsUtf8Terminal() ? encodeUtf8(text) : bytes;
  if (writeStandardOutput(out, &err) == Io::kOk) return true;
  messages.report("cannot write the usage text: " + err);
  return false;
}

}  // namespace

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
PointAsked readPoint(const char* what, const char* text, bool wide,
                     std::vector<std::string>* notes) {
  long long asked = 0;
  if (!intended(text, &asked)) {
    if (notes) notes->push_back(std::string(what) + " \"" + text + "\" holds no number; using 1");
    return {true, 1, "1"};
  }
  const long long read = wide ? asked : readInt16(text);
  const bool plain = wide ? plainNumber(text, false) : plainNumber(text);
  if (!plain && notes)
    notes->push_back(std::string(what) + " \"" + text + "\" read as " + std::to_string(read));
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

bool parseArgs(int argc, const char* const* argv, Settings* s, std::vector<std::string>* notes) {
  if (argc < 4 || argc > 6) return false;
  std::vector<std::string> range;
  const bool wide = s->recordLengthGiven;
  if (argc >= 5) s->startAsked = readPoint("start", argv[4], wide, notes ? &range : nullptr);
  if (argc == 6) s->stopAsked = readPoint("stop", argv[5], wide, notes ? &range : nullptr);
  // A record whose length the instrument tells is clamped to once known.
  if (!s->recordLengthAuto)
    clampRange(s->startAsked, s->stopAsked, s->recordLength, s, notes ? &range : nullptr);
  s->wfmExpr = argv[3];
  std::string chan = argv[2];
  for (char& c : chan)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  bool known = false;
  for (const char* name : kChannelNames)
    if (chan == name) {
      s->chanName = chan;
      known = true;
      break;
    }
  s->port = readPortArgument(argv[1]);
  if (!notes) return true;
  const std::string portArg = argv[1];
  const PortChoice& port = s->port;
  if (port.byNumber && port.inRange && !plainNumber(argv[1]))
    notes->push_back("port \"" + portArg + "\" read as " + std::to_string(port.comNum + 1) +
                     "; using " + port.shown);
  if (port.byNumber && !port.inRange) {
    std::string note =
        "port \"" + portArg + "\" is neither 1 to 4 nor a device; using " + port.shown;
    const std::string likely = likelyDevice(portArg);
    if (!likely.empty()) note += " (did you mean " + likely + "?)";
    notes->push_back(note);
  }
  if (!known)
    notes->push_back("no channel \"" + chan + "\"; fetching CH1 (channels: " + kChannelList + ")");
  notes->insert(notes->end(), range.begin(), range.end());
  return true;
}

bool checkWaveforms(const Settings& s, std::string* err) {
  const std::vector<Source> all = sources(s);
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

// The serial ports there are, and what the port numbers 1 to 4 open.
std::string describePorts() {
  std::string out;
  const std::vector<SerialPortInfo> ports = listSerialPorts();
  for (const SerialPortInfo& p : ports)
    out += p.device + (p.description.empty() ? "" : "  " + p.description) + "\n";
  if (ports.empty()) out += "no serial ports found\n";
  for (int n = 1; n <= 4; ++n) {
    const PortChoice port = readPortArgument(std::to_string(n));
    const std::string variable = "WAVLIFT_COM" + std::to_string(n);
    const char* set = std::getenv(variable.c_str());
    bool present = false;
    for (const SerialPortInfo& p : ports) present = present || p.device == port.target;
    out += "port " + std::to_string(n) + " opens " + port.target;
    if (set && *set)
      out += " (" + variable + ")";
    else if (!present)
      out += " (not a port of this machine)";
    out += "\n";
  }
  return out;
}

// --identify PORT: the instrument's reply to "*IDN?".
int identify(Settings* settings, Messages& messages) {
  settings->port = readPortArgument(settings->identify);
  std::string err;
  // Only 9600 baud, which a line of fixed speed has too.
  if (!checkPort(settings->port, kSetUpSpeed, &err)) {
    messages.report(err);
    return 2;
  }
  watchStopSignals();
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  Link link;
  std::string reply, note;
  const bool named =
      openLink(*settings, &link, &err) && identifyInstrument(link, *settings, &reply, &err, &note);
  if (link.port)
    for (const std::string& n : link.port->takeNotes()) messages.report(n);
  if (!named) return messages.failed(err);
  if (!note.empty()) messages.report(note);
  return writeText(reply + "\n", messages);
}

int runMain(int argc, char** argv) {
  // Started with standard output closed, the port would be opened as
  // descriptor 1 and the file sent to the instrument as commands.
  reopenClosedStandardDescriptors();
  Messages messages;
  Settings settings;
  std::vector<const char*> words;
  std::string optionError;
  if (!readOptions(argc, argv, &settings, &words, &optionError)) {
    messages.report(optionError);
    return 2;
  }
  if (settings.help) return writeText(helpText(), messages);
  if (settings.version) return writeText("wavlift " WAVLIFT_VERSION "\n", messages);
  if (settings.listPorts) return writeText(describePorts(), messages);
  if (!settings.identify.empty()) return identify(&settings, messages);
  std::vector<std::string> notes;
  if (!parseArgs(static_cast<int>(words.size()), words.data(), &settings, &notes)) {
    const bool wrote = writeUsage(messages);
    // After the usage text, whose 23 lines would push them off a terminal of
    // 24 rows that shows both.
    if (argc != 1)
      messages.report("a run takes 3 to 5 arguments (port chan expr [start [stop]]), not " +
                      std::to_string(words.size() - 1) + "; wavlift --help tells more");
    // For someone at a terminal who reads no Japanese; a file or a pipe gets
    // what it always got.
    if (standardErrorIsTerminal()) messages.report("run \"wavlift --help\" for help in English");
    if (!wrote) return 1;
    return argc == 1 ? 0 : 2;
  }
  std::string err;
  if (!checkWaveforms(settings, &err) || !checkOutputs(settings, &err)) {
    messages.report(err);
    return 2;
  }
  for (const std::string& note : notes) messages.report(note);
  if (!checkPort(settings.port, settings.transferSpeed, &err)) {
    messages.report(err);
    return 2;
  }
  return runCapture(settings, messages);
}

}  // namespace wavlift
