#include "usrfile.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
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
  Made made;
  EXPECT_TRUE(showData(wave, 1, wave.points.size(), &made, &sink));
  EXPECT_TRUE(sink.spill(true));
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

// printf's "%E", which formatE must match byte for byte; a zero is written
// without its sign, as the files have always had it.
std::string libraryE(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%E", value == 0.0 ? 0.0 : value);
  return text;
}

// What formatE must write for any double: printf's "%E" as glibc writes it.
// MinGW-w64's printf drops a NaN's sign, which the C standard leaves to the
// library; formatE keeps it, as glibc does, on every platform.
std::string printfE(double value) {
#ifdef _WIN32
  if (std::isnan(value)) return std::signbit(value) ? "-NAN" : "NAN";
#endif
  return libraryE(value);
}

double fromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

TEST(FormatE, WritesTheHardCasesAsPrintfDoes) {
  const double kMin = std::numeric_limits<double>::denorm_min();
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.000000E+00"},
      {0.1, "1.000000E-01"},
      {1e-5, "1.000000E-05"},
      {1e22, "1.000000E+22"},
      {1e23, "1.000000E+23"},  // the double is 9.999999999999999e22
      {4e-6, "4.000000E-06"},
      {9.996e-3, "9.996000E-03"},
      {-6.938893903907228e-17, "-6.938894E-17"},
      {-1.5e-7, "-1.500000E-07"},
      // Just below and above the carry into the exponent.
      {9.9999995e-5, "9.999999E-05"},  // the double lies below the half
      {9.9999996e-5, "1.000000E-04"},
      {0.99999995, "9.999999E-01"},
      {9.9999995, "9.999999E+00"},
      {9.9999996e-11, "1.000000E-10"},
      {9.9999996e99, "1.000000E+100"},  // into a third exponent digit
      {9.9999996e-101, "1.000000E-100"},
      {1e-100, "1.000000E-100"},
      // Exact halves, to the even neighbour.
      {100000.25, "1.000002E+05"},
      {100000.75, "1.000008E+05"},
      {1234567.5, "1.234568E+06"},
      {1234568.5, "1.234568E+06"},
      {std::nextafter(1234568.5, 0.0), "1.234568E+06"},  // just below and above a half
      {std::nextafter(1234568.5, kInf), "1.234569E+06"},
      {std::nextafter(100000.25, kInf), "1.000003E+05"},
      {12345665, "1.234566E+07"},
      {12345675, "1.234568E+07"},
      {9999999.5, "1.000000E+07"},
      {99999995, "1.000000E+08"},
      {std::ldexp(1.0, -11), "4.882812E-04"},  // 4.8828125E-04
      {std::ldexp(3.0, -10), "2.929688E-03"},  // 2.9296875E-03
      // The ends of the doubles.
      {DBL_MAX, "1.797693E+308"},
      {-DBL_MAX, "-1.797693E+308"},
      {DBL_MIN, "2.225074E-308"},
      {std::nextafter(DBL_MIN, 0.0), "2.225074E-308"},  // the largest denormal
      {kMin, "4.940656E-324"},
      {-kMin, "-4.940656E-324"},
      {2 * kMin, "9.881313E-324"},
      // Zero without a sign, the rest as printf writes them.
      {0.0, "0.000000E+00"},
      {-0.0, "0.000000E+00"},
      {kInf, "INF"},
      {-kInf, "-INF"},
      {fromBits(0x7FF8000000000000u), "NAN"},
      {fromBits(0xFFF8000000000000u), "-NAN"},
      {fromBits(0x7FF0000000000001u), "NAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatE(c.value), c.text) << c.text;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(libraryE(c.value), c.text);
    }
    char text[kFormatESize + 1];
    std::memset(text, '#', sizeof text);
    const char* end = formatE(c.value, text);
    EXPECT_EQ(std::string(text, static_cast<size_t>(end - text)), c.text);
    EXPECT_EQ(text[kFormatESize], '#') << c.text << " wrote past its room";
  }
}

// Exactly representable halves at the seventh digit, from the exponent -4
// (2^-11, the least) to 18, eight of each: ties go to the even neighbour,
// and 9999999 and a half carries into the exponent.
TEST(FormatE, ExactHalvesRoundToTheEvenNeighbour) {
  int halves = 0;
  for (int e = -4; e <= 18; ++e) {
    // A half is (2d + 1) x 10^(e - 7) x 5 = (2d + 1) x 5^(e - 6) x 2^(e - 7)
    // for seven digits d: below e = 6, 5^(6 - e) must divide 2d + 1, and
    // the odd c = (2d + 1) / 5^(6 - e) makes it c x 2^(e - 7).
    const long long five = std::llround(std::pow(5.0, std::abs(e - 6)));
    const long long scale = e < 6 ? five : 1;
    long long low = (2000001 + scale - 1) / scale, high = 19999999 / scale;
    low |= 1;
    if (high % 2 == 0) --high;
    for (int i = 0; i < 8; ++i) {
      const long long c = low + 2 * ((high - low) / 2 * i / 7);
      const long long odd = c * scale;  // 2d + 1
      const double v = std::ldexp(static_cast<double>(e < 6 ? c : c * five), e - 7);
      const long long d = odd / 2;
      long long digits = d % 2 ? d + 1 : d;
      int exponent = e;
      if (digits == 10000000) digits = 1000000, ++exponent;
      char want[40];
      std::snprintf(want, sizeof want, "%lld.%06lldE%c%02d", digits / 1000000, digits % 1000000,
                    exponent < 0 ? '-' : '+', std::abs(exponent));
      EXPECT_EQ(formatE(v), want) << "2d + 1 = " << odd << ", exponent " << e;
      EXPECT_EQ(formatE(-v), std::string("-") + want);
      ++halves;
    }
  }
  EXPECT_EQ(halves, 23 * 8);
}

