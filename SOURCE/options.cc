#include "options.h"

#include <algorithm>
#include <cstring>

#include "formats.h"
#include "outputfile.h"
#include "port.h"
#include "text.h"

namespace wavlift {
namespace {

std::string speedList() {
  std::string list;
  const size_t n = sizeof kInstrumentSpeeds / sizeof kInstrumentSpeeds[0];
  for (size_t i = 0; i < n; ++i) {
    if (i) list += i + 1 == n ? " or " : ", ";
    list += std::to_string(kInstrumentSpeeds[i]);
  }
  return list;
}

std::string baudAccepts() { return "the instrument runs at " + speedList() + " baud"; }

bool readBaud(const std::string& value, CommandLine* s, std::string* err) {
  int baud = 0;
  bool digits = !value.empty() && value.size() <= 6;
  for (char c : value) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) baud = baud * 10 + (c - '0');
  }
  if (!digits || !isInstrumentSpeed(baud)) {
    *err = "--baud " + value + ": " + baudAccepts();
    return false;
  }
  s->transferSpeed = baud;
  s->baudGiven = true;
  return true;
}

std::string formatAccepts() { return "the formats are usr, pwl and csv (in any case)"; }

bool readFormat(const std::string& value, CommandLine* s, std::string* err) {
  Format f;
  if (!formatByName(value, &f)) {
    *err = "--format " + value + ": " + formatAccepts();
    return false;
  }
  s->format = asciiLower(value);
  return true;
}

// A whole number of digits only, at most max.
bool readWhole(const std::string& value, long long max, long long* n) {
  if (value.empty() || value.size() > 9) return false;
  long long v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *n = v;
  return v <= max;
}

std::string alsoAccepts() {
  return std::string("it is CHAN=EXPR, CHAN one of ") + kChannelList + " (in any case)";
}

bool readAlso(const std::string& value, CommandLine* s, std::string* err) {
  const size_t eq = value.find('=');
  const std::string chan = asciiUpper(value.substr(0, eq));
  bool known = false;
  for (const char* name : kChannelNames) known = known || chan == name;
  if (eq == std::string::npos || !known) {
    *err = "--also " + value + ": " + alsoAccepts();
    return false;
  }
  // The expression heads the waveform's column or file: an empty one would
  // leave a column nobody can tell from the others.
  if (eq + 1 == value.size()) {
    *err = "--also " + value + ": the expression after = is empty; give the waveform's, as in " +
           value + "V(out)";
    return false;
  }
  s->also.push_back({chan, value.substr(eq + 1)});
  return true;
}

std::string recordAccepts() {
  return "it is the points of the instrument's record, 1 to " + std::to_string(kMaxRecordLength) +
         ", or auto (in any case) to ask the instrument";
}

bool readRecordLength(const std::string& value, CommandLine* s, std::string* err) {
  long long n = 0;
  if (asciiLower(value) == "auto") {
    s->recordLengthAuto = true;
  } else if (readWhole(value, kMaxRecordLength, &n) && n >= 1) {
    s->recordLengthAuto = false;
    s->recordLength = static_cast<int>(n);
  } else {
    *err = "--record-length " + value + ": " + recordAccepts();
    return false;
  }
  s->recordLengthGiven = true;
  return true;
}

std::string widthAccepts() { return "a point is 1 or 2 bytes"; }

bool readWidth(const std::string& value, CommandLine* s, std::string* err) {
  if (value != "1" && value != "2") {
    *err = "--width " + value + ": " + widthAccepts();
    return false;
  }
  s->width = value[0] - '0';
  s->widthGiven = true;
  return true;
}

std::string fileAccepts() { return "it names the file to write"; }

std::string plotAccepts() {
  return "the picture is SVG, so a file for it has a name that ends in .svg";
}

// The picture is SVG whatever the name says: a viewer that goes by the
// extension would take "x.png" for a broken PNG.
bool readPlot(const std::string& value, CommandLine*, std::string* err) {
  const size_t n = value.size();
  // What is no file (standard output, a device, a FIFO, /dev/fd/N) has no
  // viewer to mislead.
  if (!makesFile(value) || (n >= 4 && asciiLower(value.substr(n - 4)) == ".svg")) return true;
  *err = "--plot " + value + ": " + plotAccepts();
  return false;
}
std::string portAccepts() { return "it names the port, as the first argument of a run does"; }

