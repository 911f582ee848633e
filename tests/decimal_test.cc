// Exact decimals: what the instrument's replies read as, the sums and
// products made of them, and how they are written.
#include "decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "numbers.h"

namespace wavlift {
namespace {

// A text that does not parse fails the test but still returns, since a function with a result
// cannot use ASSERT_TRUE. The caller then goes on with whatever parse() left in d.
Decimal dec(const std::string& text) {
  Decimal d;
  EXPECT_TRUE(Decimal::parse(text, &d)) << text;
  return d;
}

std::string line(const DecimalLine& l, long long k) {
  std::string out;
  l.append(k, &out);
  return out;
}

TEST(Decimal, ARepliesDigitsAreWrittenExactlyOrRoundedToFifteen) {
  const struct {
    const char* reply;
    const char* written;
  } cases[] = {
      {"4.0E-6", "4e-06"},
      {"127.5", "127.5"},
      {"4.0E-2", "0.04"},
      {" -128\r", "-128"},
      {"+1.5e3", "1500"},
      {"100", "100"},
      {"1E5", "100000"},
      {"1E15", "1e+15"},
      {"0.0005", "0.0005"},
      {"0.00005", "5e-05"},
      {"-0.0006", "-0.0006"},
      {"2.0E-5", "2e-05"},
      {"0.00025", "0.00025"},
      {"2.", "2"},
      {".5", "0.5"},
      {"1E-300", "1e-300"},
      // Zero, however written, has no sign and no exponent.
      {"-0.0", "0"},
      {"0E+99999999999999999999999", "0"},
      {"-000.000E-5", "0"},
      // Digits of any number, leading and trailing zeros aside.
      {"0.000000000000000000000001", "1e-24"},
      {"000000000000000000000000000000000000012.5000000000000000000000000000000", "12.5"},
      {"1234567890123456789012345678901234567890", "1.23456789012346e+39"},
      {"123456789012345", "123456789012345"},
      {"1234567890123456", "1.23456789012346e+15"},
      {"999999999999999.5", "1e+15"},
      // Half to even: an exact half keeps the even neighbour; anything
      // past the half goes up.
      {"1.000000000000005", "1"},
      {"1.000000000000015", "1.00000000000002"},
      {"1.0000000000000050000000000000000001", "1.00000000000001"},
      {"1.000000000000004999999999999", "1"},
      {"1.00000000000000500000000000000000000000000000000000001", "1.00000000000001"},
      {"-1.00000000000001500000000000000000000000000000000000000", "-1.00000000000002"},
      {"9.999999999999995", "10"},
      {"-9.9999999999999951", "-10"},
      {"0.99999999999999949", "0.999999999999999"},
  };
  // Comparing text rather than values checks the digits, the rounding and the choice of form at
  // once: "4.0E-2" has to come out as "0.04", without the trailing zero and without an exponent.
  for (const auto& c : cases) EXPECT_EQ(dec(c.reply).format(), c.written) << c.reply;
}

TEST(Decimal, WhatReadsAsNoNumberIsNoDecimal) {
  // The last three are well formed and refused for their size alone. In the very last the exponent
  // as written is -99999, but the zeros after the point carry the real power below -100000. A zero
  // is exempt: "0E-99999" below is read.
  for (const char* text :
       {"", " ", "4.0E", "4.0-6", "4.0\x05-6", "1E+", ".", "+", "-.E1", "0x10", "1.5.2", "1e5x",
        "1 2", "inf", "nan", "1E200000", "1E-200000", "0.000000000000000000001E-99999"}) {
    Decimal d;
    EXPECT_FALSE(Decimal::parse(text, &d)) << text;
  }
  // The same text readReplyNumber takes: whatever it reads, parse reads too.
  for (const char* text : {"4.0E-6", "-1.5", "7", "1E308", "0E-99999", "  2.0E-7 \n"}) {
    double v = 0;
    // The ASSERT comes first so that a text readReplyNumber() refuses shows up as a wrong case
    // here, not as a fault of parse().
    ASSERT_EQ(readReplyNumber(text, &v), ReplyNumber::kOk) << text;
    Decimal d;
    EXPECT_TRUE(Decimal::parse(text, &d)) << text;
  }
}

TEST(Decimal, SumsAndProductsAreExact) {
  const struct {
    const char *a, op, *b, *result;
  } cases[] = {
      {"130", '-', "127.5", "2.5"},
      {"0.1", '+', "0.2", "0.3"},
      {"127.5", '-', "127.5", "0"},
      {"-127.5", '+', "127.5", "0"},
      {"1", '-', "1.5", "-0.5"},
      {"999999999", '+', "1", "1000000000"},
      {"1000000000", '-', "1", "999999999"},
      {"1000000000000000000", '-', "0.000000001", "1e+18"},  // rounded: the exact sum is below
      {"2.5", '*', "4.0E-2", "0.1"},
      {"-127.5", '*', "4.0E-2", "-5.1"},
      {"-3", '*', "-2.0E-1", "0.6"},
      {"0", '*', "-4.0E-2", "0"},
      {"1E-300", '*', "1E-300", "1e-600"},
      {"1E-300", '-', "1E-301", "9e-301"},
      {"123456789012345678901234567890", '*', "-987654321098765432109876543210",
       "-1.21932631137022e+59"},
      {"0.000000000000000000000001", '*', "1234567890123456789012345678901234567890",
       "1.23456789012346e+15"},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a), b = dec(c.b);
    // The operation is exact and only format() rounds, to fifteen digits. So 1000000000000000000 -
    // 0.000000001 is written 1e+18 although the result is a little less.
    const Decimal r = c.op == '+' ? a + b : c.op == '-' ? a - b : a * b;
    EXPECT_EQ(r.format(), c.result) << c.a << " " << c.op << " " << c.b;
  }
  // Comparing the decimals themselves sees the digits that format() rounds away.
  EXPECT_EQ(dec("1000000000000000000") - dec("0.000000001"), dec("999999999999999999.999999999"));
  // Equal values are equal however they were scaled: 40e-7 and 4E-6 are the same number, and -0 is
  // the default Decimal.
  EXPECT_EQ(dec("4.0E-6"), dec("0.000004"));
  EXPECT_EQ(dec("40e-7"), dec("4E-6"));
  EXPECT_EQ(dec("-0"), Decimal());
  EXPECT_NE(dec("4.0E-6"), dec("-4.0E-6"));
  EXPECT_NE(dec("4.0E-6"), dec("4.00000000000000000001E-6"));
  // The smallest long long, written as a subtraction because 9223372036854775808 does not fit the
  // type. Its magnitude does not fit either, so the constructor cannot simply negate it.
  EXPECT_EQ(Decimal(-9223372036854775807LL - 1).format(), "-9.22337203685478e+18");
}

// The plain or exponent form, as printf's "%.15g" chooses it: for every
// number of up to fifteen digits, tiny and huge, the same text.
TEST(Decimal, TheFormIsTheOnePrintfsGChooses) {
  // A fixed seed, so that a failure comes back on the next run.
  std::mt19937_64 random(20240517);
  std::uniform_int_distribution<int> digits(1, 15), power(-330, 310);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    // From 1 to 10^15, so the first digit is never zero. Cutting the text to at most 15 digits
    // also shortens the one 16-digit value. For example, 123456 cut to three digits with the power
    // -5 becomes 123E-5, written 0.00123.
    std::string text = std::to_string(random() % 1000000000000000ULL + 1);
    const size_t keep = static_cast<size_t>(digits(random));
    if (text.size() > keep) text.resize(keep);
    text += "E" + std::to_string(power(random));
    if (random() % 2) text = "-" + text;
    const double v = std::strtod(text.c_str(), nullptr);
    // Powers near the ends overflow to infinity or fall below the normal range, where a double no
    // longer holds fifteen digits and printf would show other ones. Within the normal range a
    // number of up to fifteen digits survives the trip through a double.
    if (!std::isnormal(v)) continue;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.15g", v);
    ++compared;
    ASSERT_EQ(dec(text).format(), expected) << text;
  }
  // Guards against the skip above quietly leaving little to compare.
  EXPECT_GT(compared, 19000);
}

