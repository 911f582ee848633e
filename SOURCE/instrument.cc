#include "instrument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "numbers.h"

namespace wavlift {
namespace {

// When not 0, each preamble value is echoed as it is read.
constexpr int DEBUG = 0;

// How long a speed change may wait for the port to finish sending.
constexpr std::chrono::seconds kSpeedChangeDrain{3};

Link* gExitLink = nullptr;

bool setSpeed(Link& link, uint8_t lineParams, std::string* err) {
  std::string why;
  const Io io = link.port->initialise(lineParams, Clock::now() + kSpeedChangeDrain, &why);
  if (io == Io::kOk) return true;
  const std::string speed = std::to_string(lineSpeed(lineParams));
  switch (io) {
    case Io::kTimeout:
      *err = "cannot set " + link.name + " to " + speed +
             " baud: what was sent did not leave the port";
      break;
    case Io::kInterrupted:
      *err = "interrupted while setting " + link.name + " to " + speed + " baud";
      break;
    default:
      *err = "cannot set " + link.name + " to " + speed + " baud: " + why;
      break;
  }
  return false;
}

bool queryValue(Link& link, const std::string& chanName, const char* what, const char* label,
                double* value, std::string* err) {
  if (!sendString(link, "wfmpre:", chanName, what, 100, err)) return false;
  std::string str;
  if (!receiveString(link, "wfmpre:" + chanName + what, &str, err)) return false;
  *value = readDouble(str.c_str());
  if (DEBUG) std::printf("%s = %E\r\n", label, *value);
  return true;
}

}  // namespace

const char init_cmd[84] =
    "header off\nrs232:transmit:terminator LF\nrs232:hardflagging off\ndata:encdg rpbinary\n";

bool openLink(const Settings& settings, Link* link, std::string* err) {
  link->name = settings.portName;
  link->port = SerialPort::open(settings.device, err);
  return link->port != nullptr;
}

bool setupInstrument(Link& link, const Settings& s, Preamble* preamble, std::string* err) {
  if (!setSpeed(link, kLine9600_8N1, err)) return false;
  link.instrumentSpeed = 9600;
  const std::string& chan = s.chanName;
  if (!sendString(link, "rs232:preset", 100, err) || !sendString(link, init_cmd, 100, err) ||
      !sendString(link, "select:", chan, " on", 100, err) ||
      !sendString(link, "data:source ", chan, 100, err) ||
      !sendString(link, "data:start ", std::to_string(s.dataStart), 100, err) ||
      !sendString(link, "data:stop ", std::to_string(s.dataStop), 100, err))
    return false;
  if (!queryValue(link, chan, ":xincr?", "XINC", &preamble->XINC, err) ||
      !queryValue(link, chan, ":ymult?", "YSF", &preamble->YSF, err) ||
      !queryValue(link, chan, ":yoff?", "YOFF", &preamble->YOFF, err))
    return false;
  const bool ok = sendString(link, "rs232:baud 1200", 100, err);
  // Once the command has left the port the instrument listens at 1200 baud,
  // even if the pause after it was cut short.
  if (link.lastSent) link.instrumentSpeed = 1200;
  return ok && setSpeed(link, kLine1200_8N1, err);
}

CurveStart classifyCurveStart(const uint16_t* words, size_t count) {
  CurveStart start;
  if (count == 0) return start;
  if (words[0] != '#') return start.kind = CurveStart::kRaw, start;
  if (count == 1) return start;
  if (words[1] < '1' || words[1] > '9') return start.kind = CurveStart::kRaw, start;
  const size_t digits = words[1] - '0';
  int64_t length = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (2 + i >= count) return start;
    const uint16_t w = words[2 + i];
    if (w < '0' || w > '9') return start.kind = CurveStart::kRaw, start;
    length = length * 10 + (w - '0');
  }
  if (length < 1) return start.kind = CurveStart::kRaw, start;
  start.kind = CurveStart::kBlock;
  start.headerSize = 2 + digits;
  start.length = length;
  return start;
}

