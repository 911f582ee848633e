// The text helpers (engineering numbers, UTF-8, ASCII's case), the round
// ticks of the picture, and the picture as a document: drawn in bounded time
// for any range, read by any XML parser whatever bytes the title comes from.
#include "plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "svg_check.h"
#include "text.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace wavlift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Runs f on a thread of its own. A drawing that never ends would hang the
// test and eat memory while it does, so past the bound the test process
// stops with a failure instead of waiting. Under Wine a new thread may be
// slow to start when the machine is busy: there f runs as it is (the Linux
// run of the same code keeps the bound, and ctest's timeout stands behind).
template <typename F>
auto within(int seconds, F f) -> decltype(f()) {
#ifdef _WIN32
  (void)seconds;
  return f();
#endif
  using Result = decltype(f());
  auto task = std::make_shared<std::packaged_task<Result()>>(f);
  std::future<Result> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "did not end within %d s\n", seconds);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return result.get();
}

// A number, its unit and its significant digits, and the text it reads as.
struct NumberCase {
  double value;
  const char* unit;
  int digits;
  std::string text;
};

TEST(Engineering, PicksThePrefixThatKeepsThreeDigitsBeforeThePoint) {
  const NumberCase cases[] = {
      {0.009996, "s", 4, "9.996 ms"},
      {0, "s", 4, "0 s"},
      {4e-6, "s", 3, "4 \u00B5s"},
      {-1.02, "", 3, "-1.02"},
      {-0.0204, "", 3, "-20.4 m"},
      {2.5e-9, "s", 3, "2.5 ns"},
      {0.99996, "s", 4, "1 s"},
      {1500, "", 3, "1.5 k"},
      {-0.0, "", 3, "0"},
      // Beyond the prefixes the exponent is plain.
      {1e300, "", 4, "1e+300"},
      {-DBL_MAX, "s", 4, "-1.798e+308 s"},
      {2e-20, "s", 3, "2e-20 s"},
      {kTiny, "", 3, "4.94e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(engineering(c.value, c.unit, c.digits), c.text) << c.value;
}

// A prefix on its own ("360 m") reads as metres: without a unit, a plain
// number.
TEST(Quantity, AKnownUnitTakesAPrefixAPlainNumberNone) {
  const NumberCase cases[] = {
      {0.36, "V", 3, "360 mV"},
      {0.36, "", 3, "0.36"},
      {-1.02, "", 3, "-1.02"},
      {-0.0204, "", 3, "-0.0204"},
      {0.00012, "", 3, "0.00012"},
      {12.5, "", 3, "12.5"},
      {1500, "", 3, "1500"},
      {1500, "Hz", 3, "1.5 kHz"},
      {12345, "", 3, "12300"},
      {-987654, "", 4, "-987700"},
      {999999, "", 3, "1e+06"},
      {1.5e9, "", 3, "1.5e+09"},
      {2e-6, "", 3, "2e-06"},
      {4e-6, "s", 3, "4 \u00B5s"},
      {-0.0, "", 3, "0"},
      {0, "V", 3, "0 V"},
      {-DBL_MAX, "", 4, "-1.798e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(quantity(c.value, c.unit, c.digits), c.text) << c.value;
}

// The first and the last character of each length, from one byte to four.
TEST(Utf8, EncodesEachCharacterInAsFewBytesAsItNeeds) {
  const struct {
    char32_t c;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x3092, "\xE3\x82\x92"},  // を, of the usage text
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F4C8, "\xF0\x9F\x93\x88"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encodeUtf8(std::u32string(1, c.c)), c.bytes) << static_cast<unsigned long>(c.c);
  EXPECT_EQ(encodeUtf8(U"a\u00B5\U0001F4C8z"), "a\xC2\xB5\xF0\x9F\x93\x88z");
}

// Only A to Z and a to z change: the bytes of other scripts stay, whatever
// a locale would make of them (0xC0 is À in Latin-1, 0xE0 à).
TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  const struct {
    std::string text, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"CH1", "ch1", "CH1"},
      {"MaTh1", "math1", "MATH1"},
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      {"\xC0\xE0\xC3\x80\xFF", "\xC0\xE0\xC3\x80\xFF", "\xC0\xE0\xC3\x80\xFF"},
      {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asciiLower(c.text), c.lower) << c.text;
    EXPECT_EQ(asciiUpper(c.text), c.upper) << c.text;
  }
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
      {-DBL_MAX, DBL_MAX, 1, {-1e308, 0, 1e308}},
      {0, 4 * kTiny, 2, {0, 2 * kTiny, 4 * kTiny}},
  };
  for (const auto& c : cases) EXPECT_EQ(ticks(c.lo, c.hi, c.count), c.ticks) << c.lo << " " << c.hi;
}