// A flag sets its member; an option with text as its value sets its string
// member to any text but none that its read, if it has one, takes; the
// others read their value.
struct Option {
  const char* name;
  const char* value;  // what the value is, for the messages; null for a flag
  bool (*read)(const std::string& value, CommandLine* s, std::string* err);
  std::string (*accepts)();
  bool CommandLine::*flag;
  std::string CommandLine::*text;
  bool repeatable;  // each value adds one more (--also); the others take one
};

const Option kOptions[] = {
    {"baud", "RATE", readBaud, baudAccepts, nullptr, nullptr, false},
    {"format", "FORMAT", readFormat, formatAccepts, nullptr, nullptr, false},
    {"also", "CHAN=EXPR", readAlso, alsoAccepts, nullptr, nullptr, true},
    {"record-length", "N", readRecordLength, recordAccepts, nullptr, nullptr, false},
    {"width", "BYTES", readWidth, widthAccepts, nullptr, nullptr, false},
    {"yzero", nullptr, nullptr, nullptr, &CommandLine::yzero, nullptr, false},
    {"sync", nullptr, nullptr, nullptr, &CommandLine::sync, nullptr, false},
    {"output", "FILE", nullptr, fileAccepts, nullptr, &CommandLine::output, false},
    {"plot", "FILE.svg", readPlot, plotAccepts, nullptr, &CommandLine::plot, false},
    {"identify", "PORT", nullptr, portAccepts, nullptr, &CommandLine::identify, false},
    {"list-ports", nullptr, nullptr, nullptr, &CommandLine::listPorts, nullptr, false},
    {"help", nullptr, nullptr, nullptr, &CommandLine::help, nullptr, false},
    {"version", nullptr, nullptr, nullptr, &CommandLine::version, nullptr, false},
};

// The changes that make one text of the other, ASCII's case aside: a
// character put in, left out or replaced, or two neighbours swapped.
size_t editDistance(const std::string& a, const std::string& b) {
  const std::string x = asciiLower(a), y = asciiLower(b);
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i)
    for (size_t j = 1; j <= y.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[x.size()][y.size()];
}

// The one option a word not taken is likely to mean, as it is spelled
// ("--baud" for "--buad", "-o" for "-O"); empty when none is near, or two are
// equally near. A slip is at most one change in a name of up to five
// letters, two in a longer one, and only the case in a single letter.
std::string nearestOption(const std::string& word) {
  const bool single = word.compare(0, 2, "--") != 0;
  const std::string core = word.substr(single ? 1 : 2);
  struct Spelling {
    const char* name;
    bool isShort;
  };
  size_t best = std::string::npos;
  std::string shown;
  bool tie = false;
  for (const Option& o : kOptions) {
    // -o is --output's other spelling; a single dash and a longer word may
    // mean either ("-Ocap.csv", "-Output"), the long one on equal terms.
    const bool hasShort = o.text == &CommandLine::output;
    size_t distance = std::string::npos;
    std::string spelled;
    for (const Spelling& s : {Spelling{o.name, false}, Spelling{"o", true}}) {
      if (s.isShort && !hasShort) continue;
      const std::string name = s.name;
      const size_t d = editDistance(s.isShort && single ? core.substr(0, 1) : core, name);
      const size_t allowed = name.size() <= 2 ? 0 : name.size() <= 5 ? 1 : 2;
      if (d > allowed || d >= distance) continue;
      distance = d;
      spelled = (s.isShort ? "-" : "--") + name;
    }
    if (distance == std::string::npos) continue;
    if (distance < best) {
      best = distance;
      shown = spelled;
      tie = false;
    } else if (distance == best) {
      tie = true;
    }
  }
  return tie ? "" : shown;
}

// A word not taken as an option, with what it most likely meant.
std::string noSuchOption(const std::string& word) {
  const std::string near = nearestOption(word);
  if (!near.empty()) return word + ": no such option (did you mean " + near + "?)";
  // A word that begins with a single dash is an argument only after "--".
  return word + ": no such option (wavlift --help lists them" +
         (word.compare(0, 2, "--") != 0 ? "; put -- before an argument that begins with -)" : ")");
}

// An option as the command line wrote it ("-o" or "--output"), and its
// value.
struct Given {
  const Option* option;
  std::string written;
  std::string value;
};

