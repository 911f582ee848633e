// The simulated instrument's command language, which the end-to-end tests
// rely on to behave as the real one.
#include "scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace scopesim