// Ranges where a step is below a double's resolution, where the width
// overflows, or where a tenth of the step underflows.
TEST(Ticks, StayFewFiniteAndRisingOnHostileRanges) {
  const double big = std::ldexp(1.0, 60);  // above 2^53: k + 1 == k
  const struct {
    double lo, hi;
  } cases[] = {
      {big, std::nextafter(big, kInf)},
      {1e300, std::nextafter(1e300, kInf)},
      {-DBL_MAX, DBL_MAX},
      {std::nextafter(DBL_MAX, 0), DBL_MAX},
      {-DBL_MAX, -DBL_MAX / 2},
      {kTiny, 3 * kTiny},
      {-kTiny, kTiny},
      {DBL_MIN, 2 * DBL_MIN},
      {-1e-300, 1e300},
  };
  for (const auto& c : cases)
    for (int count : {1, 8, 10}) {
      const std::vector<double> t = within(10, [&] { return ticks(c.lo, c.hi, count); });
      EXPECT_LE(t.size(), static_cast<size_t>(count) + 2) << c.lo << " " << c.hi;
      for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_TRUE(std::isfinite(t[i])) << c.lo << " " << c.hi;
        if (i > 0) {
          EXPECT_LT(t[i - 1], t[i]) << c.lo << " " << c.hi;
        }
      }
    }
  for (double bad : {kNan, kInf, -kInf}) {
    EXPECT_TRUE(ticks(bad, 1, 8).empty()) << bad;
    EXPECT_TRUE(ticks(0, bad, 8).empty()) << bad;
  }
}

std::vector<ScaledPoint> series(const std::vector<double>& t, const std::vector<double>& y) {
  std::vector<ScaledPoint> out;
  for (size_t i = 0; i < t.size(); ++i) out.push_back({t[i], y[i]});
  return out;
}

PlotLine lineOf(const char* chan, const char* expr, std::vector<ScaledPoint> points, Units units,
                double step = 4e-6) {
  const size_t count = points.size();
  return {chan, expr, std::move(points), count, std::move(units), step};
}

// The vertices of the drawn line.
std::vector<std::pair<double, double>> vertices(const std::string& svg) {
  std::vector<std::pair<double, double>> out;
  const size_t line = svg.find("<polyline");
  if (line == std::string::npos) return out;
  const size_t at = svg.find("points=\"", line) + 8;
  std::istringstream points(svg.substr(at, svg.find('"', at) - at));
  std::string vertex;
  while (points >> vertex) {
    const size_t comma = vertex.find(',');
    out.push_back(
        {std::atof(vertex.substr(0, comma).c_str()), std::atof(vertex.substr(comma + 1).c_str())});
  }
  return out;
}

