#include "instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include "numbers.h"
#include "opener.h"
#include "range.h"

namespace wavlift {
namespace {

// When not 0, each preamble value is echoed as it is read.
constexpr int DEBUG = 0;

// The pause after a command of the set-up: the instrument's own 100 ms, or
// with --sync none, the instrument taking commands into its input buffer
// and a query confirming them.
int pauseOf(const Settings& s) { return s.sync ? 0 : 100; }

// What undoes the run's changes goes out on every way out, at whatever
// speed the line runs at by then: at 300 baud each character costs 33 ms of
// a stop, so they go in the instrument's short forms.
constexpr const char* kWidthUndo = "dat:wid 1";
constexpr const char* kAcquisitionUndo = "acq:state 1";

// Sends a command whose effect the closing preset does not undo, and
// remembers the one that does, for every way out.
bool sendUndone(Link& link, const Settings& s, const std::string& command, const std::string& undo,
                std::string* err) {
  const bool sent = sendString(link, command, pauseOf(s), err);
  if (link.lastHanded &&
      std::find(link.restore.begin(), link.restore.end(), undo) == link.restore.end())
    link.restore.push_back(undo);
  return sent;
}

// The commands before the first query: the preset, the set-up, and the
// first waveform's source (with --sync every waveform's, since no query
// comes between them).
bool configure(Link& link, const Settings& s, std::string* err) {
  const int pause = pauseOf(s);
  // The width every run but a plain one sets: an instrument left at two
  // bytes a point (by a killed run, or another program) would otherwise
  // split each point in two wherever the curve still fits the range.
  if (!link.preset(err) || !sendString(link, init_cmd, pause, err) ||
      (s.width == 2 && !sendUndone(link, s, "data:width 2", kWidthUndo, err)) ||
      (s.width == 1 && !plainRun(s) && !sendString(link, "data:width 1", pause, err)))
    return false;
  const std::vector<Source> all = sources(s);
  for (size_t i = 0; i < (s.sync ? all.size() : 1); ++i)
    if (!sendString(link, "select:", all[i].chanName, " on", pause, err)) return false;
  return sendString(link, "data:source ", s.chanName, pause, err);
}

// The range of points, once the record is known.
bool sendRange(Link& link, const Settings& s, std::string* err) {
  return sendString(link, "data:start ", std::to_string(s.dataStart), pauseOf(s), err) &&
         sendString(link, "data:stop ", std::to_string(s.dataStop), pauseOf(s), err);
}

// Sends a query (after what came before it is dropped) and reads its reply.
Reply ask(Link& link, const Settings& s, const std::string& query, std::string* reply,
          std::string* err, std::chrono::milliseconds timeout = kReplyByteTimeout) {
  if (!clearForQuery(link, err) || !sendString(link, query, pauseOf(s), err)) return Reply::kFailed;
  Reply how = Reply::kAnswered;
  receiveString(link, query, reply, err, &how, timeout);
  return how;
}

// A query whose reply is a whole number from lo to hi.
Reply queryWhole(Link& link, const Settings& s, const std::string& query, long long lo,
                 long long hi, long long* value, std::string* err,
                 std::chrono::milliseconds timeout = kReplyByteTimeout) {
  std::string str;
  const Reply how = ask(link, s, query, &str, err, timeout);
  if (how != Reply::kAnswered) return how;
  double v = 0;
  // The range first: a double beyond it has no whole-number type to go to.
  if (readReplyNumber(str, &v) != ReplyNumber::kOk || !(v >= static_cast<double>(lo)) ||
      !(v <= static_cast<double>(hi)) || v != std::floor(v)) {
    *err = "the instrument's reply to " + quoted(query) + " is not a whole number from " +
           std::to_string(lo) + " to " + std::to_string(hi) + ": " + quoted(str, 60);
    return Reply::kGarbled;
  }
  *value = static_cast<long long>(v);
  return Reply::kAnswered;
}

// With --sync: "*OPC?", which the instrument answers once it has carried
// out everything before it. An instrument that stays silent may be one
// that does not know it.
Reply confirm(Link& link, const Settings& s, std::string* err,
              std::chrono::milliseconds timeout = kReplyByteTimeout) {
  long long done = 0;
  const Reply how = queryWhole(link, s, "*OPC?", 1, 1, &done, err, timeout);
  if (how == Reply::kSilent) *err += "; it may not know *OPC?: run without --sync";
  return how;
}

// One value of the preamble, read strictly from its part of a reply, as a
// double and as the decimal the instrument wrote.
Reply readValue(const std::string& query, const std::string& text, const char* label, double* value,
                Decimal* exact, std::string* err) {
  switch (readReplyNumber(text, value)) {
    case ReplyNumber::kOk:
      break;
    case ReplyNumber::kNoNumber:
      *err = "the instrument's reply to " + quoted(query) + " holds no number: " + quoted(text, 60);
      return Reply::kGarbled;
    case ReplyNumber::kOutOfRange:
      *err = "the instrument's reply to " + quoted(query) +
             " holds a number no double can hold: " + quoted(text, 60);
      return Reply::kGarbled;
  }
  // Every number a double holds is one a Decimal holds.
  if (!Decimal::parse(text, exact)) {
    *err = "the instrument's reply to " + quoted(query) +
           " holds a number no double can hold: " + quoted(text, 60);
    return Reply::kGarbled;
  }
  if (DEBUG) std::printf("%s = %E\r\n", label, *value);
  return Reply::kAnswered;
}

// A preamble query: what came before it is no part of its reply, and a reply
// that is not one number is an instrument that is not set up as we think, or
// a line that damaged it.
Reply queryValue(Link& link, const Settings& s, const std::string& chanName, const char* what,
                 const char* label, double* value, Decimal* exact, std::string* err,
                 std::chrono::milliseconds timeout = kReplyByteTimeout) {
  const std::string query = "wfmpre:" + chanName + what;
  std::string str;
  const Reply how = ask(link, s, query, &str, err, timeout);
  return how == Reply::kAnswered ? readValue(query, str, label, value, exact, err) : how;
}

// The longest unit taken from the instrument: its own are a few letters
// ("V", "Hz", "VV"); anything long is a reply that went wrong.
constexpr size_t kMaxUnit = 16;

// A unit, read as strictly as a number: one quoted string of printable
// ASCII, blanks around it aside. It goes into the picture and onto the
// terminal, so a damaged reply must not pass for one. "U" is the
// instrument's word for a unit it does not know.
Reply readUnit(const std::string& query, const std::string& text, std::string* unit,
               std::string* err) {
  auto blank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  const bool quotedString = end - begin >= 2 && (text[begin] == '"' || text[begin] == '\'') &&
                            text[end - 1] == text[begin];
  const std::string inner = quotedString ? text.substr(begin + 1, end - begin - 2) : std::string();
  const bool clean = std::all_of(inner.begin(), inner.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\'';
  });
  if (!quotedString || inner.size() > kMaxUnit || !clean) {
    *err = "the instrument's reply to " + quoted(query) + " is no unit: " + quoted(text, 60);
    return Reply::kGarbled;
  }
  *unit = inner == "U" ? "" : inner;
  return Reply::kAnswered;
}

// The units a picture asks for. A model that does not know the unit
// queries stays silent on them, or leaves their part out of a joined reply:
// known from the first one asked, so that it costs one wait in a run, and
// the picture then shows plain numbers.
struct UnitQueries {
  bool ask = false;       // still to be asked
  bool answered = false;  // the instrument has answered one
  std::vector<std::string>* notes = nullptr;

