#include "numbers.h"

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

double readDouble(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (isBlank(*p)) ++p;
  const unsigned char* start = p;
  if (*p == '+' || *p == '-') ++p;
  bool mantissaDigits = false;
  while (isDigit(*p)) ++p, mantissaDigits = true;
  if (*p == '.') {
    ++p;
    while (isDigit(*p)) ++p, mantissaDigits = true;
  }
  if (!mantissaDigits) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const unsigned char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (isDigit(*e)) {
      while (isDigit(*e)) ++e;
      p = e;
    }
  }
  // What is left between start and p is a plain decimal number, which strtod
  // converts with correct rounding (the "C" locale is never changed here).
  std::string number(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
  return std::strtod(number.c_str(), nullptr);
}

}  // namespace wavlift