TEST(Decimal, ALineGivesWhatItsDecimalsGiveOnBothPaths) {
  const struct {
    const char *slope, *intercept;
    bool fast;
  } cases[] = {
      {"2.0E-7", "0", true},
      {"4.0E-2", "-5.1", true},  // (point - 127.5) x 0.04
      {"1.5625E-5", "-0.5", true},
      {"-4.0E-2", "1E-3", true},
      {"0", "0", true},
      {"0", "2.5", true},
      {"1E-30", "1E10", false},  // aligned, the intercept has 40 digits
      {"1234567890123456789012345678901234567890", "0.5", false},
      {"1.0000000000000000000000000000001", "-1", false},
  };
  // Small values, the ends of the 8-bit and 16-bit ranges, and factors at, just past and far past
  // kFastFactor, where the result must not change.
  const long long ks[] = {0,
                          1,
                          -1,
                          2,
                          127,
                          128,
                          255,
                          -32768,
                          32767,
                          65535,
                          2500,
                          100,
                          9999999,
                          10000000,
                          DecimalLine::kFastFactor,
                          -DecimalLine::kFastFactor,
                          DecimalLine::kFastFactor + 1,
                          4000000000000000000LL};
  // The expected text comes from the Decimal operators, tested above, so the line is held to them
  // for every factor. With slope 4.0E-2, intercept -5.1 and k = 255 both sides give 10.2 - 5.1 =
  // 5.1.
  for (const auto& c : cases) {
    const Decimal slope = dec(c.slope), intercept = dec(c.intercept);
    const DecimalLine l(slope, intercept);
    EXPECT_EQ(l.fast(), c.fast) << c.slope << " " << c.intercept;
    for (const long long k : ks)
      EXPECT_EQ(line(l, k), (slope * Decimal(k) + intercept).format())
          << c.slope << " x " << k << " + " << c.intercept;
  }
  // Appended, not assigned.
  std::string out = "t=";
  // 100 x 2.0E-7 is 2e-05, and the "t=" already in the string has to stay in front of it.
  DecimalLine(dec("2.0E-7"), Decimal()).append(100, &out);
  EXPECT_EQ(out, "t=2e-05");
}

}  // namespace
}  // namespace wavlift