bool getBinaryData(Link& link, const Settings& s, PointBuffer* buffer, Transfer* transfer,
                   std::string* err, Progress* progress) {
  const int asked = s.dataStop - s.dataStart + 1;
  int expected = asked;
  int got = 0;
  bool answered = false;  // anything at all came back

  auto fail = [&](Io io, const std::string& why) {
    if (io == Io::kTimeout && !answered)
      *err = "no reply from the instrument on " + link.name + " to \"curve?\"";
    else if (io == Io::kTimeout)
      *err = "the instrument sent " + std::to_string(got) + " of " + std::to_string(expected) +
             " points, then stopped";
    else if (io == Io::kHangup)
      *err = "the line to the instrument on " + link.name + " dropped after " +
             std::to_string(got) + " of " + std::to_string(expected) + " points: " + why;
    else if (io == Io::kInterrupted)
      *err = "interrupted after " + std::to_string(got) + " of " + std::to_string(expected) +
             " points";
    else
      *err = "cannot read the curve on " + link.name + ": " + why;
    return false;
  };
  auto store = [&](uint16_t word) {
    (*buffer)[static_cast<size_t>(s.dataStart - 1 + got)] = word;
    ++got;
    if ((word & kReceiveFlags) == 0) return true;
    *err = "point " + std::to_string(s.dataStart + got - 1) + " arrived with " +
           describeReceiveFlags(word);
    return false;
  };

  // Whatever came in since the last reply (a glitch of the speed change, a
  // stray line) must not become points.
  link.port->discardInput();
  if (!sendString(link, "curve?", 0, err)) return false;

  // The first bytes tell a definite-length block from bare points. While
  // they are undecided they are kept aside, then taken as what they are.
  std::vector<uint16_t> first;
  CurveStart start;
  std::string why;
  while (start.kind == CurveStart::kNeedMore) {
    uint16_t word = 0;
    const auto wait = first.empty() ? kFirstCurveByteTimeout : kCurveByteTimeout;
    const Io io = link.port->receive(Clock::now() + wait, &word, &why);
    if (io == Io::kTimeout && first.size() >= static_cast<size_t>(asked)) {
      start.kind = CurveStart::kRaw;
      break;
    }
    if (io != Io::kOk) {
      got = static_cast<int>(std::min(first.size(), static_cast<size_t>(asked)));
      return fail(io, why);
    }
    first.push_back(word);
    answered = true;
    start = classifyCurveStart(first.data(), first.size());
  }
  size_t next = 0;
  if (start.kind == CurveStart::kBlock) {
    next = start.headerSize;
    if (start.length < asked) {
      expected = static_cast<int>(start.length);
      transfer->warning = "the instrument sent " + std::to_string(expected) + " of the " +
                          std::to_string(asked) + " points asked for";
    }
  }
  for (; next < first.size() && got < expected; ++next)
    if (!store(first[next])) return false;
  while (got < expected) {
    if (progress) progress->update(got, expected, link.port->speed());
    uint16_t word = 0;
    const Io io = link.port->receive(Clock::now() + kCurveByteTimeout, &word, &why,
                                     static_cast<size_t>(expected - got));
    if (io != Io::kOk) return fail(io, why);
    if (!store(word)) return false;
  }
  if (progress) progress->clear();
  transfer->count = got;
  return true;
}

void restoreInstrument(Link& link) {
  if (!link.port) return;
  setWaitsInterruptible(false);
  std::string ignored;
  const uint8_t instrumentLine = link.instrumentSpeed == 1200 ? kLine1200_8N1 : kLine9600_8N1;
  bool ready =
      link.port->speed() == link.instrumentSpeed || setSpeed(link, instrumentLine, &ignored);
  if (ready) sendString(link, "rs232:preset", 100, &ignored);
  link.instrumentSpeed = 9600;
  if (link.port->speed() != 0) setSpeed(link, kLine9600_8N1, &ignored);
  link.port.reset();
  setWaitsInterruptible(true);
}

void exitProc() {
  if (gExitLink) restoreInstrument(*gExitLink);
}

void registerExitProc(Link* link) {
  static bool registered = false;
  gExitLink = link;
  if (!registered) registered = std::atexit(exitProc) == 0;
}

}  // namespace wavlift
