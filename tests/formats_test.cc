// The PWL and CSV files: the instrument's exact values, in the layouts the
// simulators and CSV readers take.
#include "formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "decimal.h"
#include "numbers.h"
#include "usrfile.h"

namespace wavlift {
namespace {

// A preamble as the instrument's replies give it: each value as the double
// and the decimal it reads as. Without yzero, YZERO is zero.
Preamble preamble(const char* xincr, const char* ymult, const char* yoff, const char* yzero = "0") {
  Preamble p;
  const struct {
    const char* text;
    double* value;
    Decimal* exact;
  } parts[] = {{xincr, &p.XINC, &p.exact.XINC},
               {ymult, &p.YSF, &p.exact.YSF},
               {yoff, &p.YOFF, &p.exact.YOFF},
               {yzero, &p.YZERO, &p.exact.YZERO}};
  for (const auto& part : parts) {
    EXPECT_EQ(readReplyNumber(part.text, part.value), ReplyNumber::kOk) << part.text;
    EXPECT_TRUE(Decimal::parse(part.text, part.exact)) << part.text;
  }
  return p;
}

Wave wave(const Preamble& p, const std::vector<uint16_t>& points, const char* expr = "V(in)") {
  Wave w;
  w.source = {"CH1", expr};
  w.preamble = p;
  w.points = points;
  return w;
}

// A file made in one go, and checked to be the same when made as its points
// come: a third, then a point more, then the rest.
std::string file(Format format, const Preamble& p, const std::vector<uint16_t>& points,
                 int width = 1) {
  std::string out, err;
  Sink sink;
  sink.put = [&out](const std::string& bytes) {
    out += bytes;
    return true;
  };
  Made made;
  EXPECT_TRUE(writeFile(format, wave(p, points), width, points.size(), &made, &sink, &err)) << err;
  EXPECT_TRUE(sink.spill(true));
  std::string pieces;
  Sink comes;
  comes.put = [&pieces](const std::string& bytes) {
    pieces += bytes;
    return true;
  };
  Made so;
  Wave growing = wave(p, {});
  for (const size_t upTo : {points.size() / 3, points.size() / 3 + 1, points.size()}) {
    growing.points.assign(points.begin(),
                          points.begin() + static_cast<long>(std::min(upTo, points.size())));
    writeFile(format, growing, width, points.size(), &so, &comes, &err);
  }
  EXPECT_TRUE(comes.spill(true));
  EXPECT_EQ(pieces, out) << "made as the points come";
  return out;
}

// The shortest text of the double nearest to whole / 10^places: for a
// number of up to fifteen digits, the number's own digits.
std::string exactly(long long whole, int places) {
  char text[32];
  const double v = static_cast<double>(whole) / std::pow(10.0, places);
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

TEST(Formats, PwlAndCsvLayOutThePoints) {
  // Each number plain from 0.0001 up to below 10^15, else with an exponent.
  const Preamble p = preamble("2.5E-5", "5.0E-1", "128");
  EXPECT_EQ(file(Format::kPwl, p, {128, 130, 127, 126, 125}),
            "0\t0\r\n2.5e-05\t1\r\n5e-05\t-0.5\r\n7.5e-05\t-1\r\n0.0001\t-1.5\r\n");
  EXPECT_EQ(file(Format::kCsv, p, {128, 130, 127}),
            "time,V(in)\r\n0,0\r\n2.5e-05,1\r\n5e-05,-0.5\r\n");
}

TEST(Formats, TimesAndValuesAreTheInstrumentsDecimalsNotTheDoubles) {
  // Each preamble as integers too: XINCR = x / 10^xPlaces, and the value
  // ((10 point - yoff10) m + z) / 10^yPlaces, for YOFF = yoff10 / 10 and
  // YMULT, YZERO = m, z / 10^yPlaces.
  const struct {
    const char *xincr, *ymult, *yoff, *yzero;
    int width;
    long long x;
    int xPlaces;
    long long yoff10, m, z;
    int yPlaces;
  } cases[] = {
      {"2.0E-7", "4.0E-2", "127.5", "0", 1, 2, 7, 1275, 4, 0, 3},
      // The .USR file's -6.938894E-17 at the zero level is 0 here.
      {"4.0E-6", "4.0E-2", "130", "0", 1, 4, 6, 1300, 4, 0, 3},
      {"1.0E-3", "-8.0E-3", "0", "-1.55E-2", 1, 1, 3, 0, -8, -155, 4},
      {"5.0E-4", "2.0E-2", "127", "1.2E0", 1, 5, 4, 1270, 2, 1200, 3},
      {"1.0E-6", "1.5625E-5", "32768", "5.0E-1", 2, 1, 6, 327680, 15625, 5000000000, 10},
  };
  for (const auto& c : cases) {
    const Preamble p = preamble(c.xincr, c.ymult, c.yoff, c.yzero);
    std::vector<uint16_t> points;
    for (int j = 0; j < 2500; ++j)
      points.push_back(static_cast<uint16_t>(c.width == 2 ? j * 27 % 65536 : j % 256));
    if (c.width == 2) points.back() = 0xFFFF;
    for (const Format format : {Format::kPwl, Format::kCsv}) {
      std::istringstream in(file(format, p, points, c.width));
      std::string line;
      if (format == Format::kCsv) std::getline(in, line);
      const char separator = format == Format::kCsv ? ',' : '\t';
      size_t j = 0;
      for (; std::getline(in, line); ++j) {
        ASSERT_LT(j, points.size());
        const long long point = c.width == 2 ? points[j] : static_cast<int16_t>(points[j]);
        const std::string expected = exactly(static_cast<long long>(j) * c.x, c.xPlaces) +
                                     separator +
                                     exactly((10 * point - c.yoff10) * c.m + c.z, c.yPlaces) + "\r";
        ASSERT_EQ(line, expected) << c.xincr << " " << c.ymult << " " << c.yoff << " " << c.yzero
                                  << ", point " << j;
      }
      EXPECT_EQ(j, points.size());
    }
  }
  // The time the .USR file prints as 2.000000E-05.
  const Preamble p = preamble("2.0E-7", "4.0E-2", "127.5");
  const std::string pwl = file(Format::kPwl, p, std::vector<uint16_t>(2500, 128));
  EXPECT_EQ(pwl.find("1.9999999999999998e-05"), std::string::npos);
  EXPECT_NE(pwl.find("\r\n2e-05\t0.02\r\n"), std::string::npos);
}

TEST(Formats, LongDecimalsAreExactUntilRoundedToFifteenDigits) {
  const struct {
    const char *ymult, *yoff, *yzero;
    uint16_t point;
    const char* value;
  } cases[] = {
      // 0.3703703670370370367: 19 digits.
      {"0.1234567890123456789", "0", "0", 3, "0.370370367037037"},
      // Half a step off a long YOFF: 0.0199999...996 exactly.
      {"4.0E-2", "127.500000000000000000000000000000000001", "0", 128, "0.02"},
      {"4.0E-2", "127.500000000000000000000000000000000001", "0", 127, "-0.02"},
      // 2 x 10^-21 above zero, not 0.
      {"4.0E-2", "127.9999999999999999999500", "0", 128, "2e-21"},
      // A sum whose halves cancel to the last digit.
      {"1", "0", "-0.999999999999999999999999999999", 1, "1e-30"},
      {"1.0E-30", "0", "1.0E+10", 7, "10000000000"},
      {"1.0E-5", "0", "1.0E+10", 7, "10000000000.0001"},
      {"-1.0E+200", "0", "1.0E-200", 1, "-1e+200"},
  };
  for (const auto& c : cases) {
    const Preamble p = preamble("4.0E-6", c.ymult, c.yoff, c.yzero);
    EXPECT_EQ(file(Format::kPwl, p, {c.point}), std::string("0\t") + c.value + "\r\n")
        << c.ymult << " " << c.yoff << " " << c.yzero;
  }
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
  EXPECT_EQ(shortest(-0.0), "0");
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
  capture.waves = {wave(preamble("2.5E-4", "0.5", "128"), {128, 130}, "V(in)"),
                   wave(preamble("2.5E-4", "1.0", "0"), {3, 4}, "V(a,b)")};
  capture.waves[1].source.chanName = "CH2";
  std::string out, err;
  Sink sink;
  sink.put = [&out](const std::string& bytes) {
    out += bytes;
    return true;
  };
  Made made;
  ASSERT_TRUE(writeCsv(capture, 2, true, &made, &sink, &err)) << err;
  ASSERT_TRUE(sink.spill(true));
  EXPECT_EQ(out, "time,V(in),\"V(a,b)\"\r\n0,0,3\r\n0.00025,1,4\r\n");
  // A reference stored at another time base cannot share the time column.
  capture.waves[1].preamble.XINC = 0.0005;
  EXPECT_FALSE(csvFits(capture, false, &err));
  EXPECT_EQ(
      err,
      "the waveforms' time steps differ (CH1 250 \u00B5s, CH2 500 \u00B5s): a CSV file has one "
      "time column; write one file a waveform with -o NAME-{chan}.pwl");
  // Two replies the same double holds, but not the same time step.
  capture.waves[1].preamble = preamble("2.50000000000000000001E-4", "1.0", "0");
  ASSERT_EQ(capture.waves[1].preamble.XINC, capture.waves[0].preamble.XINC);
  EXPECT_FALSE(csvFits(capture, false, &err));
  EXPECT_EQ(err,
            "the waveforms' time steps differ (CH1 and CH2, past the digits a double holds): a "
            "CSV file has one time column; write one file a waveform with -o NAME-{chan}.pwl");
  capture.waves[1].preamble = preamble("0.000250", "1.0", "0");
  EXPECT_TRUE(csvFits(capture, false, &err)) << err;
  capture.waves[1].points.resize(1);
  EXPECT_TRUE(csvFits(capture, false, &err)) << "the counts are known only once fetched";
  EXPECT_FALSE(csvFits(capture, true, &err));
}

TEST(Formats, TwoBytePointsAreUnsignedAndTheOffsetIsAdded) {
  Preamble p = preamble("1E-6", "3.90625E-3", "32768");
  Wave w = wave(p, {0xFFFF, 0x8000, 0x0000});
  EXPECT_EQ(file(Format::kPwl, p, {0xFFFF}), "0\t-128.00390625\r\n") << "one byte: signed";
  EXPECT_EQ(file(Format::kPwl, p, {0xFFFF, 0x8000, 0x0000}, 2),
            "0\t127.99609375\r\n1e-06\t0\r\n2e-06\t-128\r\n");
  EXPECT_EQ(file(Format::kPwl, preamble("1E-6", "3.90625E-3", "32768", "0.5"),
                 {0xFFFF, 0x8000, 0x0000}, 2),
            "0\t128.49609375\r\n1e-06\t0.5\r\n2e-06\t-127.5\r\n");
  const Scale scaled(w.preamble, 2);
  EXPECT_EQ(scaled.at(0, w.points[0]).y, 127.99609375);
  EXPECT_EQ(scaled.at(1, w.points[1]).y, 0.0);
  EXPECT_EQ(scaled.at(2, w.points[2]).y, -128.0);
  w.preamble.YZERO = 0.5;
  const Scale offset(w.preamble, 2);
  EXPECT_EQ(offset.at(1, w.points[1]).y, 0.5);
  EXPECT_EQ(offset.at(2, w.points[2]).y, -127.5);
}

}  // namespace
}  // namespace wavlift
