#include "instrument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "numbers.h"

namespace wavlift {
namespace {

// When not 0, each preamble value is echoed as it is read.
constexpr int DEBUG = 0;

// How long a speed change may wait for the port to finish sending.
constexpr std::chrono::seconds kSpeedChangeDrain{3};

Link* gExitLink = nullptr;

bool setSpeed(Link& link, int baud, std::string* err) {
  std::string why;
  const Io io = link.port->initialise(baud, Clock::now() + kSpeedChangeDrain, &why);
  if (io == Io::kOk) return true;
  const std::string speed = std::to_string(baud) + " baud";
  *err = describeFailure(
      io, link,
      {"while switching to " + speed, "set " + link.name + " to " + speed,
       "cannot set " + link.name + " to " + speed + ": what was sent did not leave the port"},
      why);
  return false;
}

// A preamble query: what came before it is no part of its reply, and a reply
// that holds no number is an instrument that is not set up as we think.
bool queryValue(Link& link, const std::string& chanName, const char* what, const char* label,
                double* value, std::string* err, bool* silent = nullptr) {
  const std::string query = "wfmpre:" + chanName + what;
  link.port->discardInput();
  if (!sendString(link, "wfmpre:", chanName, what, 100, err)) return false;
  std::string str;
  if (!receiveString(link, query, &str, err, silent)) return false;
  if (!readNumber(str, value)) {
    *err = "the instrument's reply to " + quoted(query) + " holds no number: " + quoted(str, 60);
    return false;
  }
  if (DEBUG) std::printf("%s = %E\r\n", label, *value);
  return true;
}

// The commands before the first query.
bool configure(Link& link, const Settings& s, std::string* err) {
  const std::string& chan = s.chanName;
  return sendString(link, "rs232:preset", 100, err) && sendString(link, init_cmd, 100, err) &&
         sendString(link, "select:", chan, " on", 100, err) &&
         sendString(link, "data:source ", chan, 100, err) &&
         sendString(link, "data:start ", std::to_string(s.dataStart), 100, err) &&
         sendString(link, "data:stop ", std::to_string(s.dataStop), 100, err);
}

// Presets an instrument that may be listening at the given speed, then puts
// the port back to 9600 baud. The lone carriage return ends whatever our
// 9600-baud commands left in its input as garbage, so that the preset
// arrives as a message of its own.
bool presetAt(Link& link, int baud, std::string* err) {
  link.instrumentSpeed = baud;
  if (!setSpeed(link, baud, err) || !sendString(link, "", 0, err)) return false;
  const bool sent = sendString(link, "rs232:preset", 100, err);
  if (link.lastHanded) link.instrumentSpeed = kSetUpSpeed;
  return sent && setSpeed(link, kSetUpSpeed, err);
}

}  // namespace

const char init_cmd[84] =
    "header off\nrs232:transmit:terminator LF\nrs232:hardflagging off\ndata:encdg rpbinary\n";

bool openLink(const Settings& settings, Link* link, std::string* err) {
  link->name = settings.portName;
  link->port = openPort(settings.device, err);
  return link->port != nullptr;
}

namespace {

// Runs attempt, the start of a conversation that ends in a query; when the
// instrument does not answer at all, it may still be at a transfer speed
// from a run that was killed after the speed change, where our 9600-baud
// commands are noise to it: it is preset at each speed it may be at and
// the attempt starts again.
bool withRecovery(Link& link, const Settings& s, const std::function<bool(bool*)>& attempt,
                  const char* again, std::string* err, std::string* note) {
  bool silent = false;
  if (attempt(&silent)) return true;
  // A line whose speed the server fixes was never at another one.
  if (!silent || link.port->fixedSpeed()) return false;
  const std::string noReply = *err;
  std::vector<int> speeds = {kDefaultTransferSpeed};
  if (s.transferSpeed != kDefaultTransferSpeed && s.transferSpeed != kSetUpSpeed)
    speeds.push_back(s.transferSpeed);
  for (const int baud : speeds) {
    if (!presetAt(link, baud, err)) return false;
    if (attempt(&silent)) {
      *note = "the instrument was still at " + std::to_string(baud) + " baud; it was preset and " +
              again;
      return true;
    }
    if (!silent) return false;
  }
  *err = noReply;
  return false;
}

// Puts the port at 9600 baud and empties it: whatever the line held before
// (the rest of a curve that an interrupted run left behind) is no reply to
// anything of ours.
bool startLink(Link& link, std::string* err) {
  if (!setSpeed(link, kSetUpSpeed, err)) return false;
  link.instrumentSpeed = kSetUpSpeed;
  link.port->discardInput();
  return true;
}

}  // namespace

bool setupInstrument(Link& link, const Settings& s, Preamble* preamble, std::string* err,
                     std::string* note, Progress* progress) {
  if (!startLink(link, err)) return false;
  const std::string& chan = s.chanName;
  auto say = [progress](const std::string& what) {
    if (progress) progress->status(what);
  };
  bool again = false;
  auto firstQuery = [&](bool* silent) {
    say(again ? "the instrument did not answer; setting it up again"
              : "setting up " + chan + " at " + std::to_string(kSetUpSpeed) + " baud");
    again = true;
    if (!configure(link, s, err)) return false;
    say("reading the preamble");
    return queryValue(link, chan, ":xincr?", "XINC", &preamble->XINC, err, silent);
  };
  if (!withRecovery(link, s, firstQuery, "the set-up started again", err, note) ||
      !queryValue(link, chan, ":ymult?", "YSF", &preamble->YSF, err) ||
      !queryValue(link, chan, ":yoff?", "YOFF", &preamble->YOFF, err))
    return false;
  const bool ok = sendString(link, "rs232:baud ", std::to_string(s.transferSpeed), 100, err);
  // Once the command is in the port's hands it will reach the instrument,
  // even if the wait for it to leave is cut short: from then on the closing
  // preset must go out at the new speed.
  if (link.lastHanded) link.instrumentSpeed = s.transferSpeed;
  return ok && setSpeed(link, s.transferSpeed, err);
}

bool identifyInstrument(Link& link, const Settings& s, std::string* reply, std::string* err,
                        std::string* note) {
  if (!startLink(link, err)) return false;
  auto ask = [&](bool* silent) {
    link.port->discardInput();
    return sendString(link, "*IDN?", 100, err) && receiveString(link, "*IDN?", reply, err, silent);
  };
  if (!withRecovery(link, s, ask, "asked again", err, note)) return false;
  while (!reply->empty() && (reply->back() == '\r' || reply->back() == ' ')) reply->pop_back();
  return true;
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
    const std::string counted = std::to_string(got) + " of " + std::to_string(expected) + " points";
    *err = describeFailure(
        io, link,
        {"after " + counted, "read the curve on " + link.name,
         answered ? "the instrument sent " + counted + ", then stopped"
                  : "no reply from the instrument on " + link.name + " to \"curve?\""},
        why);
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
    if (start.length > asked) {
      // Those bytes cannot be our points one to one: most likely another
      // program left the instrument sending two bytes a point.
      *err = "the instrument announced " + std::to_string(start.length) + " bytes for " +
             std::to_string(asked) + " points (are its points two bytes wide?)";
      return false;
    }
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
  bool ready =
      link.port->speed() == link.instrumentSpeed || setSpeed(link, link.instrumentSpeed, &ignored);
  if (ready) sendString(link, "rs232:preset", 100, &ignored);
  link.instrumentSpeed = kSetUpSpeed;
  if (link.port->speed() != 0) setSpeed(link, kSetUpSpeed, &ignored);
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