TEST(Plot, DrawsAnyRangeInBoundedTimeWithFewTicksAndFiniteNumbers) {
  const double big = std::ldexp(1.0, 60);
  const struct {
    const char* name;
    std::vector<ScaledPoint> points;
    size_t drawn;  // points that are finite numbers
  } cases[] = {
      {"ulp-wide above 2^53",
       series({0, 1e-3, 2e-3, 3e-3}, {big, std::nextafter(big, kInf), big, big}), 4},
      {"one ulp at 1e300", series({0, 1e-3}, {1e300, std::nextafter(1e300, kInf)}), 2},
      {"+-DBL_MAX", series({0, 1e-3, 2e-3}, {-DBL_MAX, DBL_MAX, 0}), 3},
      {"at DBL_MAX", series({0, 1e-3}, {DBL_MAX, std::nextafter(DBL_MAX, 0)}), 2},
      {"flat at DBL_MAX", series({0, 1e-3}, {DBL_MAX, DBL_MAX}), 2},
      {"flat at -DBL_MAX", series({0, 1e-3}, {-DBL_MAX, -DBL_MAX}), 2},
      {"denormals", series({0, 1e-3, 2e-3}, {kTiny, 2 * kTiny, 5 * kTiny}), 3},
      {"flat at the least denormal", series({0, 1e-3}, {kTiny, kTiny}), 2},
      {"flat at 0", series({0, 1e-3}, {0, 0}), 2},
      {"flat at -0", series({0, 1e-3}, {-0.0, -0.0}), 2},
      {"flat at 1e300", series({0, 1e-3}, {1e300, 1e300}), 2},
      {"a single point", series({0}, {1}), 1},
      {"no points", {}, 0},
      {"times across all doubles", series({-DBL_MAX, DBL_MAX}, {0, 1}), 2},
      {"times all at DBL_MAX", series({DBL_MAX, DBL_MAX}, {0, 1}), 2},
      {"times one ulp apart above 2^53", series({big, std::nextafter(big, kInf)}, {0, 1}), 2},
      {"times at 1e300", series({1e300, 1e300, 1e300}, {0, 1, 2}), 3},
      {"not numbers", series({0, 1e-3, kNan, 3e-3, 4e-3}, {1, kInf, 2, -kInf, kNan}), 1},
      {"nothing finite", series({kNan, kInf}, {0, kNan}), 0},
  };
  for (const auto& c : cases) {
    const std::string svg =
        within(10, [&] { return plotSvg({lineOf("CH1", "V(in)", c.points, {}, 0)}); });
    std::string why;
    EXPECT_TRUE(svgcheck::wellFormed(svg, &why)) << c.name << ": " << why;
    EXPECT_TRUE(svgcheck::numbersFinite(svg, &why)) << c.name << ": " << why;
    EXPECT_LE(svgcheck::countClass(svg, "xtick"), 12u) << c.name;
    EXPECT_LE(svgcheck::countClass(svg, "ytick"), 10u) << c.name;
    EXPECT_GE(svgcheck::countClass(svg, "xtick") + svgcheck::countClass(svg, "ytick"), 2u)
        << c.name;
    const auto drawn = vertices(svg);
    EXPECT_EQ(drawn.size(), c.drawn) << c.name;
    for (const auto& v : drawn) {
      EXPECT_TRUE(v.first >= 90 && v.first <= 930 && v.second >= 50 && v.second <= 460)
          << c.name << ": " << v.first << "," << v.second << " outside the area";
    }
  }
}

// The picture of the lines, which must be a document an XML parser reads.
std::string documentOf(const std::vector<PlotLine>& lines) {
  const std::string svg = plotSvg(lines);
  std::string why;
  EXPECT_TRUE(svgcheck::wellFormed(svg, &why)) << why;
  return svg;
}

// A number as the ticks write it without a unit, and without a prefix.
bool plainNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("-+.0123456789e") == std::string::npos;
}