  // Whether a unit query that went unanswered means an instrument that
  // does not know it; if so, no more are asked.
  bool unknownAfter(const std::string& what, Units* units) {
    if (answered) return false;
    ask = false;
    *units = Units{"", ""};
    if (notes)
      notes->push_back(what +
                       "; the instrument does not tell units, so the picture shows plain "
                       "numbers");
    return true;
  }
};

// The preamble of a waveform: its values one query each (from the one at
// from on, those before it read already), or with --sync all in one
// message, answered as one reply of values separated by ';'. For a picture
// the units come last, in the same way.
Reply queryPreamble(Link& link, const Settings& s, const std::string& chan, Preamble* p,
                    Units* units, UnitQueries* unitQueries, std::string* err, size_t from = 0) {
  struct Part {
    const char* what;
    const char* label;
    double* value;
    Decimal* exact;
    std::string* unit = nullptr;  // instead of a value
  };
  std::vector<Part> parts = {{":xincr?", "XINC", &p->XINC, &p->exact.XINC},
                             {":ymult?", "YSF", &p->YSF, &p->exact.YSF},
                             {":yoff?", "YOFF", &p->YOFF, &p->exact.YOFF}};
  if (s.yzero) parts.push_back({":yzero?", "YZERO", &p->YZERO, &p->exact.YZERO});
  const size_t numbers = parts.size();
  if (unitQueries->ask) {
    parts.push_back({":xunit?", "", nullptr, nullptr, &units->x});
    parts.push_back({":yunit?", "", nullptr, nullptr, &units->y});
  } else if (!s.plot.empty()) {
    *units = Units{"", ""};
  }
  auto read = [&](const Part& part, const std::string& query, const std::string& text) {
    return part.unit ? readUnit(query, text, part.unit, err)
                     : readValue(query, text, part.label, part.value, part.exact, err);
  };
  if (!s.sync) {
    for (size_t i = from; i < parts.size(); ++i) {
      const std::string query = "wfmpre:" + chan + parts[i].what;
      std::string reply;
      Reply how = ask(link, s, query, &reply, err);
      if (how == Reply::kSilent && parts[i].unit &&
          unitQueries->unknownAfter("no reply to " + quoted(query), units)) {
        // It may yet answer late: every later reply must be the last thing
        // on the line.
        link.outOfStep = true;
        return Reply::kAnswered;
      }
      if (how == Reply::kAnswered) how = read(parts[i], query, reply);
      if (how != Reply::kAnswered) return how;
      if (parts[i].unit) unitQueries->answered = true;
    }
    return Reply::kAnswered;
  }
  // A query without a leading colon continues the path of the one before.
  std::string query = "wfmpre:" + chan + parts[0].what;
  for (size_t i = 1; i < parts.size(); ++i) query += std::string(";") + (parts[i].what + 1);
  std::string reply;
  const Reply how = ask(link, s, query, &reply, err);
  if (how != Reply::kAnswered) return how;
  std::vector<std::string> values;
  for (size_t at = 0;;) {
    const size_t semi = reply.find(';', at);
    values.push_back(reply.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  // Every value but the units: the instrument knew all but the unit
  // queries, which it left out of its reply.
  if (values.size() == numbers && parts.size() > numbers &&
      unitQueries->unknownAfter("the reply to " + quoted(query) + " holds no units", units))
    parts.erase(parts.begin() + static_cast<long>(numbers), parts.end());
  if (values.size() != parts.size()) {
    *err = "the instrument's reply to " + quoted(query) + " holds " +
           std::to_string(values.size()) + " values, not " + std::to_string(parts.size()) + ": " +
           quoted(reply, 60);
    return Reply::kGarbled;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const Reply got = read(parts[i], query, values[i]);
    if (got != Reply::kAnswered) return got;
  }
  if (parts.size() > numbers) unitQueries->answered = true;
  return Reply::kAnswered;
}

}  // namespace

const char init_cmd[84] =
    "header off\nrs232:transmit:terminator LF\nrs232:hardflagging off\ndata:encdg rpbinary\n";

bool openLink(const Settings& settings, Link* link, std::string* err) {
  link->name = settings.port.shown;
  link->sync = settings.sync;
  link->port = openPort(settings.port, err);
  return link->port != nullptr;
}

namespace {

// An attempt at the start of a conversation, ending in its first reply; the
// silence it allows for each character of that reply.
using Attempt = std::function<Reply(std::chrono::milliseconds timeout)>;

// Runs attempt; when the instrument does not answer, or answers with
// garbage, it may still be at a speed a run killed after its speed change
// left it at, where our 9600-baud commands are noise to it (and where it may
// still be sending the rest of a curve): once the line is quiet it is preset
// at each speed it may be at and the attempt starts again. A preset
// instrument answers at once, so those attempts wait less.
bool withRecovery(Link& link, const std::vector<int>& speeds, const Attempt& attempt,
                  const char* again, std::string* err, std::string* note) {
  Reply how = attempt(kReplyByteTimeout);
  if (how == Reply::kAnswered) return true;
  // A line whose speed the server fixes was never at another one.
  if (how == Reply::kFailed || link.port->fixedSpeed()) return false;
  const std::string first = *err;
  // What the instrument still owes may arrive at any moment from now on.
  link.outOfStep = true;
  for (const int baud : speeds) {
    if (!settleLine(link, kSettleGap, kSettleLimit, nullptr, err) || !link.presetAt(baud, err))
      return false;
    how = attempt(kRecoveryReplyTimeout);
    if (how == Reply::kAnswered) {
      *note = "the instrument was still at " + std::to_string(baud) + " baud; it was preset and " +
              again;
      return true;
    }
    if (how == Reply::kFailed) return false;
  }
  *err = first;
  return false;
}

}  // namespace

bool setupInstrument(Link& link, Settings& s, Capture* capture, std::string* err, std::string* note,
                     std::vector<std::string>* notes, Progress* progress) {
  if (!link.start(err)) return false;
  const std::vector<Source> all = sources(s);
  capture->width = s.width;
  capture->waves.assign(all.size(), Wave{});
  for (size_t i = 0; i < all.size(); ++i) capture->waves[i].source = all[i];
  Preamble& first = capture->waves.front().preamble;
  const std::string& chan = s.chanName;
  auto say = [progress](const std::string& what) {
    if (progress) progress->status(what);
  };
  bool again = false;
  long long record = 0;
  // The attempt ends with the first query: with --sync the one that confirms
  // the set-up, else the record's length when the instrument is to tell it
  // (it comes before the range), else the first preamble value.
  auto firstQuery = [&](std::chrono::milliseconds timeout) {
    say(again ? "the instrument did not answer; setting it up again"
              : "setting up " + chan + " at " + std::to_string(kSetUpSpeed) + " baud");
    again = true;
    if (!configure(link, s, err)) return Reply::kFailed;
    if (s.sync) {
      if (!s.recordLengthAuto && !sendRange(link, s, err)) return Reply::kFailed;
      return confirm(link, s, err, timeout);
    }
    if (s.recordLengthAuto)
      return queryWhole(link, s, "horizontal:recordlength?", 1, kMaxRecordLength, &record, err,
                        timeout);
    if (!sendRange(link, s, err)) return Reply::kFailed;
    say("reading the preamble");
    return queryValue(link, s, chan, ":xincr?", "XINC", &first.XINC, &first.exact.XINC, err,
                      timeout);
  };
  // Where runs leave an instrument they could not restore: at the default
  // transfer speed, or at the one this run asks for.
  std::vector<int> speeds = {kDefaultTransferSpeed};
  if (s.transferSpeed != kDefaultTransferSpeed && s.transferSpeed != kSetUpSpeed)
    speeds.push_back(s.transferSpeed);
  if (!withRecovery(link, speeds, firstQuery, "the set-up started again", err, note)) return false;
  if (s.recordLengthAuto) {
    if (s.sync && queryWhole(link, s, "horizontal:recordlength?", 1, kMaxRecordLength, &record,
                             err) != Reply::kAnswered)
      return false;
    s.recordLength = static_cast<int>(record);
    clampRange(s.startAsked, s.stopAsked, s.recordLength, &s, notes);
    if (!sendRange(link, s, err)) return false;
  }
  // The first value came with the attempt, unless it ended with another
  // query.
  const bool firstRead = !s.sync && !s.recordLengthAuto;
  if (!firstRead) say("reading the preamble");
  UnitQueries unitQueries{!s.plot.empty(), false, notes};
  if (queryPreamble(link, s, chan, &first, &capture->waves.front().units, &unitQueries, err,
                    firstRead ? 1 : 0) != Reply::kAnswered)
    return false;
  // The other waveforms' sources in turn, each with its preamble (with
  // --sync, selected with the set-up already).
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& other = all[i].chanName;
    if ((!s.sync && (!sendString(link, "select:", other, " on", 100, err) ||
                     !sendString(link, "data:source ", other, 100, err))) ||
        queryPreamble(link, s, other, &capture->waves[i].preamble, &capture->waves[i].units,
                      &unitQueries, err) != Reply::kAnswered)
      return false;
  }
  // Several waveforms come from one acquisition: the one on the screen,
  // held while they cross, and running again at the end if it ran before.
  if (all.size() > 1) {
    long long running = 0;
    if (queryWhole(link, s, "acquire:state?", 0, 1, &running, err) != Reply::kAnswered)
      return false;
    if (running && !sendUndone(link, s, "acquire:state stop", kAcquisitionUndo, err)) return false;
  }
  // The instrument switches its line when it carries out "rs232:baud", in
  // the order the commands came: with --sync, the stop of a running
  // acquisition takes it longer than the speed change's pause, and the port
  // would switch before the instrument.
  if (link.unconfirmed && s.sync && confirm(link, s, err) != Reply::kAnswered) return false;
  // After a recovery the last reply, too, must have been the last thing sent.
  if (link.outOfStep && !clearForQuery(link, err)) return false;
  return link.changeSpeed(s.transferSpeed, err);
}

bool identifyInstrument(Link& link, const Settings& s, std::string* reply, std::string* err,
                        std::string* note) {
  if (!link.start(err)) return false;
  auto name = [&](std::chrono::milliseconds timeout) {
    const Reply how = ask(link, s, "*IDN?", reply, err, timeout);
    if (how != Reply::kAnswered) return how;
    while (!reply->empty() && (reply->back() == '\r' || reply->back() == ' ')) reply->pop_back();
    const bool printable = !reply->empty() && std::all_of(reply->begin(), reply->end(), [](char c) {
      return c >= 0x20 && c < 0x7F;
    });
    if (printable) return Reply::kAnswered;
    *err = "the instrument's reply to \"*IDN?\" is no name: " + quoted(*reply, 60);
    return Reply::kGarbled;
  };
  // Without a transfer speed to go by, every speed the instrument takes,
  // the likeliest first.
  std::vector<int> speeds = {kDefaultTransferSpeed, 19200};
  for (const int baud : {4800, 2400, 600, 300}) speeds.push_back(baud);
  if (!withRecovery(link, speeds, name, "asked again", err, note)) return false;
  return !link.outOfStep || clearForQuery(link, err);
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

CurveEnd classifyCurveEnd(bool block, const uint16_t* words, size_t count, bool quiet) {
  CurveEnd end;
  auto damaged = [&](std::string what) {
    end.kind = CurveEnd::kDamaged;
    end.damage = std::move(what);
    return end;
  };
  auto complete = [&]() {
    end.kind = CurveEnd::kComplete;
    return end;
  };
  auto shown = [&](size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(words[i] & 0xFF);
    return quoted(bytes, 20);
  };
  // Only the first one or two words decide; once decided, what follows
  // changes nothing.
  for (size_t i = 0; i < 2; ++i) {
    if (i == count) {
      if (!quiet) return end;
      // The set-up has the instrument end every reply with a line feed, bare
      // points too: without it, a point lost on the line would make the
      // line feed the last point unseen.
      if (i == 0)
        return damaged(block ? "no line feed followed the block's last byte"
                             : "no line feed followed the last point");
      return damaged("a carriage return without its line feed followed the last point");
    }
    if (words[i] & kReceiveFlags)
      return damaged("what followed the last point arrived with " + describeReceiveFlags(words[i]));
    if (words[i] == '\n') return complete();
    if (i == 1 || words[i] != '\r')
      return damaged(shown(i + 1) + " followed the last point, not a line feed");
  }
  return end;
}

bool reservePoints(PointBuffer* buffer, long long points, const std::string& of, std::string* err) {
  try {
    buffer->reserve(static_cast<size_t>(points));
    return true;
  } catch (const std::bad_alloc&) {
    const long long mib = (points * static_cast<long long>(sizeof(uint16_t)) + 1048575) >> 20;
    *err = "out of memory for the " + std::to_string(points) + " points" + of + " (" +
           std::to_string(mib) + " MiB)";
    return false;
  }
}

bool getBinaryData(Link& link, const Settings& s, PointBuffer* buffer, Transfer* transfer,
                   std::string* err, Progress* progress) {
  const int asked = s.dataStop - s.dataStart + 1;
  const long long width = s.width;
  const long long bytesAsked = asked * width;
  int expected = asked;
  int got = 0;
  bool answered = false;  // anything at all came back
  buffer->clear();
  uint16_t high = 0;  // the first byte of a point of two
  bool half = false;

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
    if (word & kReceiveFlags) {
      *err = "point " + std::to_string(s.dataStart + got) + " arrived with " +
             describeReceiveFlags(word);
      buffer->push_back(word);
      return false;
    }
    if (width == 2 && !half) {
      high = word;
      half = true;
      return true;
    }
    buffer->push_back(width == 2 ? static_cast<uint16_t>(high << 8 | word) : word);
    half = false;
    ++got;
    return true;
  };

  // Room for every point asked for, before the instrument is asked for any:
  // a record longer than this machine's memory allows is a failure like any
  // other, the instrument still undone and preset.
  if (!reservePoints(buffer, asked, "", err)) return false;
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
    if (io == Io::kTimeout && static_cast<long long>(first.size()) >= bytesAsked) {
      start.kind = CurveStart::kRaw;
      break;
    }
    if (io != Io::kOk) {
      // Bytes that may still be a block's header are no points yet.
      const long long points =
          first.empty() || first[0] == '#' ? 0 : static_cast<long long>(first.size());
      got = static_cast<int>(std::min(points, bytesAsked) / width);
      return fail(io, why);
    }
    first.push_back(word);
    answered = true;
    start = classifyCurveStart(first.data(), first.size());
  }
  size_t next = 0;
  if (start.kind == CurveStart::kBlock) {
    next = start.headerSize;
    if (start.length > bytesAsked) {
      // Those bytes cannot be our points one to one: most likely another
      // program left the instrument sending two bytes a point.
      *err = "the instrument announced " + std::to_string(start.length) + " bytes for " +
             std::to_string(asked) +
             (width == 1 ? " points (are its points two bytes wide?)" : " points of two bytes");
      return false;
    }
    if (start.length % width != 0) {
      *err = "the instrument announced " + std::to_string(start.length) +
             " bytes, which are no whole number of two-byte points";
      return false;
    }
    if (start.length < bytesAsked) {
      expected = static_cast<int>(start.length / width);
      transfer->warning = "the instrument sent " + std::to_string(expected) + " of the " +
                          std::to_string(asked) + " points asked for";
    }
  }

