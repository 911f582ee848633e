#include "wavlift.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "arguments.h"
#include "instrument.h"
#include "opener.h"
#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "run.h"
#include "serial.h"
#include "system.h"
#include "text.h"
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

// The serial ports there are, and what the port numbers 1 to 4 open.
std::string describePorts() {
  std::string out;
  const std::vector<SerialPortInfo> ports = listSerialPorts();
  for (const SerialPortInfo& p : ports)
    out += p.device + (p.description.empty() ? "" : "  " + p.description) + "\n";
  if (ports.empty()) out += "no serial ports found\n";
  for (int n = 1; n <= 4; ++n) {
    const PortChoice port = readPortArgument(std::to_string(n));
    const std::string variable = comVariable(n - 1);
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
int identify(const CommandLine& line, Messages& messages) {
  const PortChoice port = readPortArgument(line.identify);
  std::string err;
  // Only 9600 baud, which a line of fixed speed has too.
  if (!checkPort(port, kSetUpSpeed, &err)) {
    messages.report(err);
    return 2;
  }
  watchStopSignals();
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  Notes notes([&messages](const std::string& note) { messages.report(note); });
  std::string reply;
  std::unique_ptr<Session> session = openSession(port, line.sync, &notes, &err);
  // Asking changes nothing that would need undoing.
  if (!session || !identifyInstrument(*session, &reply, &err)) return messages.failed(err);
  return writeText(reply + "\n", messages);
}

}  // namespace

bool readRun(const std::vector<std::string>& words, bool outputs, CommandLine* line, Notes* notes,
             std::string* err) {
  std::vector<const char*> argv, positional;
  for (const std::string& w : words) argv.push_back(w.c_str());
  if (!readOptions(static_cast<int>(argv.size()), argv.data(), line, &positional, err))
    return false;
  if (line->help || line->version || line->listPorts || !line->identify.empty()) {
    *err = "--help, --version, --list-ports and --identify are no options of a run";
    return false;
  }
  if (!parseArgs(static_cast<int>(positional.size()), positional.data(), line, notes)) {
    *err = "a run takes 3 to 5 arguments (port chan expr [start [stop]]), not " +
           std::to_string(positional.size() - 1);
    return false;
  }
  const Request& request = *line;
  return checkWaveforms(request, err) && (!outputs || checkOutputs(request, err, notes)) &&
         checkPort(request.port, request.transferSpeed, err, request.baudGiven);
}

int runMain(int argc, char** argv) {
  // Started with standard output closed, the port would be opened as
  // descriptor 1 and the file sent to the instrument as commands.
  reopenClosedStandardDescriptors();
  Messages messages;
  CommandLine line;
  std::vector<const char*> words;
  std::string optionError;
  if (!readOptions(argc, argv, &line, &words, &optionError)) {
    messages.report(optionError);
    return 2;
  }
  if (line.help) return writeText(helpText(), messages);
  if (line.version) return writeText("wavlift " WAVLIFT_VERSION "\n", messages);
  if (line.listPorts) return writeText(describePorts(), messages);
  if (!line.identify.empty()) return identify(line, messages);
  // The corrections are told only once the run's arguments are known to be
  // good.
  Notes corrections;
  if (!parseArgs(static_cast<int>(words.size()), words.data(), &line, &corrections)) {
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
  const Request& request = line;
  std::string err;
  if (!checkWaveforms(request, &err) || !checkOutputs(request, &err, &corrections)) {
    messages.report(err);
    return 2;
  }
  for (const std::string& note : corrections.take()) messages.report(note);
  if (!checkPort(request.port, request.transferSpeed, &err, request.baudGiven)) {
    messages.report(err);
    return 2;
  }
  return runCapture(request, messages);
}

}  // namespace wavlift