TEST(Plot, AxesAreTitledAndLabelledInTheWaveformsUnits) {
  // 5 mV to 25 mV over 10 ms, the way a new user first meets it.
  const std::vector<ScaledPoint> in = series({0, 0.004, 0.009996}, {0.005, 0.025, 0.015});
  const std::vector<ScaledPoint> out = series({0, 0.009996}, {0.010, 0.020});
  const struct {
    const char* name;
    std::vector<PlotLine> lines;
    std::string xtitle, ytitle;
    std::string firstXtick, lastXtick;
    std::string ytickSuffix;  // what every value tick ends in; empty: plain numbers
    std::string caption;
    std::vector<std::string> entries;  // the legend's
  } cases[] = {
      {"volts",
       {lineOf("CH1", "V(in)", in, {"s", "V"})},
       "time (s)",
       "V(in) (V)",
       "0 s",
       "10 ms",
       " mV",
       "3 points, 5 mV to 25 mV",
       {}},
      {"a unit the instrument does not know",
       {lineOf("CH1", "V(in)", in, {"s", ""})},
       "time (s)",
       "V(in)",
       "0 s",
       "10 ms",
       "",
       "3 points, 0.005 to 0.025",
       {}},
      {"no unit for time either",
       {lineOf("CH1", "V(in)", in, {"", ""})},
       "time",
       "V(in)",
       "0",
       "0.01",
       "",
       "3 points, 0.005 to 0.025",
       {}},
      {"several in volts",
       {lineOf("CH1", "V(in)", in, {"s", "V"}), lineOf("CH2", "V(out)", out, {"s", "V"})},
       "time (s)",
       "voltage (V)",
       "0 s",
       "10 ms",
       " mV",
       "2 waveforms of 3 points, 5 mV to 25 mV",
       {"CH1: V(in)", "CH2: V(out)"}},
      {"several in amperes",
       {lineOf("CH1", "I(R1)", in, {"s", "A"}), lineOf("CH2", "I(R2)", out, {"s", "A"})},
       "time (s)",
       "current (A)",
       "0 s",
       "10 ms",
       " mA",
       "2 waveforms of 3 points, 5 mA to 25 mA",
       {"CH1: I(R1)", "CH2: I(R2)"}},
      {"several in a unit that names no quantity",
       {lineOf("MATH1", "V(a)*V(b)", in, {"s", "VV"}), lineOf("REFA", "V(c)^2", out, {"s", "VV"})},
       "time (s)",
       "value (VV)",
       "0 s",
       "10 ms",
       " mVV",
       "2 waveforms of 3 points, 5 mVV to 25 mVV",
       {"MATH1: V(a)*V(b)", "REFA: V(c)^2"}},
      // No unit for the axis: each entry tells its own.
      {"several in different units",
       {lineOf("CH1", "V(in)", in, {"s", "V"}), lineOf("CH2", "I(R1)", out, {"s", "A"})},
       "time (s)",
       "value",
       "0 s",
       "10 ms",
       "",
       "2 waveforms of 3 points, 0.005 to 0.025",
       {"CH1: V(in) (V)", "CH2: I(R1) (A)"}},
      {"several, one unit unknown",
       {lineOf("CH1", "V(in)", in, {"s", "V"}), lineOf("MATH1", "V(in)*2", out, {"s", ""})},
       "time (s)",
       "value",
       "0 s",
       "10 ms",
       "",
       "2 waveforms of 3 points, 0.005 to 0.025",
       {"CH1: V(in) (V)", "MATH1: V(in)*2"}},
      {"several, no unit known",
       {lineOf("CH1", "V(in)", in, {"s", ""}), lineOf("CH2", "V(out)", out, {"s", ""})},
       "time (s)",
       "value",
       "0 s",
       "10 ms",
       "",
       "2 waveforms of 3 points, 0.005 to 0.025",
       {"CH1: V(in)", "CH2: V(out)"}},
      {"a spectrum",
       {lineOf("MATH1", "FFT", series({0, 2500, 4990}, {-60, -3, -40}), {"Hz", "dB"})},
       "frequency (Hz)",
       "FFT (dB)",
       "0 Hz",
       "5 kHz",
       " dB",
       "3 points, -60 dB to -3 dB",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = documentOf(c.lines);
    EXPECT_EQ(svgcheck::textOfClass(svg, "xtitle"), c.xtitle);
    EXPECT_EQ(svgcheck::textOfClass(svg, "ytitle"), c.ytitle);
    EXPECT_EQ(svgcheck::textOfClass(svg, "caption"), c.caption);
    std::vector<std::string> entries;
    for (const auto& e : svgcheck::elementsOfClass(svg, "entry")) entries.push_back(e.text);
    EXPECT_EQ(entries, c.entries);
    const auto xticks = svgcheck::elementsOfClass(svg, "xtick");
    const auto yticks = svgcheck::elementsOfClass(svg, "ytick");
    ASSERT_GE(xticks.size(), 3u);
    ASSERT_GE(yticks.size(), 3u);
    // The axis runs from its first tick to its last, each labelled.
    EXPECT_EQ(xticks.front().text, c.firstXtick);
    EXPECT_EQ(xticks.back().text, c.lastXtick);
    EXPECT_EQ(svgcheck::attribute(xticks.front(), "x"), "90.00");
    EXPECT_EQ(svgcheck::attribute(xticks.back(), "x"), "930.00");
    for (const auto& tick : yticks) {
      if (c.ytickSuffix.empty())
        EXPECT_TRUE(plainNumber(tick.text)) << tick.text;
      else
        EXPECT_EQ(tick.text.substr(tick.text.size() - c.ytickSuffix.size()), c.ytickSuffix)
            << tick.text;
    }
  }
}

// The vertices of every line drawn, in the document's order.
std::vector<std::pair<double, double>> everyVertex(std::string svg) {
  std::vector<std::pair<double, double>> out;
  for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline")) {
    svg.erase(0, at);
    const auto line = vertices(svg);
    out.insert(out.end(), line.begin(), line.end());
    svg.erase(0, 1);
  }
  return out;
}

