// Numbers in replies and arguments: compared with readings done another way.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string line = text.substr(0, text.find('\0'));
  if (wavlift::readInt16(line.c_str()) != referenceInt16(line)) std::abort();

  const double v = wavlift::readDouble(line.c_str());
  if (std::isnan(v)) std::abort();  // "nan" is not a number here
  // A reply is read up to its first character that cannot continue a
  // decimal number: whatever follows changes nothing.
  const double again = wavlift::readDouble((line + "x").c_str());
  if (!(again == v)) std::abort();
  if (line.find_first_of("0123456789") == std::string::npos && v != 0.0) std::abort();
  return 0;
}
