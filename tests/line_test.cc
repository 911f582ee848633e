// The simulator's line and the instrument's RS-232 interface on a clock of
// the tests' own: the pace of characters in both directions, their garbling
// between speeds, the interruption of a reply, the input buffer's bounds,
// the line drop and the end of a run.
#include "line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "rs232.h"
#include "scope.h"
#include "waveform.h"

namespace scopesim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Time = Line::Time;

const Time t0 = Time{} + std::chrono::hours(1);
const microseconds k9600 = charTime(9600);
const std::string kIdn = "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n";
const Rs232::Options kRealtime{true};
const Rs232::Options kAtOnce{false};

// The log, each line with both ends' speeds as the simulator writes them.
struct Notes {
  std::vector<std::string> lines;
  Logger logger() {
    return [this](const std::string& text, int pc, int instrument) {
      lines.push_back(text + " pc=" + std::to_string(pc) + " scope=" + std::to_string(instrument));
    };
  }
  size_t count(const std::string& start) const {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.compare(0, start.size(), start) == 0;
    }));
  }
};

// The instrument's end as the line's tests see it: what its receiver got,
// and speed changes it carries out at their moments.
class Receiver : public Line::End {
 public:
  struct Got {
    char c;
    bool noise;
    Time at;
  };
  explicit Receiver(Line& line) : line_(line) {}
  Time nextDue() const override { return changes.empty() ? Time::max() : changes.front().first; }
  void carryOutNext(Time, int) override {
    line_.setInstrumentSpeed(changes.front().second);
    changes.pop_front();
  }
  void receive(char c, bool noise, Time at, int) override { got.push_back({c, noise, at}); }
  std::string text() const {
    std::string s;
    for (const Got& g : got) s += g.c;
    return s;
  }

  std::deque<std::pair<Time, int>> changes;
  std::vector<Got> got;

 private:
  Line& line_;
};

// What the PC reads from the terminal at `now`, all of it taken.
std::string read(Line& line, int pc, Time now) {
  const std::string bytes = line.toPc(pc, now);
  line.written(bytes.size());
  return bytes;
}

