// How much of a curve a port lets gather before it wakes, and for how long:
// never for characters that are not on their way, never past what one read
// takes, and for the missing ones' time on the line.
#include "gather.h"

#include <gtest/gtest.h>

#include <chrono>

namespace wavlift {
namespace {

TEST(Gather, OneReadTakesWhatIsExpectedUpToItsSize) {
  const struct {
    size_t expected, count;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {kGather, kGather}, {kGather + 1, kGather}, {2500, kGather}};
  for (const auto& c : cases) EXPECT_EQ(gatherCount(c.expected), c.count) << c.expected;
}

TEST(Gather, WaitsOnlyForTheMissingCharactersTimeOnTheLine) {
  using std::chrono::microseconds;
  const struct {
    const char* name;
    size_t have, expected;
    int speed;
    microseconds wait;
  } cases[] = {
      {"a curve at 1200 baud, its first character in", 1, 2500, 1200, microseconds(525000)},
      {"most of a read in at 19200 baud", 57, 2500, 19200, microseconds(3645)},
      {"a short tail still to come", 3, 10, 19200, microseconds(3645)},
      {"nothing in yet: the port waits for it as for any", 0, 2500, 1200, microseconds(0)},
      {"a whole read in", kGather, 2500, 1200, microseconds(0)},
      {"more than a read takes", kGather + 5, 2500, 1200, microseconds(0)},
      {"all that was expected", 10, 10, 1200, microseconds(0)},
      {"a single character expected", 1, 1, 1200, microseconds(0)},
      {"none expected", 1, 0, 9600, microseconds(0)},
      {"no speed set yet", 1, 2500, 0, microseconds(0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gatherTime(c.have, c.expected, c.speed).count(), c.wait.count()) << c.name;
}

}  // namespace
}  // namespace wavlift