// A second value for an option that takes one would silently replace the
// first, and the run would write or fetch what was perhaps not meant; it is
// refused, whatever the spellings and even with the same value
// ("-o a.csv --output=a.csv" is as likely a slip).
bool checkOnce(const Option& option, const std::string& value, const std::vector<Given>& given,
               std::string* err) {
  if (option.repeatable) return true;
  for (const Given& g : given)
    if (g.option == &option) {
      *err = std::string("--") + option.name + " is given twice (" + g.value + " and " + value +
             "): give it once";
      return false;
    }
  return true;
}

// --list-ports and --identify each do one thing and end: any other word
// would be dropped unread, leaving the user to think it counted (a run's
// arguments after --list-ports, a --baud that --identify, always at 9600
// baud, never uses). --help and --version answer whatever else is there.
bool checkAlone(const CommandLine& s, const std::vector<Given>& given,
                const std::vector<const char*>& positional, std::string* err) {
  if (s.help || s.version || (!s.listPorts && s.identify.empty())) return true;
  const std::string alone = s.listPorts ? "list-ports" : "identify";
  // --sync takes the pause after --identify's question away, as in a run.
  for (const Given& g : given)
    if (g.option->name != alone && (s.listPorts || g.option->flag != &CommandLine::sync)) {
      *err = "--" + alone +
             (s.listPorts ? " takes no other option" : " takes no option but --sync") + ", not " +
             g.written;
      return false;
    }
  if (positional.size() <= 1) return true;
  *err = "--" + alone + (s.listPorts ? " takes no arguments" : " takes no arguments but its port") +
         ", not";
  for (size_t i = 1; i < positional.size(); ++i) *err += std::string(" \"") + positional[i] + "\"";
  return false;
}

}  // namespace

bool readOptions(int argc, const char* const* argv, CommandLine* s,
                 std::vector<const char*>* positional, std::string* err) {
  positional->clear();
  std::vector<Given> given;
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    // "-o" is the one short option, for --output: "-o FILE" or "-oFILE".
    // "-o=FILE" would be a file named "=FILE" by the usual reading, which is
    // surely not what was meant.
    const bool shortOutput = i > 0 && options && std::strncmp(word, "-o", 2) == 0;
    std::string attached;
    if (shortOutput) {
      if (word[2] == '=') {
        *err = std::string(word) + ": write -o FILE, -oFILE or --output=FILE";
        return false;
      }
      attached = word[2] ? std::string("--output=") + (word + 2) : "--output";
      word = attached.c_str();
    }
    // Nobody means a port, a channel or an expression by a dash and a letter
    // ("-O cap.csv" would be port "-O" with its file as the channel): it is
    // an option mistyped. A negative number stays a number, a lone "-" a
    // word, and after "--" anything is an argument.
    const bool dashLetter = word[0] == '-' && ((word[1] >= 'A' && word[1] <= 'Z') ||
                                               (word[1] >= 'a' && word[1] <= 'z'));
    if (i > 0 && options && !shortOutput && dashLetter) {
      *err = noSuchOption(std::string(word).substr(0, std::string(word).find('=')));
      return false;
    }
    if (i == 0 || !options || std::strncmp(word, "--", 2) != 0) {
      positional->push_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      options = false;
      continue;
    }
    const std::string text = word + 2;
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const Option* option = nullptr;
    for (const Option& o : kOptions)
      if (name == o.name) option = &o;
    if (!option) {
      *err = noSuchOption("--" + name);
      return false;
    }
    const std::string written = shortOutput ? "-o" : "--" + name;
    if (option->flag) {
      if (eq != std::string::npos) {
        *err = "--" + name + " takes no value";
        return false;
      }
      // A flag twice says the same thing twice.
      s->*option->flag = true;
      given.push_back({option, written, ""});
      continue;
    }
    std::string value;
    bool present = true;
    if (eq != std::string::npos)
      value = text.substr(eq + 1);
    else if (i + 1 < argc)
      value = argv[++i];
    else
      present = false;
    if (!present || (option->text && value.empty())) {
      *err = written + " needs a value: " + option->accepts();
      return false;
    }
    // The value is read first, so that a message about two values names two
    // that would each be taken.
    if (option->read && !option->read(value, s, err)) return false;
    if (!checkOnce(*option, value, given, err)) return false;
    if (option->text) s->*option->text = value;
    given.push_back({option, written, value});
  }
  return checkAlone(*s, given, *positional, err);
}

std::vector<std::string> optionNames() {
  std::vector<std::string> names;
  for (const Option& o : kOptions) names.push_back(std::string("--") + o.name);
  return names;
}

}  // namespace wavlift
