#include "wavlift.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats.h"
#include "instrument.h"
#include "netport.h"
#include "numbers.h"
#include "options.h"
#include "serial.h"
#include "system.h"
#include "usage.h"
#include "usrfile.h"

namespace wavlift {
namespace {

// Lives until after the exit handler has run.
Link gLink;

int clampPoint(int value) {
  if (value > kRecordLength) value = kRecordLength;
  if (value < 1) value = 1;
  return value;
}

void report(const std::string& message) { std::fprintf(stderr, "wavlift: %s\n", message.c_str()); }

int failed(const std::string& message) {
  report(message);
  const int sig = stopSignal();
  return sig ? 128 + sig : 1;
}

}  // namespace

bool parseArgs(int argc, const char* const* argv, Settings* s) {
  if (argc < 4 || argc > 6) return false;
  if (argc == 6) s->dataStop = clampPoint(readInt16(argv[5]));
  if (argc >= 5) {
    s->dataStart = clampPoint(readInt16(argv[4]));
    if (s->dataStop < s->dataStart) s->dataStart = 1;
  }
  s->wfmExpr = argv[3];
  std::string chan = argv[2];
  for (char& c : chan)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* name : {"CH1", "CH2", "MATH1", "REFA", "REFB"})
    if (chan == name) {
      s->chanName = chan;
      break;
    }
  s->comNum = readInt16(argv[1]) - 1;
  if (s->comNum < 0 || s->comNum > 3) s->comNum = 0;
  choosePort(argv[1], s);
  return true;
}

bool checkExpression(const std::string& expr, std::string* err) {
  if (expr.size() > kMaxExpression) {
    *err = "the expression is " + std::to_string(expr.size()) +
           " characters long; the file's header holds " + std::to_string(kMaxExpression);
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

void choosePort(const std::string& portArg, Settings* s) {
  if (isNetworkName(portArg) || isDeviceName(portArg)) {
    s->device = portArg;
    s->portName = portArg;
    return;
  }
  const std::string com = "COM" + std::to_string(s->comNum + 1);
  const char* chosen = std::getenv(("WAVLIFT_" + com).c_str());
  s->device = chosen && *chosen ? chosen : defaultDevice(s->comNum);
  s->portName = s->device == com ? com : com + " (" + s->device + ")";
}

int runMain(int argc, char** argv) {
  // Started with standard output closed, the port would be opened as
  // descriptor 1 and the file sent to the instrument as commands.
  reopenClosedStandardDescriptors();
  Settings settings;
  std::vector<const char*> words;
  std::string optionError;
  if (!readOptions(argc, argv, &settings, &words, &optionError)) {
    report(optionError);
    return 2;
  }
  if (!parseArgs(static_cast<int>(words.size()), words.data(), &settings)) {
    std::string err;
    if (writeStandardOutput(usageBytes(), &err) != Io::kOk) {
      report("cannot write the usage text: " + err);
      return 1;
    }
    return argc == 1 ? 0 : 2;
  }
  std::string err;
  if (!checkExpression(settings.wfmExpr, &err)) {
    report(err);
    return 2;
  }
  // A port on the network must be written so, and a line whose speed is
  // fixed at the server cannot follow the speed change.
  if (isNetworkName(settings.device)) {
    NetworkAddress address;
    if (!parseNetworkAddress(settings.device, &address, &err)) {
      report(err);
      return 2;
    }
    if (!address.rfc2217 && settings.transferSpeed != kSetUpSpeed) {
      report(settings.device + " cannot change the line's speed; use --baud " +
             std::to_string(kSetUpSpeed) + " or an RFC 2217 server");
      return 2;
    }
  }
  Format format = Format::kUsr;
  if (!settings.format.empty())
    formatByName(settings.format, &format);
  else if (!settings.output.empty())
    format = formatForFile(settings.output);
  // No point in a run whose file has nowhere to go.
  ReplacingFile file;
  if (!settings.output.empty()) {
    if (!file.open(settings.output, &err)) {
      report(err);
      return 1;
    }
  } else if (!standardOutputWritable(&err)) {
    report("cannot write the output: " + err);
    return 1;
  }

  // A reader that goes away must give an error message, not kill the run
  // before the instrument is preset again.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  watchStopSignals();
  registerExitProc(&gLink);
  if (!openLink(settings, &gLink, &err)) return failed(err);

  Preamble preamble;
  static PointBuffer dataBuffer{};
  Transfer transfer;
  std::string note;
  if (!setupInstrument(gLink, settings, &preamble, &err, &note)) return failed(err);
  if (!note.empty()) report(note);
  if (!formatFits(format, preamble, &err)) return failed(err);
  {
    Progress progress;
    if (!getBinaryData(gLink, settings, &dataBuffer, &transfer, &err, &progress)) {
      progress.clear();
      return failed(err);
    }
  }

  std::string out;
  if (!writeFile(format, settings, preamble, dataBuffer, transfer.count, &out, &err))
    return failed(err);
  if (stopSignal()) return failed("interrupted before writing the output");
  if (!settings.output.empty()) {
    if (!file.commit(out, &err)) return failed(err);
  } else {
    const Io written = writeStandardOutput(out, &err);
    if (written == Io::kInterrupted) return failed("interrupted while writing the output");
    if (written != Io::kOk) return failed("cannot write the output: " + err);
  }
  if (!transfer.warning.empty()) report(transfer.warning);
  return 0;
}

}  // namespace wavlift