// A sine from corner to corner of the area, as the simulator's CH1 runs
// through where a legend would stand inside it.
std::vector<ScaledPoint> sine(double amplitude) {
  std::vector<ScaledPoint> out;
  for (int j = 0; j < 2500; ++j)
    out.push_back({j * 4e-6, amplitude * std::sin(2 * 3.14159265358979 * j / 1250.0 + 2.0)});
  return out;
}

// The legend of several waveforms hides none of them: its entries and
// their colours stand outside the plot area, clear of the title and of
// each other, on the page, however many and however long they are; every
// line stays inside the area.
TEST(Plot, TheLegendStandsOutsideThePlotArea) {
  const std::string longest = "V(out)-V(in)*2+V(bias)/1000-V(x)";  // 31 bytes, the most
  const std::string japanese = "\xE5\x85\xA5\xE5\x8A\x9B\xE9\x9B\xBB\xE5\x9C\xA7";  // 入力電圧
  const Units volts{"s", "V"};
  const struct {
    const char* name;
    std::vector<PlotLine> lines;
    int rows;  // of the legend
    std::string title;
  } cases[] = {
      {"a sine and a square",
       {lineOf("CH1", "V(in)", sine(2), volts),
        lineOf("CH2", "V(out)", series({0, 4.996e-3, 5e-3, 9.996e-3}, {2, 2, -2, -2}), volts)},
       1,
       "CH1: V(in), CH2: V(out)"},
      {"every source with the longest expression",
       {lineOf("CH1", longest.c_str(), sine(1), volts),
        lineOf("CH2", longest.c_str(), sine(2), volts),
        lineOf("MATH1", longest.c_str(), sine(3), {"s", "VV"}),
        lineOf("REFA", longest.c_str(), sine(4), {"s", ""}),
        lineOf("REFB", longest.c_str(), sine(5), volts)},
       3,
       // Too long for the page with the expressions, which the legend holds.
       "CH1, CH2, MATH1, REFA, REFB"},
      {"expressions beyond ASCII",
       {lineOf("CH1", japanese.c_str(), sine(1), volts),
        lineOf("CH2", japanese.c_str(), sine(2), volts),
        lineOf("MATH1", japanese.c_str(), sine(3), volts),
        lineOf("REFA", japanese.c_str(), sine(4), volts),
        lineOf("REFB", japanese.c_str(), sine(5), volts)},
       1,
       "CH1: " + japanese + ", CH2: " + japanese + ", MATH1: " + japanese + ", REFA: " + japanese +
           ", REFB: " + japanese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = documentOf(c.lines);
    const auto areas = svgcheck::elementsOfClass(svg, "area");
    const auto titles = svgcheck::elementsOfClass(svg, "title");
    ASSERT_EQ(areas.size(), 1u);
    ASSERT_EQ(titles.size(), 1u);
    const svgcheck::Box area = svgcheck::boxOf(areas.front());
    const svgcheck::Box title = svgcheck::boxOf(titles.front(), 0);  // its height alone
    EXPECT_EQ(titles.front().text, c.title);
    EXPECT_LE(svgcheck::boxOf(titles.front(), 0.5).right, 960);
    const auto entries = svgcheck::elementsOfClass(svg, "entry");
    const auto swatches = svgcheck::elementsOfClass(svg, "swatch");
    ASSERT_EQ(entries.size(), c.lines.size());
    ASSERT_EQ(swatches.size(), c.lines.size());
    std::vector<double> rows;
    for (size_t i = 0; i < entries.size(); ++i) {
      const svgcheck::Box text = svgcheck::boxOf(entries[i]), swatch = svgcheck::boxOf(swatches[i]);
      EXPECT_FALSE(svgcheck::overlaps(text, area)) << entries[i].tag << entries[i].text;
      EXPECT_FALSE(svgcheck::overlaps(swatch, area)) << swatches[i].tag;
      EXPECT_FALSE(svgcheck::overlaps({0, title.top, 960, title.bottom}, text)) << entries[i].tag;
      // Apart from each other and on the page, at half an em a character,
      // about what a sans-serif face takes for these: the swatch before
      // the text it belongs to, the next entry after both.
      const svgcheck::Box narrow = svgcheck::boxOf(entries[i], 0.5);
      EXPECT_GE(narrow.left, swatch.right) << entries[i].tag;
      EXPECT_GE(swatch.left, 0) << swatches[i].tag;
      EXPECT_LE(narrow.right, 960) << entries[i].tag;
      for (size_t k = 0; k < i; ++k) {
        EXPECT_FALSE(svgcheck::overlaps(svgcheck::boxOf(entries[k], 0.5), narrow))
            << entries[k].tag << " and " << entries[i].tag;
        EXPECT_FALSE(svgcheck::overlaps(svgcheck::boxOf(swatches[k]), narrow))
            << swatches[k].tag << " and " << entries[i].tag;
      }
      if (std::find(rows.begin(), rows.end(), text.top) == rows.end()) rows.push_back(text.top);
    }
    EXPECT_EQ(rows.size(), static_cast<size_t>(c.rows));
    // The area gives the legend the room it takes, no more, and keeps its
    // foot where the time axis has always been.
    EXPECT_EQ(area.bottom, 460);
    EXPECT_LT(area.top - title.bottom, 18.0 * c.rows + 30);
    for (const auto& v : everyVertex(svg)) {
      EXPECT_TRUE(v.first >= area.left && v.first <= area.right && v.second >= area.top &&
                  v.second <= area.bottom)
          << v.first << "," << v.second << " outside the area";
    }
    // The value axis' title at the area's middle.
    EXPECT_EQ(svgcheck::number(svgcheck::elementsOfClass(svg, "ytitle").front(), "y"),
              (area.top + area.bottom) / 2);
  }
}

// One waveform has no legend, and its picture keeps everything where it
// has always been: the README's picture stays as it is drawn.
TEST(Plot, OneWaveformKeepsItsPicture) {
  const std::string svg = documentOf({lineOf("CH1", "V(in)", sine(2), {"s", "V"})});
  EXPECT_EQ(svgcheck::countClass(svg, "legend"), 0u);
  EXPECT_EQ(svgcheck::countClass(svg, "entry"), 0u);
  EXPECT_EQ(svgcheck::countClass(svg, "swatch"), 0u);
  const auto area = svgcheck::elementsOfClass(svg, "area");
  ASSERT_EQ(area.size(), 1u);
  EXPECT_EQ(area.front().tag,
            "<rect class=\"area\" x=\"90.00\" y=\"50.00\" width=\"840.00\" height=\"410.00\" "
            "fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>");
  EXPECT_NE(svg.find("<text class=\"ytitle\" x=\"18\" y=\"255.00\" transform=\"rotate(-90 18 "
                     "255.00)\" text-anchor=\"middle\">V(in) (V)</text>"),
            std::string::npos);
  EXPECT_NE(svg.find("<line x1=\"90.00\" y1=\"50.00\" x2=\"90.00\" y2=\"460.00\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<text class=\"title\" x=\"480.00\" y=\"30\" text-anchor=\"middle\" "
                     "font-size=\"17\">CH1: V(in)</text>"),
            std::string::npos);
}

// One point is no line: a dot, on an axis around its own time, which the
// time between points sets when it is known.
TEST(Plot, OnePointIsADotOnAnAxisAroundItsTime) {
  const struct {
    const char* name;
    std::vector<PlotLine> lines;
    std::string firstXtick, lastXtick, caption;
  } cases[] = {
      {"one waveform",
       {lineOf("CH2", "V(out)", {{0, 2}}, {"s", "V"})},
       "-4 \u00B5s",
       "4 \u00B5s",
       "1 point, 2 V"},
      {"two",
       {lineOf("CH1", "V(in)", {{0, 0.5}}, {"s", "V"}),
        lineOf("CH2", "V(out)", {{0, 2}}, {"s", "V"})},
       "-4 \u00B5s",
       "4 \u00B5s",
       "2 waveforms of 1 point, 500 mV to 2 V"},
      {"a time step below zero",
       {lineOf("CH2", "V(out)", {{0, 2}}, {"s", "V"}, -4e-6)},
       "-4 \u00B5s",
       "4 \u00B5s",
       "1 point, 2 V"},
      {"no step known",
       {lineOf("CH1", "V(in)", {{0, 2}}, {"s", "V"}, 0)},
       "-1 s",
       "1 s",
       "1 point, 2 V"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = documentOf(c.lines);
    const auto dots = svgcheck::elementsOfClass(svg, "point");
    ASSERT_EQ(dots.size(), c.lines.size());
    for (const auto& dot : dots) EXPECT_EQ(svgcheck::attribute(dot, "cx"), "510.00");
    const auto xticks = svgcheck::elementsOfClass(svg, "xtick");
    ASSERT_GE(xticks.size(), 3u);
    EXPECT_EQ(xticks.front().text, c.firstXtick);
    EXPECT_EQ(xticks.back().text, c.lastXtick);
    EXPECT_EQ(svgcheck::textOfClass(svg, "caption"), c.caption);
  }
  // A line of points has no dots.
  EXPECT_EQ(
      svgcheck::countClass(plotSvg({lineOf("CH1", "V(in)", {{0, 1}, {4e-6, 2}}, {})}), "point"),
      0u);
}

std::string titleOf(const char* chan, const char* expr) {
  return svgcheck::textOfClass(documentOf({lineOf(chan, expr, {{0, 1}, {1e-3, 2}}, {}, 0)}),
                               "title");
}

// What the title shows of bytes that are not UTF-8: the platform's reading
// on Windows, U+FFFD for each ill-formed piece elsewhere.
TEST(Plot, TitleShowsTheBytesAsCharactersXmlAllows) {
  const struct {
    const char* expr;
    const char* shown;
  } utf8[] = {
      {"V(in)", "V(in)"},
      {"V(\xE5\x85\xA5\xE5\x8A\x9B)", "V(\xE5\x85\xA5\xE5\x8A\x9B)"},  // 入力 in UTF-8
      {"\xF0\x9F\x93\x88", "\xF0\x9F\x93\x88"},                        // beyond the BMP
      {"a<b&c>\"d\"", "a&lt;b&amp;c&gt;&quot;d&quot;"},
      {"\x01x\x1F\t\n\r", "\xEF\xBF\xBDx\xEF\xBF\xBD\t\n\r"},    // C0 controls XML forbids
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFE, U+FFFF
  };
  for (const auto& c : utf8) EXPECT_EQ(titleOf("CH1", c.expr), std::string("CH1: ") + c.shown);

  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* expr;
    std::string shown;  // but as the ANSI code page reads them on Windows
  } broken[] = {
      {"\x93\xFC\x97\xCD", r + r + r + r},  // 入力 in Shift_JIS
      {"\xC0\xAF", r + r},                  // an overlong '/'
      {"\xE0\x80\xAF", r + r + r},          // overlong in three bytes
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"x\xE5\x85", "x" + r},               // cut short: one piece
      {"\xE5\x85x\xFF", r + "x" + r},
  };
  for (const auto& c : broken) {
#ifdef _WIN32
    titleOf("CH1", c.expr);  // as the code page reads it, but well-formed
#else
    EXPECT_EQ(titleOf("CH1", c.expr), "CH1: " + c.shown) << c.expr;
#endif
  }
#ifndef _WIN32
  EXPECT_EQ(titleOf("\xFF", "V(in)"), r + ": V(in)");
#else
  // A program's arguments come in the ANSI code page.
  if (GetACP() == 932) {
    EXPECT_EQ(titleOf("CH1", "V(\x93\xFC\x97\xCD)"), "CH1: V(\xE5\x85\xA5\xE5\x8A\x9B)");
  }
  if (GetACP() == 1252) {
    EXPECT_EQ(titleOf("CH1", "\x93\xFC\x97\xCD"), "CH1: \xE2\x80\x9C\xC3\xBC\xE2\x80\x94\xC3\x8D");
    EXPECT_EQ(titleOf("\xFF", "V(in)"), "\xC3\xBF: V(in)");
  }
#endif
}

TEST(Plot, AnyBytesMakeADocumentThatParses) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255), length(1, 40);
  for (int run = 0; run < 500; ++run) {
    std::string expr(static_cast<size_t>(length(random)), '\0');
    for (char& c : expr) c = static_cast<char>(byte(random));
    const std::string svg = plotSvg({{"CH1", expr, {{0, -1}, {1e-3, 1}}, 2, {}, 0}});
    std::string why;
    ASSERT_TRUE(svgcheck::wellFormed(svg, &why)) << why;
  }
}

}  // namespace
}  // namespace wavlift