// Each power of ten and of two, each number just below and above half a
// unit of the seventh digit and above the carry into the exponent, at
// every exponent, and the doubles next to each.
TEST(FormatE, MatchesPrintfAtEveryExponentsBoundaries) {
  std::vector<double> values;
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  for (int e = -324; e <= 308; ++e) {
    for (const char* digits : {"1", "1.0000005", "1.2345675", "4.9999995", "5.0000005", "1.0000015",
                               "9.9999995", "9.9999985", "9.9999994999"}) {
      const std::string text = std::string(digits) + "e" + std::to_string(e);
      values.push_back(std::strtod(text.c_str(), nullptr));
    }
  }
  size_t wrong = 0;
  for (double v : values)
    for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)})
      for (double x : {w, -w}) {
        if (formatE(x) == printfE(x)) continue;
        if (++wrong <= 10)
          ADD_FAILURE() << std::hexfloat << x << ": " << formatE(x) << ", not " << printfE(x);
      }
  EXPECT_EQ(wrong, 0u) << "of " << 6 * values.size();
}

// A million doubles of any bits (denormals, infinities and NaNs among them)
// and a million in the range of a capture's times and values.
TEST(FormatE, MatchesPrintfOnRandomDoubles) {
  std::mt19937_64 random(20240611);
  // 1e-21 to 1e33: the binary exponents 2^-70 to 2^110.
  std::uniform_int_distribution<int> binary(1023 - 70, 1023 + 110);
  size_t wrong = 0;
  for (int i = 0; i < 2000000; ++i) {
    uint64_t bits = random();
    if (i % 2) bits = (bits & 0x800FFFFFFFFFFFFFu) | static_cast<uint64_t>(binary(random)) << 52;
    const double v = fromBits(bits);
    if (formatE(v) == printfE(v)) continue;
    if (++wrong <= 10)
      ADD_FAILURE() << std::hexfloat << v << ": " << formatE(v) << ", not " << printfE(v);
  }
  EXPECT_EQ(wrong, 0u);
}

// The file as the writer made it before formatE was its own: each number
// through printf's "%E".
std::string libraryFile(const Wave& wave, int width) {
  std::string out = "Version=1\r\n" + std::to_string(wave.points.size()) + "\r\n1\r\n" +
                    wave.source.wfmExpr + "\r\n";
  const Scale scale(wave.preamble, width);
  for (size_t j = 0; j < wave.points.size(); ++j) {
    const ScaledPoint p = scale.at(j, wave.points[j]);
    out += libraryE(p.t) + "\r\n" + libraryE(p.y) + "\r\n";
  }
  return out;
}

// All 65536 entries a record holds, as one byte a point (taken as signed
// 16-bit words) and as two, through a few preambles: the instruments' own,
// --yzero's offset, a negative time step, and numbers far beyond a
// capture's.
TEST(ShowData, EveryPointAFileCanHoldIsWrittenAsPrintfWroteIt) {
  const Preamble preambles[] = {
      {4e-6, 0.04, 128},
      {4e-7, 1.5625e-4, 32768, -0.3},
      {2.5e-9, 7.8125e-3, 127.5},
      {1.0, 0.04, 130},
      {-1e-6, 0.1, 0},
      {1e-30, 3.3e-25, 1, 1e-21},
      {1e30, 1e290, -5},
      {5e-324, 2.5e-310, 7},
  };
  Wave wave;
  wave.source = {"CH1", "V(in)"};
  for (size_t j = 0; j < 65536; ++j) wave.points.push_back(static_cast<uint16_t>(j));
  for (const Preamble& p : preambles)
    for (int width : {1, 2}) {
      wave.preamble = p;
      std::string out;
      Sink sink;
      sink.put = [&out](const std::string& bytes) {
        out += bytes;
        return true;
      };
      Made made;
      ASSERT_TRUE(showData(wave, width, wave.points.size(), &made, &sink));
      ASSERT_TRUE(sink.spill(true));
      EXPECT_TRUE(out == libraryFile(wave, width)) << "XINCR " << p.XINC << ", YMULT " << p.YSF
                                                   << ", YOFF " << p.YOFF << ", width " << width;
    }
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