TEST(LinePace, ACharacterTakesTenBitsOnTheLineInEitherDirection) {
  const struct {
    int speed;
    microseconds each;
  } cases[] = {{300, microseconds(33333)}, {1200, microseconds(8333)}, {2400, microseconds(4166)},
               {4800, microseconds(2083)}, {9600, microseconds(1041)}, {19200, microseconds(520)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    Notes notes;
    Line line(true, kMaxOutput, notes.logger());
    line.setInstrumentSpeed(c.speed);
    Receiver far(line);
    line.fromPc("ab", c.speed, t0, far);
    EXPECT_EQ(line.nextWake(t0), t0 + c.each);
    line.advance(c.speed, t0 + c.each - microseconds(1), far);
    EXPECT_TRUE(far.got.empty()) << "still on the line";
    line.advance(c.speed, t0 + 2 * c.each, far);
    ASSERT_EQ(far.text(), "ab");
    EXPECT_EQ(far.got[0].at, t0 + c.each);
    EXPECT_EQ(far.got[1].at, t0 + 2 * c.each);
    EXPECT_FALSE(far.got[0].noise || far.got[1].noise);

    const Time t1 = t0 + std::chrono::seconds(1);
    line.send("xyz", c.speed, false, c.speed, t1);
    EXPECT_EQ(read(line, c.speed, t1), "x") << "the first character goes at once";
    EXPECT_EQ(line.nextWake(t1), t1 + c.each);
    EXPECT_EQ(read(line, c.speed, t1 + c.each - microseconds(1)), "");
    EXPECT_EQ(read(line, c.speed, t1 + 2 * c.each), "yz");
    EXPECT_TRUE(line.quiet());
    EXPECT_EQ(notes.lines, std::vector<std::string>{});
  }
}

TEST(LinePace, WithoutRealtimeNothingWaits) {
  Notes notes;
  Line line(false, kMaxOutput, notes.logger());
  Receiver far(line);
  line.fromPc("ab", 9600, t0, far);
  ASSERT_EQ(far.text(), "ab");
  EXPECT_EQ(far.got[1].at, t0);
  // A curve of 2500 points goes out whole.
  const std::string curve = "#42500" + std::string(2500, 'p') + "\n";
  line.send(curve, 9600, false, 9600, t0);
  EXPECT_EQ(read(line, 9600, t0), curve);
  EXPECT_EQ(line.nextWake(t0), Time::max());
}

TEST(LinePace, APortSwitchedWhileCharactersAreOnTheLineSendsTheRestAtItsNewSpeed) {
  Notes notes;
  Line line(true, kMaxOutput, notes.logger());
  Receiver far(line);
  line.fromPc("*idn?\r*idn?\r", 9600, t0, far);
  line.advance(9600, t0 + 6 * k9600, far);
  EXPECT_EQ(far.text(), "*idn?\r");
  far.got.clear();
  // The PC switches to 1200 baud with six characters still on the line.
  line.advance(1200, t0 + 12 * k9600, far);
  const std::string heard = garble("*idn?\r", 1200, 9600);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(far.text(), heard);
  for (const Receiver::Got& g : far.got) {
    EXPECT_TRUE(g.noise);
    EXPECT_EQ(g.at, t0 + 12 * k9600) << "the garbage is heard when the last of them is over";
  }
  EXPECT_EQ(notes.lines,
            std::vector<std::string>{"garbled 6 bytes into " + std::to_string(heard.size()) +
                                     " pc=1200 scope=9600"});
  // What it writes from then on takes its time at 1200 baud.
  const Time now = t0 + 12 * k9600;
  line.fromPc("x", 1200, now, far);
  EXPECT_EQ(line.nextWake(now), now + charTime(1200));
}

TEST(LinePace, ASpeedChangeTheInstrumentCarriesOutBetweenTwoCharactersHoldsFromTheSecond) {
  Notes notes;
  Line line(true, kMaxOutput, notes.logger());
  Receiver far(line);
  const microseconds each = charTime(1200);
  far.changes.push_back({t0 + each + each / 2, 1200});
  line.fromPc("abc", 1200, t0, far);
  line.advance(1200, t0 + 3 * each, far);
  const std::string first = garble("a", 1200, 9600);
  EXPECT_EQ(far.text(), first + "bc");
  ASSERT_EQ(far.got.size(), first.size() + 2);
  EXPECT_TRUE(far.got.front().noise);
  EXPECT_FALSE(far.got.back().noise);
  EXPECT_EQ(far.got.back().at, t0 + 3 * each);
  EXPECT_EQ(notes.lines,
            std::vector<std::string>{"garbled 1 bytes into " + std::to_string(first.size()) +
                                     " pc=1200 scope=9600"})
      << "heard while the instrument still listened at 9600";
}

TEST(LinePace, AReplyHeardAtAnotherSpeedIsGarbledAndSaidSoOnce) {
  Notes notes;
  Line line(true, kMaxOutput, notes.logger());
  line.send("4.0E-6\n", 9600, false, 1200, t0);
  std::string heard = read(line, 1200, t0);
  heard += read(line, 1200, t0 + 6 * k9600);
  EXPECT_EQ(heard, garble("4", 9600, 1200) + garble(".0E-6\n", 9600, 1200));
  EXPECT_EQ(notes.lines,
            std::vector<std::string>{"garbled reply: sent at 9600 pc=1200 scope=9600"});
}

TEST(LinePace, RealtimeOutputCatchesUpAfterALateWakeUpWithoutDrift) {
  Notes notes;
  Line line(true, kMaxOutput, notes.logger());
  line.send(std::string(100, 'p'), 9600, false, 9600, t0);
  EXPECT_EQ(read(line, 9600, t0).size(), 1u);
  EXPECT_EQ(line.nextWake(t0), t0 + k9600);
  // Woken ten and a half characters late: the ten that fell due go together,
  // and the next keeps its own slot.
  const Time late = t0 + 10 * k9600 + k9600 / 2;
  EXPECT_EQ(read(line, 9600, late).size(), 10u);
  EXPECT_EQ(line.nextWake(late), t0 + 11 * k9600);
  EXPECT_EQ(read(line, 9600, t0 + 99 * k9600).size(), 89u);
  EXPECT_EQ(line.nextWake(t0 + 99 * k9600), Time::max());
  // A reply on a line that has been idle starts when it is sent, with no
  // slots saved up from before.
  const Time t1 = t0 + std::chrono::seconds(1);
  line.send("qr", 9600, false, 9600, t1);
  EXPECT_EQ(read(line, 9600, t1), "q");
  EXPECT_EQ(read(line, 9600, t1 + k9600), "r");
}

TEST(Line, DropsOnlyOnceTheProgramHasTakenWhatWasSentBefore) {
  for (const bool realtime : {true, false}) {
    SCOPED_TRACE(realtime);
    Notes notes;
    Line line(realtime, kMaxOutput, notes.logger());
    const std::string last(40000, 'p');
    line.send(last, 9600, true, 9600, t0);
    line.send("after", 9600, false, 9600, t0);
    std::string heard;
    Time now = t0;
    while (heard.size() < last.size() && now < t0 + std::chrono::minutes(1)) {
      const std::string& wire = line.toPc(9600, now);
      EXPECT_FALSE(line.dropDue()) << "unwritten: " << wire.size();
      // The terminal takes a little at a time.
      const size_t taken = std::min<size_t>(wire.size(), 4096);
      heard += wire.substr(0, taken);
      line.written(taken);
      now += 10 * k9600;
    }
    EXPECT_EQ(heard, last);
    EXPECT_TRUE(line.dropDue());
    EXPECT_EQ(read(line, 9600, now + std::chrono::seconds(1)), "") << "nothing after the drop";
    line.interrupt(9600);
    EXPECT_EQ(line.unsent(), 5u) << "a dropping line is not interrupted";
    line.drop(9600);
    EXPECT_EQ(notes.lines, std::vector<std::string>{"line dropped pc=9600 scope=9600"});
  }
}

TEST(Line, AResponseTheOutputQueueCannotHoldIsLost) {
  Notes notes;
  Line line(false, 10, notes.logger());
  line.send("123456", 9600, false, 9600, t0);
  line.send("abcde", 9600, false, 9600, t0);
  line.send("abcd", 9600, false, 9600, t0);
  EXPECT_EQ(line.unsent(), 10u);
  EXPECT_EQ(notes.lines,
            std::vector<std::string>{"output queue full: 5 bytes lost pc=9600 scope=9600"});
  std::string heard;
  for (int i = 0; i < 3; ++i) heard += read(line, 9600, t0);
  EXPECT_EQ(heard, "123456abcd");
}

TEST(Line, ThePcWaitsWhileTooManyOfItsCharactersAreOnTheLine) {
  Notes notes;
  Line line(true, kMaxOutput, notes.logger());
  Receiver far(line);
  line.fromPc(std::string(kMaxInFlight - 1, '\r'), 9600, t0, far);
  EXPECT_TRUE(line.takesInput());
  line.fromPc("\r", 9600, t0, far);
  EXPECT_FALSE(line.takesInput());
  line.advance(9600, t0 + k9600, far);
  EXPECT_TRUE(line.takesInput());
}

std::array<Record, kChannels> sines() {
  std::array<Record, kChannels> r;
  std::string err;
  for (Record& c : r) EXPECT_TRUE(makeRecord(Waveform{}, 1, kDefaultRecordLength, &c, &err));
  return r;
}

// The simulator without its terminal: the instrument on the line, a clock
// that moves only when told, and a PC that reads whatever comes.
struct Bench {
  explicit Bench(const Rs232::Options& options, Fault fault = {})
      : scope(sines(), config(fault)),
        line(options.realtime, kMaxOutput, notes.logger()),
        rs232(scope, line, options, notes.logger()) {}
  static Config config(Fault fault) {
    Config c;
    c.fault = fault;
    return c;
  }
  void type(const std::string& text) { line.fromPc(text, pc, now, rs232); }
  // Runs to `end`, waking whenever the line or the instrument asks to be.
  void runTo(Time end) {
    for (;;) {
      line.advance(pc, now, rs232);
      if (line.wantsToWrite(now) && !line.dropDue()) heard += read(line, pc, now);
      const Time next = std::min(line.nextWake(now), rs232.nextWake(now));
      if (next > end || next <= now) break;
      now = next;
    }
    now = end;
    line.advance(pc, now, rs232);
    if (line.wantsToWrite(now)) heard += read(line, pc, now);
  }
  // The number a log line that starts so ends with, 0 for no such line.
  size_t logged(const std::string& start) const {
    for (const std::string& l : notes.lines)
      if (l.compare(0, start.size(), start) == 0) return std::stoul(l.substr(start.size()));
    return 0;
  }

  Notes notes;
  Scope scope;
  Line line;
  Rs232 rs232;
  Time now = t0;
  int pc = 9600;
  std::string heard;  // by the PC
};

TEST(Rs232, ANewMessageThrowsAwayTheReplyNotYetOut) {
  const struct {
    const char* what;
    const char* next;  // sent while the curve crosses
    bool interrupts;
  } cases[] = {
      {"a new message", "*idn?\r", true},
      {"a line end alone", "\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(kRealtime);
    b.type("header off;curve?\r");
    b.runTo(t0 + milliseconds(40));
    ASSERT_GT(b.heard.size(), 6u);
    ASSERT_LT(b.heard.size(), 30u);
    EXPECT_EQ(b.heard.substr(0, 6), "#42500");
    b.type(c.next);
    b.runTo(t0 + std::chrono::seconds(5));
    const size_t unsent = b.logged("reply interrupted, ");
    if (c.interrupts) {
      ASSERT_GT(unsent, 0u);
      EXPECT_EQ(b.heard.size(), 2507 - unsent + kIdn.size());
      EXPECT_EQ(b.heard.substr(b.heard.size() - kIdn.size()), kIdn);
    } else {
      EXPECT_EQ(unsent, 0u);
      EXPECT_EQ(b.heard.size(), 2507u) << "the reply whole, and nothing after it";
    }
  }
  // A query that arrives before the reply has started waits its turn.
  Bench b(kRealtime);
  b.type("header off;curve?\r*idn?\r");
  b.runTo(t0 + std::chrono::seconds(5));
  EXPECT_EQ(b.logged("reply interrupted, "), 0u);
  EXPECT_EQ(b.heard.size(), 2507 + kIdn.size());
  EXPECT_EQ(b.heard.substr(2507), kIdn);
}

TEST(Rs232, WhatTheInputBufferCannotHoldIsIgnored) {
  {
    Bench b(kAtOnce);
    b.type(std::string(kMaxMessage + 10, 'a') + "\r*idn?\r");
    b.runTo(t0);
    EXPECT_EQ(b.notes.count("ignored a message of over 65536 bytes: the input buffer is full"), 1u);
    EXPECT_EQ(b.heard, kIdn) << "the next message is taken";
  }
  // Commands waiting their turn: a message that finds kMaxQueued of them is
  // ignored. Each takes a second more, so that none is done meanwhile.
  const struct {
    size_t waiting;
    bool taken;
  } cases[] = {{kMaxQueued - 1, true}, {kMaxQueued, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiting);
    Bench b({true, false, std::chrono::seconds(1)});
    std::string many = "*opc";
    for (size_t i = 1; i < c.waiting; ++i) many += ";*opc";
    b.type(many + "\r*idn?\r");
    b.runTo(b.now + milliseconds(10) + (many.size() + 7) * k9600);
    EXPECT_EQ(b.notes.count("ignored a message of 5 bytes: the input buffer is full"),
              c.taken ? 0u : 1u);
  }
}

TEST(Rs232, GarbageNeverParsesAsACommand) {
  Bench b(kAtOnce);
  b.pc = 1200;
  b.type("*idn?\r");
  b.pc = 9600;
  b.type("\r*idn?\r");
  b.runTo(t0);
  EXPECT_EQ(b.notes.count("garbled 6 bytes into "), 1u);
  EXPECT_EQ(b.notes.count("ignored garbled message "), 1u);
  EXPECT_EQ(b.heard, kIdn) << "answered once, at the speed it listens at";
}

TEST(Rs232, WithOnceTheSimulatorEndsWhenARunHasEndedAndItsBytesAreOut) {
  const struct {
    const char* what;
    int pc;
    milliseconds after;
    bool read;  // the PC has read the reply
    bool finished;
  } cases[] = {
      {"the PC back at 9600", 9600, milliseconds(0), true, true},
      {"the PC still at 1200", 1200, milliseconds(1999), true, false},
      {"two seconds later", 1200, milliseconds(2000), true, true},
      {"a reply unread", 9600, milliseconds(2000), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b({false, true});
    b.type("header off\r");
    EXPECT_FALSE(b.rs232.finished(b.now, c.pc)) << "no run has ended";
    b.type("*idn?;rs232:preset\r");
    if (c.read) b.runTo(t0);
    EXPECT_EQ(b.rs232.finished(b.now + c.after, c.pc), c.finished);
    EXPECT_EQ(b.notes.count("run ended pc=" + std::to_string(c.pc)), c.finished ? 1u : 0u);
  }
  Bench without(kAtOnce);
  without.type("header off\rrs232:preset\r");
  EXPECT_FALSE(without.rs232.finished(t0 + std::chrono::hours(1), 9600));
}

}  // namespace
}  // namespace scopesim
