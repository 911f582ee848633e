// Numbers in replies and arguments: compared with readings done another way;
// and the exact decimals made of replies, against their doubles and their
// own slow arithmetic.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decimal.h"
#include "numbers.h"

namespace {

bool blank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The 16-bit reading as long division of the digit string, kept separate
// from the accumulating loop under test.
int16_t referenceInt16(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned long long value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    value = (value * 10 + (s[i] - '0')) % 65536;
  long v = static_cast<long>(value);
  if (negative) v = (65536 - v) % 65536;
  return static_cast<int16_t>(v >= 32768 ? v - 65536 : v);
}

// A reply is a number when, blanks around it aside, it holds nothing but
// the characters of decimal numbers and strtod takes all of it.
bool referenceIsNumber(const std::string& text, double* value, bool* range) {
  size_t b = 0, e = text.size();
  while (b < e && blank(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(text[e - 1]))) --e;
  const std::string t = text.substr(b, e - b);
  if (t.empty() || t.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(t.c_str(), &end);
  *range = errno == ERANGE || !std::isfinite(*value);
  return end == t.c_str() + t.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string line = text.substr(0, text.find('\0'));
  if (wavlift::readInt16(line.c_str()) != referenceInt16(line)) std::abort();

  using wavlift::ReplyNumber;
  double v = 0, ref = 0;
  bool range = false;
  const ReplyNumber got = wavlift::readReplyNumber(text, &v);
  const bool number = referenceIsNumber(text, &ref, &range);
  if ((got == ReplyNumber::kNoNumber) == number) std::abort();
  if (number && (got == ReplyNumber::kOutOfRange) != range) std::abort();
  if (got == ReplyNumber::kOk && (!std::isfinite(v) || !(v == ref))) std::abort();
  // Anything after the number but blanks makes it no number at all.
  if (wavlift::readReplyNumber(text + "x", &v) != ReplyNumber::kNoNumber) std::abort();
  if (wavlift::readReplyNumber(" " + text + "\r", &v) != got) std::abort();

  // What is no number is no decimal; a number is one, and its fifteen
  // digits read back to its double, and again to themselves.
  using wavlift::Decimal;
  Decimal d;
  const bool parsed = Decimal::parse(text, &d);
  if (got == ReplyNumber::kNoNumber && parsed) std::abort();
  if (got == ReplyNumber::kOk) {
    if (!parsed) std::abort();
    const std::string written = d.format();
    const double back = std::strtod(written.c_str(), nullptr);
    if (std::isnormal(v) && !(std::fabs(back - v) <= 1e-14 * std::fabs(v))) std::abort();
    if (v == 0 && written != "0") std::abort();
    Decimal again;
    if (!Decimal::parse(written, &again) || again.format() != written) std::abort();
  }
  // Two numbers as a line's slope and intercept: the 128-bit way gives what
  // the Decimals give.
  const size_t semi = text.find(';');
  Decimal slope, intercept;
  if (semi != std::string::npos && Decimal::parse(text.substr(0, semi), &slope) &&
      Decimal::parse(text.substr(semi + 1), &intercept)) {
    const wavlift::DecimalLine line(slope, intercept);
    for (long long k : {0LL, 1LL, -1LL, 7LL, 255LL, -32768LL, 65535LL, 9999999LL}) {
      std::string out;
      line.append(k, &out);
      if (out != (slope * Decimal(k) + intercept).format()) std::abort();
    }
  }
  return 0;
}