  for (; next < first.size() && got < expected; ++next)
    if (!store(first[next])) return false;
  while (got < expected) {
    if (progress) progress->update(got, expected, link.port->speed());
    uint16_t word = 0;
    const long long left = (expected - got) * width - (half ? 1 : 0);
    const Io io = link.port->receive(Clock::now() + kCurveByteTimeout, &word, &why,
                                     static_cast<size_t>(left));
    if (io != Io::kOk) return fail(io, why);
    if (!store(word)) return false;
  }
  if (progress) progress->clear();
  // What follows the points proves them: a byte lost from the points makes
  // the block's line feed a point, and a header taken for points (or points
  // for a header) leaves bytes behind.
  std::vector<uint16_t> tail(first.begin() + static_cast<long>(next), first.end());
  const bool block = start.kind == CurveStart::kBlock;
  const Deadline by = Clock::now() + kCurveEndWait + lineTime(2, link.port->speed());
  CurveEnd end;
  for (;;) {
    end = classifyCurveEnd(block, tail.data(), tail.size(), false);
    if (end.kind != CurveEnd::kNeedMore) break;
    uint16_t word = 0;
    const Io io = link.port->receive(by, &word, &why);
    if (io == Io::kTimeout) {
      end = classifyCurveEnd(block, tail.data(), tail.size(), true);
      break;
    }
    if (io != Io::kOk) return fail(io, why);
    tail.push_back(word);
  }
  if (end.kind == CurveEnd::kDamaged) {
    *err = "the curve was damaged on the line: " + end.damage;
    return false;
  }
  // A plain run sets no width. A curve shorter than asked may then be an
  // instrument left at two bytes a point with a record shorter than the
  // range: only asking tells.
  if (plainRun(s) && expected < asked && start.kind == CurveStart::kBlock) {
    long long bytes = 0;
    if (queryWhole(link, s, "data:width?", 1, 2, &bytes, err) != Reply::kAnswered) return false;
    if (bytes == 2) {
      *err = "the instrument sends two bytes a point (its data:width is 2); run with --width 2";
      return false;
    }
  }
  transfer->count = got;
  return true;
}

