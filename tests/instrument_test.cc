// The set-up, the transfer and the exit handler over a port that plays a
// line a pseudo-terminal cannot: one that delivers characters with line
// errors, or whose drain a signal cuts short, with a small instrument behind
// it that only hears what is sent at the speed it listens at.
#include "instrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "range.h"
#include "serialline.h"

namespace wavlift {
namespace {

std::vector<uint16_t> words(const std::string& bytes) {
  return std::vector<uint16_t>(reinterpret_cast<const unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size());
}
// Records what the program does with the port in events, which outlive it.
class ScriptedPort : public SerialPort {
 public:
  ScriptedPort(std::vector<std::string>* events, std::vector<Deadline>* times,
               std::vector<std::string>* heard)
      : events(*events), times(*times), heard(*heard) {}
  Io initialise(int baud, Deadline, std::string*) override {
    speed_ = baud;
    record("speed " + std::to_string(speed_));
    return Io::kOk;
  }
  int speed() const override { return speed_; }
  Io send(const void* data, size_t size, Deadline, std::string*) override {
    const std::string bytes(static_cast<const char*>(data), size);
    record("send " + bytes);
    last_ = bytes;
    if (speed_ != listening) return Io::kOk;  // noise to the instrument
    const std::string command = bytes.substr(0, bytes.size() - 1);
    heard.push_back(std::to_string(listening) + " " + command);
    if (command == "rs232:preset") listening = 9600;
    if (command.rfind("rs232:baud ", 0) == 0) listening = std::stoi(command.substr(11));
    // A new message interrupts whatever the instrument was still sending.
    stream.clear();
    auto& turns = firstReplies[command];
    if (!turns.empty()) {
      incoming.insert(incoming.end(), turns.front().begin(), turns.front().end());
      turns.pop_front();
      return Io::kOk;
    }
    const auto reply = replies.find(command);
    if (reply != replies.end())
      incoming.insert(incoming.end(), reply->second.begin(), reply->second.end());
    return Io::kOk;
  }
  // A stop signal cuts the wait for one command short, once.
  Io drain(Deadline, std::string*) override {
    if (!cutDrain || last_ != cutDrainOf + "\r") return Io::kOk;
    cutDrain = false;
    return Io::kInterrupted;
  }
  // Hands out the scripted words; after them the line stays quiet.
  Io receive(Deadline, uint16_t* word, std::string*, size_t) override {
    if (flood) {
      *word = 'x';
      return Io::kOk;
    }
    std::deque<uint16_t>& from = incoming.empty() ? stream : incoming;
    if (from.empty()) return Io::kTimeout;
    *word = from.front();
    from.pop_front();
    return Io::kOk;
  }
  void discardInput() override {
    record("discard");
    incoming.clear();
  }
  void record(const std::string& event) {
    events.push_back(event);
    times.push_back(Clock::now());
  }

  void script(const std::string& bytes) {
    for (unsigned char c : bytes) incoming.push_back(c);
  }

  std::deque<uint16_t> incoming;
  // What the instrument is still sending from before: no discard reaches
  // it, only a command the instrument hears ends it.
  std::deque<uint16_t> stream;
  bool flood = false;  // a line that never falls quiet: a byte at every call
  std::vector<std::string>& events;
  std::vector<Deadline>& times;  // of each event
  // The commands the instrument heard, each after the speed it heard it at.
  std::vector<std::string>& heard;
  // Replies that come, in turn, before the usual one of a command.
  std::map<std::string, std::deque<std::vector<uint16_t>>> firstReplies;
  // What the instrument sends when it hears a command.
  std::map<std::string, std::vector<uint16_t>> replies{{"wfmpre:CH1:xincr?", words("4.0E-6\n")},
                                                       {"wfmpre:CH1:ymult?", words("4.0E-2\n")},
                                                       {"wfmpre:CH1:yoff?", words("1.28E+2\n")}};
  int listening = 9600;  // the speed the instrument hears commands at
  // A command whose drain a stop signal cuts short ("" for a lone carriage
  // return), when cutDrain is set.
  std::string cutDrainOf;
  bool cutDrain = false;
  int speed_ = 1200;

 private:
  std::string last_;
};

struct Fixture {
  Fixture(int start, int stop) {
    request.start = {true, start, ""};
    request.stop = {true, stop, ""};
  }
  // The session over the scripted port, made at first use with the request
  // as the test has set it by then.
  Session& session() {
    if (!session_) {
      auto line = std::make_unique<SerialLine>(port);
      serial_ = line.get();
      session_ = std::make_unique<Session>(std::move(owned_), std::move(line), "COM1 (test)",
                                           request.sync, &notes);
    }
    return *session_;
  }
  // Both ends at baud, as a run's speed change leaves them (at 9600, as a
  // set-up starts), what the port saw on the way forgotten.
  void at(int baud) {
    std::string err;
    EXPECT_TRUE(session().start(&err)) << err;
    if (baud != kSetUpSpeed) {
      EXPECT_TRUE(session().changeSpeed(baud, &err)) << err;
    }
    forget();
  }
  void forget() {
    events.clear();
    times.clear();
    heard.clear();
  }
  SerialLine& serial() {
    session();
    return *serial_;
  }
  bool transfer(std::string* err) {
    return getBinaryData(session(), request,
                         clampRange(request.start, request.stop, request.recordLength, nullptr),
                         &wave, false, err);
  }
  bool setup(std::string* err) {
    const bool ok = setupInstrument(session(), request, &capture, err);
    if (!capture.waves.empty()) preamble = capture.waves.front().preamble;
    return ok;
  }
  // What was sent, without the speeds and discards around it.
  std::vector<std::string> sent() const {
    std::vector<std::string> s;
    for (const std::string& e : events)
      if (e.rfind("send ", 0) == 0) s.push_back(e.substr(5));
    return s;
  }
  // The first note of the run, "" for none.
  std::string note() {
    for (std::string& n : notes.take()) said.push_back(std::move(n));
    return said.empty() ? "" : said.front();
  }
  // What the port saw, which outlives it: the exit handler closes it.
  std::vector<std::string> events;
  std::vector<Deadline> times;
  std::vector<std::string> heard;
  std::unique_ptr<ScriptedPort> owned_ = std::make_unique<ScriptedPort>(&events, &times, &heard);
  ScriptedPort* port = owned_.get();
  Request request;
  Notes notes;
  std::vector<std::string> said;
  Wave wave;
  Capture capture;
  Preamble preamble;

