#include "numbers.h"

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
  for (; isDigit(*p); ++p) value = static_cast<uint16_t>(value * 10u + (*p - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

ReplyNumber readReplyNumber(std::string_view text, double* value) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  const std::string_view number = text.substr(begin, end - begin);
  size_t p = 0;
  auto at = [&number](size_t i) -> unsigned char {
    return i < number.size() ? static_cast<unsigned char>(number[i]) : 0;
  };
  if (at(p) == '+' || at(p) == '-') ++p;
  bool digits = false;
  while (isDigit(at(p))) ++p, digits = true;
  if (at(p) == '.') {
    ++p;
    while (isDigit(at(p))) ++p, digits = true;
  }
  if (!digits) return ReplyNumber::kNoNumber;
  if (at(p) == 'e' || at(p) == 'E') {
    ++p;
    if (at(p) == '+' || at(p) == '-') ++p;
    if (!isDigit(at(p))) return ReplyNumber::kNoNumber;
    while (isDigit(at(p))) ++p;
  }
  if (p != number.size()) return ReplyNumber::kNoNumber;
  // A plain decimal number, which strtod converts with correct rounding (the
  // "C" locale is never changed here); ERANGE marks one that overflows or
  // falls below the normal doubles.
  const std::string copy(number);
  errno = 0;
  const double v = std::strtod(copy.c_str(), nullptr);
  if (errno == ERANGE || !std::isfinite(v)) return ReplyNumber::kOutOfRange;
  *value = v;
  return ReplyNumber::kOk;
}

}  // namespace wavlift
