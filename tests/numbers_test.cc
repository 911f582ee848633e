#include "numbers.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(ReadReplyNumber, TakesOneWholeDecimalNumberOnly) {
  using R = ReplyNumber;
  const struct {
    std::string text;
    R result;
    double value;
  } cases[] = {
      {"4.0E-6\r", R::kOk, 4.0e-6},
      {"1.0E-3", R::kOk, 0.001},
      {"1.28E2", R::kOk, 128.0},
      {"1.28E+2", R::kOk, 128.0},
      {"-128", R::kOk, -128.0},
      {"0", R::kOk, 0.0},
      {" \t+7 \r", R::kOk, 7.0},
      {".5", R::kOk, 0.5},
      {"5.", R::kOk, 5.0},
      {"2.5e+2", R::kOk, 250.0},
      // Damaged replies: what is left of a number is no number.
      {"4.0\x05-6", R::kNoNumber, 0},
      {"4.0-6", R::kNoNumber, 0},
      {"4.0E", R::kNoNumber, 0},
      {"4.0E-", R::kNoNumber, 0},
      {"4.0E-6 V", R::kNoNumber, 0},
      {"  -2.5e+2xyz", R::kNoNumber, 0},
      {"4.0E-6\n4.0E-6", R::kNoNumber, 0},
      {std::string("4.0E-6\0", 7), R::kNoNumber, 0},
      {"- 5", R::kNoNumber, 0},
      {"+-5", R::kNoNumber, 0},
      {"1.2.3", R::kNoNumber, 0},
      {"e5", R::kNoNumber, 0},
      {"+.e5", R::kNoNumber, 0},
      {"", R::kNoNumber, 0},
      {"\r", R::kNoNumber, 0},
      {"0x10", R::kNoNumber, 0},  // hexadecimal, infinities and NaNs are not numbers here
      {"inf", R::kNoNumber, 0},
      {"INFINITY", R::kNoNumber, 0},
      {"NAN", R::kNoNumber, 0},
      {":WFMPRE:CH1:XINCR 4.0E-6", R::kNoNumber, 0},
      // Numbers no finite double holds.
      {"1E999", R::kOutOfRange, 0},
      {"-1E999", R::kOutOfRange, 0},
      {"1E-999", R::kOutOfRange, 0},
      {"1" + std::string(400, '0'), R::kOutOfRange, 0},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(readReplyNumber(c.text, &value), c.result) << '"' << c.text << '"';
    EXPECT_EQ(value, c.result == R::kOk ? c.value : -1) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace wavlift
