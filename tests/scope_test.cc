// The simulated instrument's command language, which the end-to-end tests
// rely on to behave as the real one.
#include "scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line.h"

namespace scopesim {
namespace {

std::array<Record, kChannels> records() {
  std::array<Record, kChannels> r;
  for (int i = 0; i < kChannels; ++i) {
    r[static_cast<size_t>(i)].xincr = 4e-6;
    r[static_cast<size_t>(i)].ymult = 0.04;
    r[static_cast<size_t>(i)].yoff = 128;
    for (int p = 0; p < kRecordLength; ++p)
      r[static_cast<size_t>(i)].points[static_cast<size_t>(p)] = static_cast<uint8_t>(p + i);
  }
  return r;
}

// What the instrument sends for a series of messages.
std::string replies(Scope& scope, const std::vector<std::string>& messages) {
  std::string sent;
  for (const std::string& m : messages) {
    std::vector<Event> events;
    scope.message(m, &events);
    for (const Event& e : events) sent += e.bytes;
  }
  return sent;
}

TEST(Scope, AnswersInShortOrLongFormsAndAnyCase) {
  Scope scope(records(), true, Fault{});
  EXPECT_EQ(replies(scope, {"WFMPRE:CH1:XINCR?"}), ":WFMPRE:CH1:XINCR 4.0E-6\n");
  EXPECT_EQ(replies(scope, {"head off", "wfmp:ch2:ymu?", "WFMPre:REFB:YOFf?"}),
            "4.0E-2\n1.28E+2\n");
  EXPECT_EQ(replies(scope, {"rs232:tran:term crlf", "data:encdg?"}), "RIBINARY\r\n");
}

TEST(Scope, CompoundCommandsContinueThePreviousPath) {
  Scope scope(records(), true, Fault{});
  EXPECT_EQ(
      replies(scope, {"header off;data:start 5;stop 7;:data:source ch2", "dat:enc rpb;:curve?"}),
      std::string("#13") + "\x05\x06\x07" + "\n");
}

TEST(Scope, SpeedChangesAfterItsCommandAndPresetRestoresIt) {
  Scope scope(records(), false, Fault{});
  std::vector<Event> events;
  scope.message("rs232:baud 1200", &events);
  EXPECT_EQ(scope.speed(), 1200);
  scope.message("RS232:BAUD 1234", &events);  // not a speed of the instrument
  EXPECT_EQ(scope.speed(), 1200);
  EXPECT_FALSE(scope.runEnded());
  scope.message("rs232:preset", &events);
  EXPECT_EQ(scope.speed(), 9600);
  EXPECT_TRUE(scope.runEnded()) << "a preset after other commands ends a run";
}

TEST(Scope, WritesNumbersAsTheInstrumentDoes) {
  EXPECT_EQ(formatNr3(4e-6), "4.0E-6");
  EXPECT_EQ(formatNr3(0.04), "4.0E-2");
  EXPECT_EQ(formatNr3(128), "1.28E+2");
  EXPECT_EQ(formatNr3(-2.5e-9), "-2.5E-9");
  EXPECT_EQ(formatNr3(1.0 / 3), "3.33333333E-1");
}

TEST(Scope, TwoBytePointsAndHeadersStayAsAnotherProgramLeftThem) {
  Scope scope(records(), true, Fault{});
  std::vector<Event> events;
  scope.message("data:width 2;:header on", &events);
  scope.message("rs232:preset", &events);  // resets the RS-232 settings only
  EXPECT_EQ(replies(scope, {"wfmpre:ch1:xincr?"}), ":WFMPRE:CH1:XINCR 4.0E-6\n");
  EXPECT_EQ(replies(scope, {"head off", "data:encdg rpb;start 3;stop 4", "curve?"}),
            std::string("#14\x02\0\x03\0\n", 8));
}

TEST(Scope, AStaleBytesFaultSendsAnOldCurveAtTheStartOfEachRun) {
  Scope scope(records(), true, Fault{Fault::kStaleBytes, 0});
  std::string stale;
  for (int i = 0; i < 64; ++i) stale += static_cast<char>(i);
  EXPECT_EQ(replies(scope, {"rs232:preset"}), stale);
  EXPECT_EQ(replies(scope, {"header off", "rs232:preset"}), "") << "not at the run's end";
  EXPECT_EQ(replies(scope, {"rs232:preset"}), stale) << "the next run";
}

TEST(Line, CharactersAtAnotherSpeedArriveAsWhatTheReceiverMakesOfThem) {
  EXPECT_EQ(garble("rs232:preset\r", 1200, 1200), "rs232:preset\r");
  // 'A' at 1200 baud seen at 9600: its start bit reads as seven zero bits,
  // then each falling edge inside it starts a character of its own.
  EXPECT_EQ(garble("A", 1200, 9600), std::string("\x80\x00\x80", 3));
  // A whole command at 9600 is a character or two to a 1200-baud receiver;
  // one at 1200 is many characters to a 9600-baud one.
  const std::string fast = garble("rs232:preset\r", 9600, 1200);
  EXPECT_GE(fast.size(), 1u);
  EXPECT_LE(fast.size(), 3u);
  EXPECT_EQ(fast.find_first_of("\r\n"), std::string::npos);
  EXPECT_GT(garble("rs232:preset\r", 1200, 9600).size(), 13u);
  EXPECT_EQ(garble("", 1200, 9600), "");
}

}  // namespace
}  // namespace scopesim
