// The PWL and CSV files: the .USR file's doubles in full, in the layouts the
// simulators and CSV readers take.
#include "formats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "usrfile.h"

namespace wavlift {
namespace {

Wave wave(const Preamble& p, const std::vector<uint16_t>& points, const char* expr = "V(in)") {
  Wave w;
  w.source = {"CH1", expr};
  w.preamble = p;
  w.points = points;
  w.transfer.count = static_cast<int>(points.size());
  return w;
}

std::string file(Format format, const Preamble& p, const std::vector<uint16_t>& points,
                 const char* expr = "V(in)") {
  std::string out, err;
  Sink sink;
  sink.put = [&out](const std::string& bytes) {
    out += bytes;
    return true;
  };
  EXPECT_TRUE(writeFile(format, wave(p, points, expr), 1, &sink, &err)) << err;
  return out;
}

TEST(Formats, PwlAndCsvLayOutThePoints) {
  // Every result is a short binary fraction; each is written in the shorter
  // of its plain and exponent forms.
  const Preamble exact{0.00025, 0.5, 128};
  EXPECT_EQ(file(Format::kPwl, exact, {128, 130, 127}), "0\t0\r\n0.00025\t1\r\n5e-04\t-0.5\r\n");
  EXPECT_EQ(file(Format::kCsv, exact, {128, 130, 127}),
            "time,V(in)\r\n0,0\r\n0.00025,1\r\n5e-04,-0.5\r\n");
}

TEST(Formats, EveryNumberReadsBackToTheDoubleTheUsrLinePrints) {
  // A preamble whose products are not short decimals, and points at and
  // around the zero level (130 gives -6.938894E-17 in the .USR file).
  const Preamble p{4e-6, 0.04, 130};
  std::vector<uint16_t> points;
  for (int i = 0; i < 256; ++i) points.push_back(static_cast<uint16_t>(i));
  const std::vector<ScaledPoint> scaled = scalePoints(wave(p, points), 1);
  std::istringstream pwl(file(Format::kPwl, p, points));
  std::string line;
  size_t n = 0;
  for (; std::getline(pwl, line); ++n) {
    ASSERT_LT(n, scaled.size());
    ASSERT_EQ(line.back(), '\r');
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const double t = std::strtod(line.substr(0, tab).c_str(), nullptr);
    const double y = std::strtod(line.substr(tab + 1).c_str(), nullptr);
    EXPECT_EQ(t, scaled[n].t) << line;
    EXPECT_EQ(y, scaled[n].y) << line;
    EXPECT_EQ(formatE(y), formatE(scaled[n].y));
    EXPECT_EQ(line.find_first_of("kmunpMG"), std::string::npos) << "no unit suffixes: " << line;
  }
  EXPECT_EQ(n, scaled.size());
  EXPECT_EQ(shortest(scaled[130].y), "-6.938893903907228e-17");
  EXPECT_EQ(shortest(-0.0), "0");
}

TEST(Formats, ThePwlFileNeedsATimeStepAboveZero) {
  for (const double xinc : {0.0, -4e-6}) {
    std::string err;
    EXPECT_FALSE(formatFits(Format::kPwl, {xinc, 0.04, 128}, &err));
    EXPECT_EQ(err, "the instrument's time between points is " + shortest(xinc) +
                       " s; a PWL file needs times that increase");
    EXPECT_TRUE(formatFits(Format::kCsv, {xinc, 0.04, 128}, &err));
    EXPECT_TRUE(formatFits(Format::kUsr, {xinc, 0.04, 128}, &err));
  }
}

TEST(Formats, TheCsvHeaderQuotesWhatRfc4180Asks) {
  const struct {
    const char* expr;
    std::string field;
  } cases[] = {
      {"V(in)", "V(in)"},
      {"V(a,b)", "\"V(a,b)\""},
      {"I \"x\"", "\"I \"\"x\"\"\""},
      {"V(out) ", "\"V(out) \""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csvField(c.expr), c.field) << c.expr;
}

TEST(Formats, TheFileNameChoosesTheFormat) {
  const struct {
    const char* path;
    Format format;
  } cases[] = {
      {"in.pwl", Format::kPwl},      {"C:\\\\sim\\\\IN.PWL", Format::kPwl},
      {"runs/in.csv", Format::kCsv}, {"in.usr", Format::kUsr},
      {"in.txt", Format::kUsr},      {"pwl", Format::kUsr},
      {"out.pwl/in", Format::kUsr},  {".csv", Format::kCsv},
  };
  for (const auto& c : cases) EXPECT_EQ(formatForFile(c.path), c.format) << c.path;
}

TEST(Formats, CsvHoldsSeveralWaveformsSideBySide) {
  Capture capture;
  capture.waves = {wave({0.00025, 0.5, 128}, {128, 130}, "V(in)"),
                   wave({0.00025, 1.0, 0}, {3, 4}, "V(a,b)")};
  capture.waves[1].source.chanName = "CH2";
  std::string out, err;
  Sink sink;
  sink.put = [&out](const std::string& bytes) {
    out += bytes;
    return true;
  };
  ASSERT_TRUE(writeCsv(capture, &sink, &err)) << err;
  EXPECT_EQ(out, "time,V(in),\"V(a,b)\"\r\n0,0,3\r\n0.00025,1,4\r\n");
  // A reference stored at another time base cannot share the time column.
  capture.waves[1].preamble.XINC = 0.0005;
  EXPECT_FALSE(csvFits(capture, false, &err));
  EXPECT_EQ(
      err,
      "the waveforms' time steps differ (CH1 250 \u00B5s, CH2 500 \u00B5s): a CSV file has one "
      "time column; write one file a waveform with -o NAME-{chan}.pwl");
  capture.waves[1].preamble.XINC = 0.00025;
  capture.waves[1].transfer.count = 1;
  EXPECT_TRUE(csvFits(capture, false, &err)) << "the counts are known only once fetched";
  EXPECT_FALSE(csvFits(capture, true, &err));
}

TEST(Formats, TwoBytePointsAreUnsignedAndTheOffsetIsAdded) {
  Preamble p{1e-6, 1.0 / 256, 32768};
  Wave w = wave(p, {0xFFFF, 0x8000, 0x0000});
  EXPECT_EQ(file(Format::kPwl, p, {0xFFFF}), "0\t-128.00390625\r\n") << "one byte: signed";
  std::vector<ScaledPoint> scaled = scalePoints(w, 2);
  ASSERT_EQ(scaled.size(), 3u);
  EXPECT_EQ(scaled[0].y, 127.99609375);
  EXPECT_EQ(scaled[1].y, 0.0);
  EXPECT_EQ(scaled[2].y, -128.0);
  w.preamble.YZERO = 0.5;
  scaled = scalePoints(w, 2);
  EXPECT_EQ(scaled[1].y, 0.5);
  EXPECT_EQ(scaled[2].y, -127.5);
}

}  // namespace
}  // namespace wavlift
