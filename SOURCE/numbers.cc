/*
 * Reads numbers in two ways that share the blank and digit tests: one wraps modulo 2^16 and stops
 * quietly at the first non-digit, the other takes a whole decimal number or nothing. On the strict
 * path scanReplyNumber checks the grammar first, so strtod gets only text that passed. The parts
 * it hands out are views into the caller's text, which must outlive them.
 */
#include "numbers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace wavlift {
namespace {

bool isBlank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

int16_t readInt16(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint16_t value = 0;
  // 65537 wraps to 1 here, and 40000 comes back as -25536.
  for (; isDigit(*p); ++p) value = static_cast<uint16_t>(value * 10u + (*p - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

std::string_view trimBlanks(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

bool scanReplyNumber(std::string_view text, ReplyDigits* out) {
  const std::string_view number = trimBlanks(text);
  size_t p = 0;
  auto at = [&number](size_t i) -> unsigned char {
    // Zero past the end matches no digit, sign or point, so every scan stops there.
    return i < number.size() ? static_cast<unsigned char>(number[i]) : 0;
  };
  auto digitsFrom = [&](size_t from) {
    while (isDigit(at(p))) ++p;
    return number.substr(from, p - from);
  };
  ReplyDigits d;
  d.number = number;
  if (at(p) == '+' || at(p) == '-') d.negative = at(p++) == '-';
  d.whole = digitsFrom(p);
  if (at(p) == '.') d.fraction = digitsFrom(++p);
  // Digits on one side are enough: "5." and ".5" pass, "." does not.
  if (d.whole.empty() && d.fraction.empty()) return false;
  if (at(p) == 'e' || at(p) == 'E') {
    ++p;
    bool down = false;
    if (at(p) == '+' || at(p) == '-') down = at(p++) == '-';
    if (!isDigit(at(p))) return false;
    // The bound holds at each step, while the remaining digits are still consumed.
    for (; isDigit(at(p)); ++p)
      d.exponent = std::min(d.exponent * 10 + (at(p) - '0'), kExponentBound);
    if (down) d.exponent = -d.exponent;
  }
  if (p != number.size()) return false;
  *out = d;
  return true;
}

ReplyNumber readReplyNumber(std::string_view text, double* value) {
  ReplyDigits digits;
  if (!scanReplyNumber(text, &digits)) return ReplyNumber::kNoNumber;
  // A plain decimal number, which strtod converts with correct rounding (the
  // "C" locale is never changed here); ERANGE marks one that overflows or
  // falls below the normal doubles.
  const std::string copy(digits.number);
  // strtod leaves errno alone on success, so an earlier ERANGE would be taken for this number's.
  errno = 0;
  const double v = std::strtod(copy.c_str(), nullptr);
  if (errno == ERANGE || !std::isfinite(v)) return ReplyNumber::kOutOfRange;
  *value = v;
  return ReplyNumber::kOk;
}

}  // namespace wavlift
