// Engineering numbers and the round ticks of the picture.
#include "plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace wavlift {
namespace {

TEST(Engineering, PicksThePrefixThatKeepsThreeDigitsBeforeThePoint) {
  const struct {
    double value;
    const char* unit;
    int digits;
    std::string text;
  } cases[] = {
      {0.009996, "s", 4, "9.996 ms"}, {0, "s", 4, "0 s"},          {4e-6, "s", 3, "4 \u00B5s"},
      {-1.02, "", 3, "-1.02"},        {-0.0204, "", 3, "-20.4 m"}, {2.5e-9, "s", 3, "2.5 ns"},
      {0.99996, "s", 4, "1 s"},       {1500, "", 3, "1.5 k"},      {-0.0, "", 3, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(engineering(c.value, c.unit, c.digits), c.text) << c.value;
}

TEST(Ticks, AreRoundMultiplesCoveringTheRange) {
  const struct {
    double lo, hi;
    int count;
    std::vector<double> ticks;
  } cases[] = {
      {0, 0.009996, 10, {0, 0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008, 0.009}},
      {-1.1, 1.1, 8, {-1, -0.5, 0, 0.5, 1}},
      {0, 2.5e-6, 5, {0, 5e-7, 1e-6, 1.5e-6, 2e-6, 2.5e-6}},
      {3, 3, 4, {3}},
  };
  for (const auto& c : cases) EXPECT_EQ(ticks(c.lo, c.hi, c.count), c.ticks) << c.lo << " " << c.hi;
}

}  // namespace
}  // namespace wavlift