void restoreInstrument(Link& link, size_t* heard) {
  if (!link.port) return;
  // The waits from here on finish what they start, stop signal or not:
  // the speed the port switches to and when must follow the instrument.
  setWaitsInterruptible(false);
  std::string ignored;
  // The first characters of a command cut short wait in the instrument's
  // input for the rest; a recovery's preset cut short leaves the instrument
  // at the speed it was looked for at, or at 9600 with our garbage in its
  // input. That preset is made whole, and a lone carriage return closes
  // whatever is left as a message of its own, so that the undo is heard.
  bool closeInput = link.cutShort;
  if (link.presettingAt() != 0) {
    link.presetAt(link.presettingAt(), &ignored);
    closeInput = true;
  }
  if (link.portSpeed() == link.instrumentSpeed() ||
      link.setPortSpeed(link.instrumentSpeed(), &ignored)) {
    if (closeInput) sendString(link, "", 0, &ignored);
    // What undoes the run's changes goes as one message, the last change
    // first, so that even a slow line lets a stop end soon.
    std::string undo;
    for (auto u = link.restore.rbegin(); u != link.restore.rend(); ++u)
      undo += (undo.empty() ? "" : ";:") + *u;
    if (!undo.empty()) sendHearing(link, undo, link.sync ? 0 : 100, heard, &ignored);
    link.preset(&ignored, heard);
  }
  link.restore.clear();
  if (link.portSpeed() != 0) link.setPortSpeed(kSetUpSpeed, &ignored);
  for (std::string& note : link.port->takeNotes()) link.notes.push_back(std::move(note));
  link.port.reset();
  setWaitsInterruptible(true);
}

}  // namespace wavlift
