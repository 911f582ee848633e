// The line a run on a terminal ends with: its values in the units the
// instrument named, or plain numbers, never a prefix alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace wavlift {
namespace {

// One waveform as a test row gives it. A point stands for (point - 128) * ysf, so with 0.01 the
// point 164 is 0.36 and 26 is -1.02.
struct Fetched {
  std::string chan;
  double ysf;
  std::vector<uint16_t> points;  // 128 is zero
  Units units;
};

// Builds the capture by hand, so no instrument is needed. Every waveform gets the same 4 µs step,
// which is why two points run from 0 s to 4 µs.
Capture captureOf(const std::vector<Fetched>& waves) {
  Capture c;
  for (const Fetched& f : waves) {
    Wave w;
    w.source = {f.chan, "x"};
    w.preamble.XINC = 4e-6;
    w.preamble.YSF = f.ysf;
    w.preamble.YOFF = 128;
    w.points = f.points;
    w.units = f.units;
    c.waves.push_back(w);
  }
  return c;
}

TEST(Summary, ValuesCarryTheirUnitOrNoneAtAll) {
  const Units volts{"s", "V"}, none{"s", ""};
  const std::string ch1 = "2 points of CH1 in 1.00 s, 0 s to 4 \u00B5s, ";
  // With two waveforms the counts add up and the range spans both: -1.02 comes from CH1, and 1
  // from CH2 as (138 - 128) * 0.1. When their units differ, no single unit fits both ends, so
  // plain numbers are expected.
  const struct {
    const char* name;
    std::vector<Fetched> waves;
    std::string text;
  } cases[] = {
      {"volts", {{"CH1", 0.01, {164, 26}, volts}}, ch1 + "-1.02 V to 360 mV"},
      {"not known", {{"CH1", 0.01, {164, 26}, none}}, ch1 + "-1.02 to 0.36"},
      {"large", {{"CH1", 1000, {228, 78}, volts}}, ch1 + "-50 kV to 100 kV"},
      {"large, not known", {{"CH1", 1000, {228, 78}, none}}, ch1 + "-50000 to 100000"},
      {"small", {{"CH1", 1e-6, {133, 153}, {"s", "A"}}}, ch1 + "5 \u00B5A to 25 \u00B5A"},
      {"small, not known", {{"CH1", 1e-6, {133, 153}, none}}, ch1 + "5e-06 to 2.5e-05"},
      {"times without a unit",
       {{"CH1", 0.01, {164, 26}, {"", "V"}}},
       "2 points of CH1 in 1.00 s, 0 to 4e-06, -1.02 V to 360 mV"},
      {"several in one unit",
       {{"CH1", 0.01, {164, 26}, volts}, {"CH2", 0.1, {138, 128}, volts}},
       "4 points of CH1 and CH2 in 1.00 s, 0 s to 4 \u00B5s, -1.02 V to 1 V"},
      {"several in different units",
       {{"CH1", 0.01, {164, 26}, volts}, {"CH2", 0.1, {138, 128}, {"s", "A"}}},
       "4 points of CH1 and CH2 in 1.00 s, 0 s to 4 \u00B5s, -1.02 to 1"},
      {"one point", {{"CH1", 0.01, {164}, volts}}, "1 point of CH1 in 1.00 s, 0 s, 360 mV"},
  };
  // Only the first, longest form is compared here; the test below covers the shorter ones.
  for (const auto& c : cases)
    EXPECT_EQ(summary(captureOf(c.waves), std::chrono::seconds(1)).front(), c.text) << c.name;
}

// A narrow terminal gets a shorter line: the times' range goes first, then
// the values', then the waveforms' names, never the count.
TEST(Summary, ShorterFormsKeepTheCountToTheLast) {
  const Units volts{"s", "V"};
  // Comparing the whole vector fixes the number of forms and their order, longest first.
  EXPECT_EQ(summary(captureOf({{"CH1", 0.01, {164, 26}, volts}, {"CH2", 0.1, {138, 128}, volts}}),
                    std::chrono::milliseconds(2500)),
            (std::vector<std::string>{
                "4 points of CH1 and CH2 in 2.50 s, 0 s to 4 \u00B5s, -1.02 V to 1 V",
                "4 points of CH1 and CH2 in 2.50 s, -1.02 V to 1 V",
                "4 points of CH1 and CH2 in 2.50 s", "4 points in 2.50 s"}));
  // Without points there is neither a time nor a value range to show, so just two forms remain.
  EXPECT_EQ(summary(captureOf({{"CH1", 0.01, {}, volts}}), std::chrono::seconds(1)),
            (std::vector<std::string>{"0 points of CH1 in 1.00 s", "0 points in 1.00 s"}));
}

}  // namespace
}  // namespace wavlift
