#include "numbers.h"

#include <gtest/gtest.h>

namespace wavlift {
namespace {

TEST(ReadInt16, ReadsAsA16BitAtol) {
  const struct {
    const char* text;
    int16_t value;
  } cases[] = {
      {"1", 1},
      {"  \t\n12", 12},
      {"12abc", 12},
      {"+7", 7},
      {"-5", -5},
      {"- 5", 0},  // nothing is skipped between the sign and the digits
      {"abc", 0},
      {"", 0},
      {"\x85"
       "5",
       0},  // bytes from 0x80 up are not blanks
      {"65537", 1},
      {"65538", 2},
      {"32768", -32768},
      {"99999999999", -6145},  // all digits count, modulo 2^16
      {"-65536", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(readInt16(c.text), c.value) << '"' << c.text << '"';
}

TEST(ReadDouble, ReadsPlainDecimalsOnly) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"4.0E-6\r", 4.0e-6},
      {"1.0E-3", 0.001},
      {"  -2.5e+2xyz", -250.0},
      {"1.28E+2", 128.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"7e", 7.0},  // an exponent without digits is not part of the number
      {"7e+", 7.0},
      {"e5", 0.0},
      {"+.e5", 0.0},
      {"", 0.0},
      {"0x10", 0.0},  // hexadecimal, infinities and NaNs are not numbers here
      {"inf", 0.0},
      {"INFINITY", 0.0},
      {"nan", 0.0},
      {"NAN", 0.0},
      {":WFMPRE:CH1:XINCR 4.0E-6", 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(readDouble(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace wavlift