 private:
  std::unique_ptr<Session> session_;
  SerialLine* serial_ = nullptr;
};

const std::vector<std::string> kSetUp = {
    "rs232:preset\r",      std::string(init_cmd) + "\r",
    "select:CH1 on\r",     "data:source CH1\r",
    "data:start 1\r",      "data:stop 2500\r",
    "wfmpre:CH1:xincr?\r", "wfmpre:CH1:ymult?\r",
    "wfmpre:CH1:yoff?\r",  "rs232:baud 1200\r",
};

TEST(SetUp, NothingThatCameBeforeAQueryIsTakenForItsReply) {
  Fixture f(1, 2500);
  f.port->script("\x80\x81\x82 stale");  // left in the line by an earlier run
  std::string err;
  ASSERT_TRUE(f.setup(&err)) << err;
  EXPECT_EQ(f.preamble.XINC, 4.0e-6);
  EXPECT_EQ(f.preamble.YSF, 0.04);
  EXPECT_EQ(f.preamble.YOFF, 128.0);
  EXPECT_EQ(f.note(), "");
  EXPECT_EQ(f.sent(), kSetUp) << "an instrument at 9600 baud gets the set-up as always";
  // The port is emptied when it is first set up and before each query.
  ASSERT_GE(f.events.size(), 2u);
  EXPECT_EQ(f.events[0], "speed 9600");
  EXPECT_EQ(f.events[1], "discard");
  for (size_t i = 1; i < f.events.size(); ++i)
    EXPECT_TRUE(f.events[i].find('?') == std::string::npos || f.events[i - 1] == "discard") << i;
  EXPECT_EQ(f.events.back(), "speed 1200");
  EXPECT_EQ(f.serial().instrumentSpeed(), 1200);
}

TEST(SetUp, APreambleReplyMustBeOneWholeNumber) {
  const std::string noNumber = "the instrument's reply to \"wfmpre:CH1:xincr?\" holds no number: ";
  const struct {
    std::string reply;
    bool number;
    double value;
    std::string err;  // the message that stops the run
  } cases[] = {
      {":WFMPRE:CH1:XINCR 4.0E-6\n", false, 0, noNumber + "\":WFMPRE:CH1:XINCR 4.0E-6\""},
      {"NAN\n", false, 0, noNumber + "\"NAN\""},
      {"\n", false, 0, noNumber + "\"\""},
      {std::string("\0"
                   "4.0E-6\r\n",
                   9),
       false, 0, noNumber + "\"\\x004.0E-6\\r\""},
      {std::string(100, 'x') + "\n", false, 0, noNumber + "\"" + std::string(60, 'x') + "...\""},
      // Damaged on the line: a garbled byte (taken as 7 bits) or one lost.
      {"4.0\x05-6\n", false, 0, noNumber + "\"4.0\\x05-6\""},
      // A byte with its eighth bit set is no character of a reply, even
      // where seven bits of it would read as one ("\xB4" as "4").
      {"\xB4.0E-6\n", false, 0,
       "the instrument's reply to \"wfmpre:CH1:xincr?\" on COM1 (test) holds a byte no reply "
       "holds (\"\\xB4\") after 0 characters"},
      {"4.0-6\n", false, 0, noNumber + "\"4.0-6\""},
      {"  -1.0E-3 V\n", false, 0, noNumber + "\"  -1.0E-3 V\""},
      {"1E999\n", false, 0,
       "the instrument's reply to \"wfmpre:CH1:xincr?\" holds a number no double can hold: "
       "\"1E999\""},
      {"4.0E-6\r\n", true, 4.0e-6, ""},
      {"0\n", true, 0.0, ""},
      {"  -1.0E-3 \n", true, -0.001, ""},
      {".5\n", true, 0.5, ""},
  };
  for (const auto& c : cases) {
    Fixture f(1, 2500);
    f.port->replies["wfmpre:CH1:xincr?"] = words(c.reply);
    std::string err;
    EXPECT_EQ(f.setup(&err), c.number) << c.reply << ": " << err;
    if (c.number) {
      EXPECT_EQ(f.preamble.XINC, c.value) << c.reply;
      continue;
    }
    EXPECT_EQ(err, c.err);
    // Garbage may be an instrument still at another speed: it was preset
    // at 1200 baud and asked again before the run stopped there.
    std::vector<std::string> expected(kSetUp.begin(), kSetUp.begin() + 7);
    expected.insert(expected.end(), {"\r", "rs232:preset\r"});
    expected.insert(expected.end(), kSetUp.begin(), kSetUp.begin() + 7);
    EXPECT_EQ(f.sent(), expected) << c.reply;
  }
}

TEST(SetUp, AnInstrumentLeftAt1200IsPresetThereAndTheSetUpStartsAgain) {
  Fixture f(1, 2500);
  f.port->listening = 1200;
  std::string err;
  ASSERT_TRUE(f.setup(&err)) << err;
  EXPECT_EQ(f.note(),
            "the instrument was still at 1200 baud; it was preset and the set-up started again");
  std::vector<std::string> expected(kSetUp.begin(), kSetUp.begin() + 7);
  expected.insert(expected.end(), {"\r", "rs232:preset\r"});
  expected.insert(expected.end(), kSetUp.begin(), kSetUp.end());
  EXPECT_EQ(f.sent(), expected);
  // The lone carriage return and the preset go out at 1200 baud.
  const auto at = std::find(f.events.begin(), f.events.end(), "send \r");
  ASSERT_NE(at, f.events.end());
  EXPECT_EQ(*(at - 1), "speed 1200");
  EXPECT_EQ(*(at + 2), "speed 9600");
  EXPECT_EQ(f.preamble.XINC, 4.0e-6);
  EXPECT_EQ(f.serial().instrumentSpeed(), 1200);
}

TEST(SetUp, AnInstrumentLeftAtTheTransferSpeedIsFoundThereToo) {
  Fixture f(1, 2500);
  f.request.transferSpeed = 19200;
  f.port->listening = 19200;
  std::string err;
  ASSERT_TRUE(f.setup(&err)) << err;
  EXPECT_EQ(f.note(),
            "the instrument was still at 19200 baud; it was preset and the set-up started again");
  // 1200 baud first, where a run without --baud leaves it, then 19200.
  std::vector<std::string> speeds;
  for (const std::string& e : f.events)
    if (e.rfind("speed ", 0) == 0) speeds.push_back(e.substr(6));
  EXPECT_EQ(speeds, (std::vector<std::string>{"9600", "1200", "9600", "19200", "9600", "19200"}));
  EXPECT_EQ(f.sent().back(), "rs232:baud 19200\r");
  EXPECT_EQ(f.serial().instrumentSpeed(), 19200);
}

TEST(SetUp, AnInstrumentThatStaysSilentGivesTheNoReplyMessage) {
  Fixture f(1, 2500);
  f.port->listening = 4800;  // at a speed nobody tries
  std::string err;
  EXPECT_FALSE(f.setup(&err));
  EXPECT_EQ(err, "no reply from the instrument on COM1 (test) to \"wfmpre:CH1:xincr?\"");
  EXPECT_EQ(f.note(), "");
  EXPECT_EQ(f.sent().size(), 7u + 2u + 7u) << "one recovery, then the set-up once more";
  EXPECT_EQ(f.serial().instrumentSpeed(), 9600) << "the closing preset goes out at 9600";
}

TEST(SetUp, ACharacterWithALineErrorFailsItsReply) {
  const struct {
    const char* query;
    std::string err;
  } cases[] = {
      // The first reply may be an instrument at another speed: it is preset
      // and asked again, and fails the same way.
      {"wfmpre:CH1:xincr?",
       "the instrument's reply to \"wfmpre:CH1:xincr?\" on COM1 (test) arrived with a framing "
       "error after 0 characters"},
      {"wfmpre:CH1:yoff?",
       "the instrument's reply to \"wfmpre:CH1:yoff?\" on COM1 (test) arrived with a framing "
       "error after 0 characters"},
  };
  for (const auto& c : cases) {
    Fixture f(1, 2500);
    // A framing error on the first character, as it turned "4.0E-6" into
    // "9.0E-6".
    f.port->replies[c.query][0] |= kFramingError;
    std::string err;
    EXPECT_FALSE(f.setup(&err)) << c.query;
    EXPECT_EQ(err, c.err);
    EXPECT_NE(f.sent().back().rfind("rs232:baud", 0), 0u) << "no speed change after it";
  }
}

TEST(SetUp, AReplyThatComesLateIsNeverTakenForTheNextOne) {
  // The instrument stalls in its first reply past the timeout and goes on
  // later, after the recovery has asked again: the rest of the old reply
  // reads as a number, and the new reply follows it.
  Fixture f(1, 2500);
  f.port->firstReplies["wfmpre:CH1:xincr?"] = {words("4.0E-"), words("6\n4.0E-6\n")};
  std::string err;
  EXPECT_FALSE(f.setup(&err));
  EXPECT_EQ(err,
            "after its reply to \"wfmpre:CH1:xincr?\" the instrument on COM1 (test) sent 7 "
            "characters more; its replies no longer match the queries");
  EXPECT_EQ(f.sent().back(), "wfmpre:CH1:xincr?\r") << "ymult? is never asked";
}

TEST(SetUp, AnInstrumentStillSendingAnOldCurveIsRecovered) {
  // A run killed in the curve left it at 1200 baud, still sending: the first
  // reply is the curve's bytes as a 9600-baud port hears them.
  Fixture f(1, 2500);
  f.port->listening = 1200;
  for (int i = 0; i < 300; ++i)
    f.port->stream.push_back(static_cast<uint16_t>(i % 3 ? 0x80 | (i & 0x7F) : kFramingError));
  std::string err;
  ASSERT_TRUE(f.setup(&err)) << err;
  EXPECT_EQ(f.note(),
            "the instrument was still at 1200 baud; it was preset and the set-up started again");
  EXPECT_EQ(f.preamble.XINC, 4.0e-6);
  EXPECT_EQ(f.sent().back(), "rs232:baud 1200\r");
}

TEST(Identify, FindsTheInstrumentAtEverySpeedItTakes) {
  for (const int speed : kInstrumentSpeeds) {
    Fixture f(1, 1);
    f.port->listening = speed;
    f.port->replies["*IDN?"] = words("TEKTRONIX,TDS 540,0,CF:91.1CT FV:2.0\r\n");
    std::string reply, err;
    ASSERT_TRUE(identifyInstrument(f.session(), &reply, &err)) << speed << err;
    EXPECT_EQ(reply, "TEKTRONIX,TDS 540,0,CF:91.1CT FV:2.0");
    EXPECT_EQ(f.note(), speed == 9600 ? ""
                                      : "the instrument was still at " + std::to_string(speed) +
                                            " baud; it was preset and asked again");
    EXPECT_EQ(f.serial().instrumentSpeed(), 9600);
  }
}

TEST(SetUp, TheSpeedChangeCountsOnceTheCommandIsHandedToThePort) {
  Fixture f(1, 2500);
  f.port->cutDrainOf = "rs232:baud 1200";
  f.port->cutDrain = true;
  std::string err;
  EXPECT_FALSE(f.setup(&err));
  EXPECT_EQ(err, "interrupted while sending \"rs232:baud 1200\"");
  // The command leaves the UART even though the wait for it was cut short:
  // the instrument switches, and the exit handler must follow it.
  EXPECT_EQ(f.serial().instrumentSpeed(), 1200);
  f.events.clear();
  f.session().close();
  EXPECT_EQ(f.events,
            (std::vector<std::string>{"speed 1200", "send rs232:preset\r", "speed 9600"}));
}

TEST(SetUp, SeveralWaveformsShareOneSetUpAndOneAcquisition) {
  for (const bool running : {true, false}) {
    Fixture f(1, 2500);
    f.request.also = {{"CH2", "V(out)"}};
    f.port->replies["wfmpre:CH2:xincr?"] = words("4.0E-6\n");
    f.port->replies["wfmpre:CH2:ymult?"] = words("8.0E-2\n");
    f.port->replies["wfmpre:CH2:yoff?"] = words("1.0E+2\n");
    f.port->replies["acquire:state?"] = words(running ? "1\n" : "0\n");
    std::string err;
    ASSERT_TRUE(f.setup(&err)) << err;
    ASSERT_EQ(f.capture.waves.size(), 2u);
    EXPECT_EQ(f.capture.waves[1].source.wfmExpr, "V(out)");
    EXPECT_EQ(f.capture.waves[1].preamble.YSF, 0.08);
    std::vector<std::string> expected(kSetUp.begin(), kSetUp.begin() + 9);
    // Every run but a plain one says how wide a point is.
    expected.insert(expected.begin() + 2, "data:width 1\r");
    expected.insert(expected.end(),
                    {"select:CH2 on\r", "data:source CH2\r", "wfmpre:CH2:xincr?\r",
                     "wfmpre:CH2:ymult?\r", "wfmpre:CH2:yoff?\r", "acquire:state?\r"});
    if (running) expected.push_back("acquire:state stop\r");
    expected.push_back("rs232:baud 1200\r");
    EXPECT_EQ(f.sent(), expected);
    // Running again at the end, before the preset, on every way out.
    f.events.clear();
    f.session().close();
    std::vector<std::string> closing = {"send rs232:preset\r", "speed 9600"};
    if (running) closing.insert(closing.begin(), "send acq:state 1\r");
    EXPECT_EQ(f.events, closing);
  }
}

TEST(SetUp, TwoBytePointsAndTheOffsetAreAskedForAndUndone) {
  Fixture f(1, 2500);
  f.request.width = 2;
  f.request.yzero = true;
  f.port->replies["wfmpre:CH1:yzero?"] = words("-5.0E-1\n");
  std::string err;
  ASSERT_TRUE(f.setup(&err)) << err;
  EXPECT_EQ(f.preamble.YZERO, -0.5);
  std::vector<std::string> expected = kSetUp;
  expected.insert(expected.begin() + 2, "data:width 2\r");
  expected.insert(expected.end() - 1, "wfmpre:CH1:yzero?\r");
  EXPECT_EQ(f.sent(), expected);
  f.events.clear();
  f.session().close();
  EXPECT_EQ(f.events,
            (std::vector<std::string>{"send dat:wid 1\r", "send rs232:preset\r", "speed 9600"}));
}

TEST(SetUp, EveryPreambleValueKeepsTheDecimalTheInstrumentSent) {
  // Digits past a double's: the decimals must come from the replies, not
  // from the doubles.
  const std::vector<std::string> ch1 = {"4.00000000000000000001E-6", "4.0E-2", "127.5",
                                        "-5.0000000000000000001E-1"};
  const std::vector<std::string> ch2 = {"2.0E-7", "-1.00000000000000000003E-3", "0", "1.5E0"};
  auto exact = [](const std::string& text) {
    Decimal d;
    EXPECT_TRUE(Decimal::parse(text, &d)) << text;
    return d;
  };
  for (const bool sync : {false, true}) {
    Fixture f(1, 2500);
    f.request.sync = sync;
    f.request.yzero = true;
    f.request.also = {{"CH2", "V(out)"}};
    const char* what[] = {":xincr?", ":ymult?", ":yoff?", ":yzero?"};
    for (const auto& [chan, values] : {std::pair{"CH1", ch1}, std::pair{"CH2", ch2}}) {
      std::string joined, reply;
      for (size_t i = 0; i < 4; ++i) {
        f.port->replies[std::string("wfmpre:") + chan + what[i]] = words(values[i] + "\n");
        joined += (i ? ";" + std::string(what[i] + 1) : std::string("wfmpre:") + chan + what[i]);
        reply += (i ? ";" : "") + values[i];
      }
      f.port->replies[joined] = words(reply + "\n");
    }
    f.port->replies["*OPC?"] = words("1\n");
    f.port->replies["acquire:state?"] = words("0\n");
    std::string err;
    ASSERT_TRUE(f.setup(&err)) << err;
    ASSERT_EQ(f.capture.waves.size(), 2u);
    for (size_t w = 0; w < 2; ++w) {
      const Preamble& p = f.capture.waves[w].preamble;
      const std::vector<std::string>& values = w ? ch2 : ch1;
      EXPECT_EQ(p.exact.XINC, exact(values[0])) << sync << w;
      EXPECT_EQ(p.exact.YSF, exact(values[1])) << sync << w;
      EXPECT_EQ(p.exact.YOFF, exact(values[2])) << sync << w;
      EXPECT_EQ(p.exact.YZERO, exact(values[3])) << sync << w;
      EXPECT_EQ(p.XINC, std::strtod(values[0].c_str(), nullptr)) << "the doubles as before";
      EXPECT_EQ(p.YZERO, std::strtod(values[3].c_str(), nullptr));
    }
    EXPECT_NE(f.capture.waves[0].preamble.exact.XINC, exact("4.0E-6"));
  }
}

// The units go into the picture only, so only a run that draws one asks
// them: any other sends the bytes it always has.
TEST(SetUp, APictureAsksForTheUnitsOfEachWaveform) {
  for (const bool sync : {false, true})
    for (const bool plot : {false, true}) {
      SCOPED_TRACE(std::string(sync ? "--sync" : "paused") + (plot ? " --plot" : ""));
      Fixture f(1, 2500);
      f.request.sync = sync;
      if (plot) f.request.plot = "in.svg";
      f.port->replies["*OPC?"] = words("1\n");
      f.port->replies["wfmpre:CH1:xunit?"] = words("\"Hz\"\n");
      f.port->replies["wfmpre:CH1:yunit?"] = words("\"V\"\r\n");
      f.port->replies["wfmpre:CH1:xincr?;ymult?;yoff?"] = words("4.0E-6;4.0E-2;1.28E+2\n");
      f.port->replies["wfmpre:CH1:xincr?;ymult?;yoff?;xunit?;yunit?"] =
          words("4.0E-6;4.0E-2;1.28E+2;\"Hz\";'V'\n");
      std::string err;
      ASSERT_TRUE(f.setup(&err)) << err;
      EXPECT_EQ(f.preamble.YOFF, 128.0);
      const Units& units = f.capture.waves.front().units;
      EXPECT_EQ(units.x, plot ? "Hz" : "s");
      EXPECT_EQ(units.y, plot ? "V" : "");
      std::vector<std::string> queries;
      for (const std::string& c : f.sent())
        if (c.find('?') != std::string::npos) queries.push_back(c);
      std::vector<std::string> expected;
      if (sync)
        expected = {"*OPC?\r", plot ? "wfmpre:CH1:xincr?;ymult?;yoff?;xunit?;yunit?\r"
                                    : "wfmpre:CH1:xincr?;ymult?;yoff?\r"};
      else
        expected = {"wfmpre:CH1:xincr?\r", "wfmpre:CH1:ymult?\r", "wfmpre:CH1:yoff?\r"};
      if (plot && !sync)
        expected.insert(expected.end(), {"wfmpre:CH1:xunit?\r", "wfmpre:CH1:yunit?\r"});
      EXPECT_EQ(queries, expected);
      if (!plot && !sync) {
        EXPECT_EQ(f.sent(), kSetUp);
      }
    }
}

// A unit is text the picture and the terminal show: only a short quoted
// string of printable ASCII is one. "U" is a unit the instrument does not
// know. (Asked with --sync, where the run has no pauses to wait.)
TEST(SetUp, AUnitReplyMustBeOneShortQuotedString) {
  const std::string joined = "wfmpre:CH1:xincr?;ymult?;yoff?;xunit?;yunit?";
  const std::string noUnit = "the instrument's reply to \"" + joined + "\" is no unit: ";
  const struct {
    std::string reply;
    std::string unit;  // when it reads
    std::string err;   // else the message that stops the run
  } cases[] = {
      {"\"V\"", "V", ""},
      {"  'VV' \r", "VV", ""},
      {"\"U\"", "", ""},
      {"\"\"", "", ""},
      {"\"" + std::string(16, 'A') + "\"", std::string(16, 'A'), ""},
      {"V", "", noUnit + "\"V\""},
      {"\"V", "", noUnit + "\"\"V\""},
      {"\"", "", noUnit + "\"\"\""},
      {"\"V'", "", noUnit + "\"\"V'\""},
      {"\"V\"x", "", noUnit + "\"\"V\"x\""},
      {"\"V\"\"\"", "", noUnit + "\"\"V\"\"\"\""},
      {":WFMPRE:CH1:YUNIT \"V\"", "", noUnit + "\":WFMPRE:CH1:YUNIT \"V\"\""},
      {"\"" + std::string(17, 'A') + "\"", "", noUnit + "\"\"" + std::string(17, 'A') + "\"\""},
      {"\"\x1B[2J\"", "", noUnit + "\"\"\\x1B[2J\"\""},
      {"\"V\x05\"", "", noUnit + "\"\"V\\x05\"\""},
      {"4.0E-2", "", noUnit + "\"4.0E-2\""},
      {"\"V\";\"s\"", "",
       "the instrument's reply to \"" + joined +
           "\" holds 6 values, not 5: "
           "\"4.0E-6;4.0E-2;1.28E+2;\"s\";\"V\";\"s\"\""},
  };
  for (const auto& c : cases) {
    Fixture f(1, 2500);
    f.request.plot = "in.svg";
    f.request.sync = true;
    f.port->replies["*OPC?"] = words("1\n");
    f.port->replies[joined] = words("4.0E-6;4.0E-2;1.28E+2;\"s\";" + c.reply + "\n");
    std::string err;
    EXPECT_EQ(f.setup(&err), c.err.empty()) << c.reply << ": " << err;
    if (c.err.empty()) {
      EXPECT_EQ(f.capture.waves.front().units.y, c.unit) << c.reply;
      continue;
    }
    EXPECT_EQ(err, c.err) << c.reply;
    EXPECT_EQ(f.sent().back(), joined + "\r") << "the run stops there";
  }
  // Asked alone, the reply is read the same way.
  Fixture f(1, 2500);
  f.request.plot = "in.svg";
  f.port->replies["wfmpre:CH1:xunit?"] = words("s\n");
  std::string err;
  EXPECT_FALSE(f.setup(&err));
  EXPECT_EQ(err, "the instrument's reply to \"wfmpre:CH1:xunit?\" is no unit: \"s\"");
}

TEST(SetUp, TheRecordLengthTheInstrumentTellsSetsTheRange) {
  const struct {
    std::string reply;
    PointAsked stop;
    std::string err;  // empty: the set-up goes on
    int dataStop;
    std::vector<std::string> notes;
  } cases[] = {
      {"10000\n", {}, "", 10000, {}},
      {"500\n", {true, 2500, "2500"}, "", 500, {"stop 2500 is outside 1 to 500; using 500"}},
      {"1.5E4\n", {}, "", 15000, {}},
      {"0\n", {}, "a whole number from 1 to 10000000: \"0\"", 0, {}},
      {"2.5\n", {}, "a whole number from 1 to 10000000: \"2.5\"", 0, {}},
      {"1E300\n", {}, "a whole number from 1 to 10000000: \"1E300\"", 0, {}},
  };
  for (const auto& c : cases) {
    Fixture f(1, 2500);
    f.request.recordLengthAuto = f.request.recordLengthGiven = true;
    f.request.stop = c.stop;
    f.port->replies["horizontal:recordlength?"] = words(c.reply);
    std::string err;
    const bool ok = f.setup(&err);
    EXPECT_EQ(ok, c.err.empty()) << c.reply << err;
    if (!ok) {
      EXPECT_EQ(err, "the instrument's reply to \"horizontal:recordlength?\" is not " + c.err);
      continue;
    }
    EXPECT_EQ(f.capture.range.stop, c.dataStop) << c.reply;
    EXPECT_EQ(f.notes.take(), c.notes) << c.reply;
    const std::vector<std::string> sent = f.sent();
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(sent[5], "horizontal:recordlength?\r") << "asked before the range";
    EXPECT_EQ(sent[7], "data:stop " + std::to_string(c.dataStop) + "\r");
  }
}

// Sends "curve?" to an instrument that answers with these words.
bool transfer(Fixture& f, const std::vector<uint16_t>& answer, std::string* err) {
  f.port->replies["curve?"] = answer;
  f.port->listening = 1200;  // as after the speed change
  return f.transfer(err);
}

TEST(Transfer, APointWithALineErrorStopsTheRun) {
  Fixture f(10, 14);
  std::vector<uint16_t> answer = words("#15ab");
  answer.push_back(kFramingError | 'c');
  for (uint16_t w : words("de\n")) answer.push_back(w);
  f.port->script("stray");
  std::string err;
  EXPECT_FALSE(transfer(f, answer, &err));
  EXPECT_EQ(err, "point 12 arrived with a framing error");
  EXPECT_EQ(f.wave.points[0], 'a');
  EXPECT_EQ(f.wave.points[2], kFramingError | 'c') << "the entry keeps its flags";
  EXPECT_EQ(f.events, (std::vector<std::string>{"discard", "send curve?\r"}))
      << "what came before the request is dropped before it is sent";
}

TEST(Transfer, BarePointsThatBeginLikeAHeaderAreStillPoints) {
  const struct {
    int stop;
    std::string sent;
    std::vector<uint16_t> points;
  } cases[] = {
      {1, "#\n", {'#'}},                                // a single point 0x23 and its terminator
      {1, "#\r\n", {'#'}},                              // or CR LF
      {2, "#5\n", {'#', '5'}},                          // "#5" needs five digits
      {6, "#40000\n", {'#', '4', '0', '0', '0', '0'}},  // an empty block is no header
  };
  for (const auto& c : cases) {
    Fixture f(1, c.stop);
    std::string err;
    ASSERT_TRUE(transfer(f, words(c.sent), &err)) << c.sent << ": " << err;
    ASSERT_EQ(f.wave.points.size(), static_cast<size_t>(c.stop));
    for (size_t i = 0; i < c.points.size(); ++i) EXPECT_EQ(f.wave.points[i], c.points[i]) << c.sent;
  }
}

TEST(Transfer, WhatFollowsTheLastPointProvesTheCurve) {
  const std::string damaged = "the curve was damaged on the line: ";
  std::vector<uint16_t> flaggedEnd = words("#15abcde");
  flaggedEnd.push_back(kFramingError | '\n');
  const struct {
    const char* what;
    std::vector<uint16_t> answer;
    std::string err;  // empty: the curve is taken
  } cases[] = {
      {"a block and its line feed", words("#15abcde\n"), ""},
      {"a block and CR LF", words("#15abcde\r\n"), ""},
      {"bare points and a line feed", words("abcde\n"), ""},
      {"bare points and nothing", words("abcde"), damaged + "no line feed followed the last point"},
      {"bare points, one lost", words("abcd\n"), damaged + "no line feed followed the last point"},
      {"a point lost: the line feed became the last point", words("#15abcd\n"),
       damaged + "no line feed followed the block's last byte"},
      {"the header's # lost: the header became points", words("15abcde\n"),
       damaged + "\"d\" followed the last point, not a line feed"},
      {"a byte too many", words("#15abcdeX\n"),
       damaged + "\"X\" followed the last point, not a line feed"},
      {"CR and something else", words("#15abcde\rX"),
       damaged + "\"\\rX\" followed the last point, not a line feed"},
      {"CR and nothing", words("#15abcde\r"),
       damaged + "a carriage return without its line feed followed the last point"},
      {"a terminator with a line error", flaggedEnd,
       damaged + "what followed the last point arrived with a framing error"},
  };
  for (const auto& c : cases) {
    Fixture f(1, 5);
    std::string err;
    EXPECT_EQ(transfer(f, c.answer, &err), c.err.empty()) << c.what << ": " << err;
    EXPECT_EQ(err, c.err) << c.what;
    if (c.err.empty()) {
      EXPECT_EQ(std::string(f.wave.points.begin(), f.wave.points.begin() + 5), "abcde") << c.what;
    }
  }
}

TEST(Transfer, ABlockLongerThanAskedForIsRefused) {
  const struct {
    int stop;
    std::string answer;
    std::string err;
  } cases[] = {
      {2500, "#45000" + std::string(5000, 'x'),
       "the instrument announced 5000 bytes for 2500 points (are its points two bytes wide?)"},
      {2, "#13xyz\n",
       "the instrument announced 3 bytes for 2 points (are its points two bytes wide?)"},
  };
  for (const auto& c : cases) {
    Fixture f(1, c.stop);
    std::string err;
    EXPECT_FALSE(transfer(f, words(c.answer), &err));
    EXPECT_EQ(err, c.err);
  }
  // A shorter one gives its points and a warning, once the instrument
  // says its points are one byte wide: two bytes a point with a record
  // shorter than the range would fit the range as well.
  for (const char* width : {"1\n", "2\n"}) {
    Fixture f(1, 4);
    f.port->replies["data:width?"] = words(width);
    std::string err;
    const bool taken = transfer(f, words("#12xy\n"), &err);
    EXPECT_EQ(taken, width[0] == '1') << err;
    EXPECT_EQ(f.sent().back(), "data:width?\r");
    if (!taken) {
      EXPECT_EQ(err,
                "the instrument sends two bytes a point (its data:width is 2); run with "
                "--width 2");
      continue;
    }
    EXPECT_EQ(f.wave.points.size(), 2u);
    EXPECT_EQ(f.note(), "the instrument sent 2 of the 4 points asked for");
  }
}

TEST(Transfer, TwoBytesAPointHighFirst) {
  Fixture f(1, 3);
  f.request.width = 2;
  std::string err;
  ASSERT_TRUE(transfer(f, words(std::string("#16\x01\x02\x80\x00\xFF\xFF\n", 10)), &err)) << err;
  EXPECT_EQ(f.wave.points, (PointBuffer{0x0102, 0x8000, 0xFFFF}));
  EXPECT_EQ(f.wave.points.size(), 3u);
  const struct {
    std::string answer;
    std::string err;
  } refused[] = {
      {"#18abcdefgh\n", "the instrument announced 8 bytes for 3 points of two bytes"},
      {"#15abcde\n",
       "the instrument announced 5 bytes, which are no whole number of two-byte "
       "points"},
  };
  for (const auto& r : refused) {
    Fixture g(1, 3);
    g.request.width = 2;
    EXPECT_FALSE(transfer(g, words(r.answer), &err));
    EXPECT_EQ(err, r.err);
  }
}

TEST(RestoreInstrument, PresetsAtTheSpeedTheInstrumentListensAt) {
  const struct {
    const char* when;
    int speed;
    bool cut;  // the wait for "rs232:baud" cut short
    std::vector<std::string> events;
  } cases[] = {
      {"after a whole run", 1200, false, {"send rs232:preset\r", "speed 9600"}},
      {"during the set-up", 9600, false, {"send rs232:preset\r", "speed 9600"}},
      // Stopped while "rs232:baud 1200" leaves the port: the instrument
      // switches, the port not yet.
      {"after the speed command", 1200, true, {"speed 1200", "send rs232:preset\r", "speed 9600"}},
  };
  for (const auto& c : cases) {
    Fixture f(1, 1);
    f.port->cutDrainOf = "rs232:baud 1200";
    f.port->cutDrain = c.cut;
    std::string err;
    ASSERT_TRUE(f.session().start(&err)) << err;
    if (c.speed != kSetUpSpeed) {
      EXPECT_EQ(f.session().changeSpeed(c.speed, &err), !c.cut) << c.when << err;
    }
    f.forget();
    f.session().close();
    EXPECT_EQ(f.events, c.events) << c.when;
    EXPECT_FALSE(f.session().isOpen()) << "the port is closed";
    f.session().close();  // closed already: nothing to do
    EXPECT_EQ(f.events, c.events) << c.when;
  }
}

TEST(RestoreInstrument, ALineThatNeverFallsQuietHoldsNoWaitPastItsEnd) {
  Fixture f(1, 1);
  f.port->flood = true;
  const Deadline start = Clock::now();
  size_t heard = 0;
  f.session().close(&heard);
  EXPECT_GT(heard, 0u);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  Fixture g(1, 1);
  g.port->flood = true;
  std::string err;
  size_t dropped = 0;
  const Deadline settling = Clock::now();
  EXPECT_TRUE(g.session().settle(std::chrono::milliseconds(150), std::chrono::milliseconds(300),
                                 &dropped, &err));
  EXPECT_LT(Clock::now() - settling, std::chrono::seconds(1));
}

TEST(RestoreInstrument, TellsWhatTheInstrumentStillSentInThePresetsPause) {
  Fixture f(1, 1);
  f.at(1200);
  f.port->script("xyz");
  size_t heard = 0;
  f.session().close(&heard);
  EXPECT_EQ(heard, 3u);
  EXPECT_EQ(f.events, (std::vector<std::string>{"send rs232:preset\r", "speed 9600"}));
}

// A stop that comes while the recovery's lone carriage return is on the
// line leaves an instrument at the speed it was looked for at, or at 9600
// with the garbage of our characters at 1200 in its input: it hears the
// undo and the preset at 9600 either way.
TEST(RestoreInstrument, ARecoveryCutShortEndsWithTheUndoHeardAt9600) {
  const struct {
    const char* instrument;
    int listening;
    std::vector<std::string> heardAtTheEnd;
  } cases[] = {
      // A reply cut short at 9600 sends the recovery looking at 1200.
      {"at 9600, its reply damaged", 9600, {"9600 ", "9600 dat:wid 1", "9600 rs232:preset"}},
      {"left at 1200",
       1200,
       {"1200 ", "1200 rs232:preset", "9600 ", "9600 dat:wid 1", "9600 rs232:preset"}},
  };
  for (const auto& c : cases) {
    Fixture f(1, 2500);
    f.request.width = 2;
    f.port->listening = c.listening;
    f.port->firstReplies["wfmpre:CH1:xincr?"] = {words("4.0E-")};
    f.port->cutDrainOf = "";
    f.port->cutDrain = true;
    std::string err;
    EXPECT_FALSE(f.setup(&err));
    EXPECT_EQ(err, "interrupted while sending \"\"") << c.instrument;
    f.heard.clear();
    f.session().close();
    EXPECT_EQ(f.heard, c.heardAtTheEnd) << c.instrument;
    EXPECT_EQ(f.events.back(), "speed 9600") << c.instrument;
  }
}

// A pseudo-terminal takes characters at once; the line carries them at its
// pace. After a stop the port may change speed only once they have crossed
// and the instrument has switched: the undo and the preset must reach it at
// the speed it listens at.
TEST(RestoreInstrument, ThePortFollowsTheLineAfterAStop) {
  using std::chrono::milliseconds;
  auto at = [](const Fixture& f, const std::string& event) {
    const auto i = std::find(f.events.begin(), f.events.end(), event);
    return i == f.events.end() ? Deadline{} : f.times[static_cast<size_t>(i - f.events.begin())];
  };
  {
    // Stopped while "rs232:baud 19200" (17.7 ms at 9600) is on the line.
    Fixture f(1, 2500);
    f.request.transferSpeed = 19200;
    f.port->cutDrainOf = "rs232:baud 19200";
    f.port->cutDrain = true;
    std::string err;
    EXPECT_FALSE(f.setup(&err));
    const Deadline sent = at(f, "send rs232:baud 19200\r");
    f.events.clear();
    f.times.clear();
    f.session().close();
    EXPECT_EQ(f.events,
              (std::vector<std::string>{"speed 19200", "send rs232:preset\r", "speed 9600"}));
    EXPECT_GE(at(f, "speed 19200") - sent, milliseconds(117))
        << "the command's time on the line and the instrument's pause to switch";
  }
  {
    // At 300 baud, stopped while "curve?" (233 ms) is on the line: the undo
    // (333 ms) and the preset (433 ms) follow it, each with its pause,
    // before the port goes back to 9600.
    Fixture f(1, 2500);
    f.at(300);
    f.session().undoLater("dat:wid 1");
    f.port->cutDrainOf = "curve?";
    f.port->cutDrain = true;
    std::string err;
    EXPECT_FALSE(f.transfer(&err));
    EXPECT_EQ(err, "interrupted while sending \"curve?\"");
    f.session().close();
    EXPECT_EQ(f.heard,
              (std::vector<std::string>{"300 curve?", "300 dat:wid 1", "300 rs232:preset"}));
    EXPECT_GE(at(f, "speed 9600") - at(f, "send curve?\r"),
              milliseconds(233 + 333 + 100 + 433 + 100));
  }
}

}  // namespace
}  // namespace wavlift
