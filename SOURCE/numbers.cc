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

bool readNumber(std::string_view text, double* value) {
  *value = 0.0;
  size_t p = 0;
  auto at = [&text](size_t i) -> unsigned char {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  while (isBlank(at(p))) ++p;
  const size_t start = p;
  if (at(p) == '+' || at(p) == '-') ++p;
  bool mantissaDigits = false;
  while (isDigit(at(p))) ++p, mantissaDigits = true;
  if (at(p) == '.') {
    ++p;
    while (isDigit(at(p))) ++p, mantissaDigits = true;
  }
  if (!mantissaDigits) return false;
  if (at(p) == 'e' || at(p) == 'E') {
    size_t e = p + 1;
    if (at(e) == '+' || at(e) == '-') ++e;
    if (isDigit(at(e))) {
      while (isDigit(at(e))) ++e;
      p = e;
    }
  }
  // What is left between start and p is a plain decimal number, which strtod
  // converts with correct rounding (the "C" locale is never changed here).
  const std::string number(text.substr(start, p - start));
  *value = std::strtod(number.c_str(), nullptr);
  return true;
}

double readDouble(const char* text) {
  double value = 0.0;
  readNumber(text, &value);
  return value;
}

}  // namespace wavlift
