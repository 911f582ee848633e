#include "usrfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wavlift {
namespace {

std::string file(const Source& s, const Preamble& p, const std::vector<uint16_t>& points) {
  Wave wave;
  wave.source = s;
  wave.preamble = p;
  wave.points = points;
  std::string out;
  Sink sink;
  sink.put = [&out](const std::string& bytes) {
    out += bytes;
    return true;
  };
  EXPECT_TRUE(showData(wave, 1, &sink));
  return out;
}

// The points' range makes no difference to the file: each starts at time 0.
Source range(int, int, const char* expr = "V(in)") { return {"CH1", expr}; }

TEST(ShowData, WritesHeaderAndScaledPairs) {
  EXPECT_EQ(file(range(1, 3), {0.000004, 0.04, 128}, {128, 130, 126}),
            "Version=1\r\n3\r\n1\r\nV(in)\r\n"
            "0.000000E+00\r\n0.000000E+00\r\n"
            "4.000000E-06\r\n8.000000E-02\r\n"
            "8.000000E-06\r\n-8.000000E-02\r\n");
}

TEST(ShowData, ALaterRangeStartsAtTimeZero) {
  EXPECT_EQ(file(range(2500, 2500, "I(R1)"), {1e-3, 1.0, 0}, {7}),
            "Version=1\r\n1\r\n1\r\nI(R1)\r\n0.000000E+00\r\n7.000000E+00\r\n");
}

TEST(ShowData, ValuesKeepExtendedPrecision) {
  // Double precision alone gives 0.000000E+00 for the first point.
  EXPECT_EQ(file(range(1, 2), {1.0, 0.04, 130}, {130, 128}),
            "Version=1\r\n2\r\n1\r\nV(in)\r\n"
            "0.000000E+00\r\n-6.938894E-17\r\n"
            "1.000000E+00\r\n-8.000000E-02\r\n");
}

TEST(ShowData, ZerosNeverCarryASign) {
  // A negative XINC makes the first time -0.0; no preamble makes every value 0.
  EXPECT_EQ(file(range(1, 2), {-1e-6, 0.0, 0.0}, {200, 17}),
            "Version=1\r\n2\r\n1\r\nV(in)\r\n"
            "0.000000E+00\r\n0.000000E+00\r\n"
            "-1.000000E-06\r\n0.000000E+00\r\n");
  EXPECT_EQ(formatE(-0.0), "0.000000E+00");
  EXPECT_EQ(formatE(-1.0), "-1.000000E+00");
}

TEST(ShowData, EntriesWithLineStatusFlagsScaleAsSigned16Bit) {
  // 0x0800 | 1 is 2049; 0x8000 | 1 is -32767.
  EXPECT_EQ(file(range(1, 3), {1.0, 1.0, 0.0}, {200, 0x0801, 0x8001}),
            "Version=1\r\n3\r\n1\r\nV(in)\r\n"
            "0.000000E+00\r\n2.000000E+02\r\n"
            "1.000000E+00\r\n2.049000E+03\r\n"
            "2.000000E+00\r\n-3.276700E+04\r\n");
}

TEST(ShowData, AFullRecordHas5004Lines) {
  std::vector<uint16_t> points(2500, 128);
  const std::string out = file(range(1, 2500), {4e-6, 0.04, 128}, points);
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 5004u);
  EXPECT_NE(out.find("\r\n9.996000E-03\r\n0.000000E+00\r\n"), std::string::npos);
}

// A preamble that scales some point of the record beyond a double is
// refused before the points cross, not written as "inf".
TEST(ScaleFits, EveryTimeAndValueOfTheRecordMustBeADouble) {
  const struct {
    Preamble p;
    int width;
    long long count;
    bool fits;
  } cases[] = {
      {{4e-6, 0.04, 128}, 1, 2500, true},
      {{4e-6, 0.04, 128}, 2, 10000000, true},
      {{4e-6, 1.7976931348623157e308, -1.7976931348623157e308}, 1, 2500, false},
      {{4e-6, 1e305, 0}, 1, 2500, true},   // 255e305 is a double...
      {{4e-6, 1e305, 0}, 2, 2500, false},  // ...65535e305 is none
      {{1e305, 0.04, 128}, 1, 1000, true},
      {{1e305, 0.04, 128}, 1, 10000, false},
      {{4e-6, -1e306, 255, 1.7e308}, 1, 1, false},  // with --yzero's offset
  };
  for (const auto& c : cases) {
    Wave wave;
    wave.source = {"CH1", "V(in)"};
    wave.preamble = c.p;
    std::string err;
    EXPECT_EQ(scaleFits(wave, c.width, c.count, &err), c.fits)
        << c.p.XINC << " " << c.p.YSF << " " << c.p.YOFF << " width " << c.width;
    if (!c.fits) {
      EXPECT_NE(err.find("beyond what a double holds"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace wavlift
