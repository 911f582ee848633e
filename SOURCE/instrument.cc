#include "instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include "curve.h"
#include "numbers.h"
#include "progress.h"
#include "range.h"

namespace wavlift {
namespace {

// When not 0, each preamble value is echoed as it is read.
constexpr int DEBUG = 0;

// What undoes the run's changes goes out on every way out, at whatever
// speed the line runs at by then: at 300 baud each character costs 33 ms of
// a stop, so they go in the instrument's short forms.
constexpr const char* kWidthUndo = "dat:wid 1";
constexpr const char* kAcquisitionUndo = "acq:state 1";

// The commands before the first query: the preset, the set-up, and the
// first waveform's source (with --sync every waveform's, since no query
// comes between them).
bool configure(Session& session, const Request& r, std::string* err) {
  const int pause = session.pause();
  // The width every run but a plain one sets: an instrument left at two
  // bytes a point (by a killed run, or another program) would otherwise
  // split each point in two wherever the curve still fits the range.
  if (!session.line().open(session, err) ||
      !sendString(session, session.line().setUp(), pause, err) ||
      (r.width == 2 && !session.sendUndone("data:width 2", kWidthUndo, err)) ||
      (r.width == 1 && !r.plain() && !sendString(session, "data:width 1", pause, err)))
    return false;
  const std::vector<Source> all = r.sources();
  for (size_t i = 0; i < (r.sync ? all.size() : 1); ++i)
    if (!sendString(session, "select:", all[i].chanName, " on", pause, err)) return false;
  return sendString(session, "data:source ", r.source.chanName, pause, err);
}

// The range of points, once the record is known.
bool sendRange(Session& session, const Range& range, std::string* err) {
  return sendString(session, "data:start ", std::to_string(range.start), session.pause(), err) &&
         sendString(session, "data:stop ", std::to_string(range.stop), session.pause(), err);
}

// A query whose reply is a whole number from lo to hi.
Reply queryWhole(Session& session, const std::string& query, long long lo, long long hi,
                 long long* value, std::string* err,
                 std::chrono::milliseconds timeout = kReplyByteTimeout) {
  std::string str;
  const Reply how = session.ask(query, &str, err, timeout);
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
Reply confirm(Session& session, std::string* err,
              std::chrono::milliseconds timeout = kReplyByteTimeout) {
  long long done = 0;
  const Reply how = queryWhole(session, "*OPC?", 1, 1, &done, err, timeout);
  if (how == Reply::kSilent) *err += "; it may not know *OPC?: run without --sync";
  return how;
}

// One value of the preamble, read strictly from its part of a reply, as a
// double and as the decimal the instrument wrote, and (when given) its text.
Reply readValue(const std::string& query, const std::string& text, const char* label, double* value,
                Decimal* exact, std::string* err, std::string* shown = nullptr) {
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
  if (shown) *shown = std::string(trimBlanks(text));
  return Reply::kAnswered;
}

// A preamble query: what came before it is no part of its reply, and a reply
// that is not one number is an instrument that is not set up as we think, or
// a line that damaged it.
Reply queryValue(Session& session, const std::string& chanName, const char* what, const char* label,
                 double* value, Decimal* exact, std::string* shown, std::string* err,
                 std::chrono::milliseconds timeout = kReplyByteTimeout) {
  const std::string query = "wfmpre:" + chanName + what;
  std::string str;
  const Reply how = session.ask(query, &str, err, timeout);
  return how == Reply::kAnswered ? readValue(query, str, label, value, exact, err, shown) : how;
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
  const std::string_view unquoted = trimBlanks(text);
  const bool quotedString = unquoted.size() >= 2 &&
                            (unquoted.front() == '"' || unquoted.front() == '\'') &&
                            unquoted.back() == unquoted.front();
  const std::string inner =
      quotedString ? std::string(unquoted.substr(1, unquoted.size() - 2)) : std::string();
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
  Notes* notes = nullptr;

  // Whether a unit query that went unanswered means an instrument that
  // does not know it; if so, no more are asked.
  bool unknownAfter(const std::string& what, Units* units) {
    if (answered) return false;
    ask = false;
    *units = Units{"", ""};
    if (notes)
      notes->add(what + "; the instrument does not tell units, so the picture shows plain numbers");
    return true;
  }
};

// The preamble of a waveform: its values one query each (from the one at
// from on, those before it read already), or with --sync all in one
// message, answered as one reply of values separated by ';'. For a picture
// the units come last, in the same way.
Reply queryPreamble(Session& session, const Request& r, const std::string& chan, Preamble* p,
                    Units* units, UnitQueries* unitQueries, std::string* err, size_t from = 0) {
  struct Part {
    const char* what;
    const char* label;
    double* value;
    Decimal* exact;
    std::string* shown;
    std::string* unit = nullptr;  // instead of a value
  };
  std::vector<Part> parts = {{":xincr?", "XINC", &p->XINC, &p->exact.XINC, &p->text.XINC},
                             {":ymult?", "YSF", &p->YSF, &p->exact.YSF, &p->text.YSF},
                             {":yoff?", "YOFF", &p->YOFF, &p->exact.YOFF, &p->text.YOFF}};
  if (r.yzero) parts.push_back({":yzero?", "YZERO", &p->YZERO, &p->exact.YZERO, &p->text.YZERO});
  const size_t numbers = parts.size();
  if (unitQueries->ask) {
    parts.push_back({":xunit?", "", nullptr, nullptr, nullptr, &units->x});
    parts.push_back({":yunit?", "", nullptr, nullptr, nullptr, &units->y});
  } else if (!r.plot.empty()) {
    *units = Units{"", ""};
  }
  auto read = [&](const Part& part, const std::string& query, const std::string& text) {
    return part.unit ? readUnit(query, text, part.unit, err)
                     : readValue(query, text, part.label, part.value, part.exact, err, part.shown);
  };
  if (!r.sync) {
    for (size_t i = from; i < parts.size(); ++i) {
      const std::string query = "wfmpre:" + chan + parts[i].what;
      std::string reply;
      Reply how = session.ask(query, &reply, err);
      if (how == Reply::kSilent && parts[i].unit &&
          unitQueries->unknownAfter("no reply to " + quoted(query), units)) {
        // It may yet answer late: every later reply must be the last thing
        // on the line.
        session.expectLateReplies();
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
  const Reply how = session.ask(query, &reply, err);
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

bool setupInstrument(Session& session, const Request& r, Capture* capture, std::string* err,
                     Progress* progress) {
  if (!session.start(err)) return false;
  const std::vector<Source> all = r.sources();
  capture->width = r.width;
  capture->recordLength = r.recordLength;
  capture->waves.assign(all.size(), Wave{});
  for (size_t i = 0; i < all.size(); ++i) capture->waves[i].source = all[i];
  // A record whose length is given is clamped to at once; its corrections
  // were told when the command line was read.
  if (!r.recordLengthAuto) capture->range = clampRange(r.start, r.stop, r.recordLength, nullptr);
  Preamble& first = capture->waves.front().preamble;
  const std::string& chan = r.source.chanName;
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
    if (!configure(session, r, err)) return Reply::kFailed;
    if (r.sync) {
      if (!r.recordLengthAuto && !sendRange(session, capture->range, err)) return Reply::kFailed;
      return confirm(session, err, timeout);
    }
    if (r.recordLengthAuto)
      return queryWhole(session, "horizontal:recordlength?", 1, kMaxRecordLength, &record, err,
                        timeout);
    if (!sendRange(session, capture->range, err)) return Reply::kFailed;
    say("reading the preamble");
    return queryValue(session, chan, ":xincr?", "XINC", &first.XINC, &first.exact.XINC,
                      &first.text.XINC, err, timeout);
  };
  // Where runs leave an instrument they could not restore: at the default
  // transfer speed, or at the one this run asks for.
  std::vector<int> speeds = {kDefaultTransferSpeed};
  if (r.transferSpeed != kDefaultTransferSpeed && r.transferSpeed != kSetUpSpeed)
    speeds.push_back(r.transferSpeed);
  if (!session.withRecovery(speeds, firstQuery, "the set-up started again", err)) return false;
  if (r.recordLengthAuto) {
    if (r.sync && queryWhole(session, "horizontal:recordlength?", 1, kMaxRecordLength, &record,
                             err) != Reply::kAnswered)
      return false;
    capture->recordLength = static_cast<int>(record);
    capture->range = clampRange(r.start, r.stop, capture->recordLength, &session.notes());
    if (!sendRange(session, capture->range, err)) return false;
  }
  // The first value came with the attempt, unless it ended with another
  // query.
  const bool firstRead = !r.sync && !r.recordLengthAuto;
  if (!firstRead) say("reading the preamble");
  UnitQueries unitQueries{!r.plot.empty(), false, &session.notes()};
  if (queryPreamble(session, r, chan, &first, &capture->waves.front().units, &unitQueries, err,
                    firstRead ? 1 : 0) != Reply::kAnswered)
    return false;
  // The other waveforms' sources in turn, each with its preamble (with
  // --sync, selected with the set-up already).
  const int pause = session.line().pause();
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& other = all[i].chanName;
    if ((!r.sync && (!sendString(session, "select:", other, " on", pause, err) ||
                     !sendString(session, "data:source ", other, pause, err))) ||
        queryPreamble(session, r, other, &capture->waves[i].preamble, &capture->waves[i].units,
                      &unitQueries, err) != Reply::kAnswered)
      return false;
  }
  // Several waveforms come from one acquisition: the one on the screen,
  // held while they cross, and running again at the end if it ran before.
  if (all.size() > 1) {
    long long running = 0;
    if (queryWhole(session, "acquire:state?", 0, 1, &running, err) != Reply::kAnswered)
      return false;
    if (running && !session.sendUndone("acquire:state stop", kAcquisitionUndo, err)) return false;
  }
  // The instrument switches its line when it carries out "rs232:baud", in
  // the order the commands came: with --sync, the stop of a running
  // acquisition takes it longer than the speed change's pause, and the port
  // would switch before the instrument.
  if (session.unconfirmed() && r.sync && confirm(session, err) != Reply::kAnswered) return false;
  // After a recovery the last reply, too, must have been the last thing sent.
  if (session.outOfStep() && !session.clearForQuery(err)) return false;
  return session.changeSpeed(r.transferSpeed, err);
}

bool identifyInstrument(Session& session, std::string* reply, std::string* err) {
  if (!session.start(err)) return false;
  auto name = [&](std::chrono::milliseconds timeout) {
    const Reply how = session.ask("*IDN?", reply, err, timeout);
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
  if (!session.withRecovery(speeds, name, "asked again", err)) return false;
  return !session.outOfStep() || session.clearForQuery(err);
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

bool getBinaryData(Session& session, const Request& r, const Range& range, Wave* wave, bool named,
                   std::string* err, Progress* progress,
                   const std::function<bool(std::string* err)>& more) {
  const std::string& chan = wave->source.chanName;
  const int asked = range.count();
  // Room for every point asked for, before the instrument is asked for any:
  // a record longer than this machine's memory allows is a failure like any
  // other, the instrument still undone and preset.
  if (!reservePoints(&wave->points, asked, "", err)) return false;
  // Whatever came in since the last reply (a glitch of the speed change, a
  // stray line) must not become points.
  session.transport().discardInput();
  if (!sendString(session, "curve?", 0, err)) return false;
  CurveReader curve(session, asked, r.width, range.start, named ? " of " + chan : "", progress);
  curve.onPoints([&](size_t expected, std::string* e) {
    wave->expected = expected;
    return !more || more(e);
  });
  if (!curve.read(&wave->points, err)) return false;
  if (curve.expected() == asked) return true;
  // A plain run sets no width. A curve shorter than asked may then be an
  // instrument left at two bytes a point with a record shorter than the
  // range: only asking tells.
  if (r.plain() && curve.block()) {
    long long bytes = 0;
    if (queryWhole(session, "data:width?", 1, 2, &bytes, err) != Reply::kAnswered) return false;
    if (bytes == 2) {
      *err = "the instrument sends two bytes a point (its data:width is 2); run with --width 2";
      return false;
    }
  }
  session.notes().add((named ? chan + ": " : "") + "the instrument sent " +
                      std::to_string(curve.expected()) + " of the " + std::to_string(asked) +
                      " points asked for");
  return true;
}

}  // namespace wavlift
