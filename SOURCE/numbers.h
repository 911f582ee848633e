// Reading numbers: the command line's as the tool has always read them
// (independent of what the host C library's atol accepts), and the
// instrument's replies strictly, one whole decimal number or none.
#ifndef WAVLIFT_NUMBERS_H
#define WAVLIFT_NUMBERS_H

#include <cstdint>
#include <string_view>

namespace wavlift {

// Reads an integer the way a 16-bit DOS atol() followed by a cast to int did:
// leading blanks (0x09-0x0D, 0x20), an optional sign, decimal digits up to the
// first non-digit; all digits are accumulated modulo 2^16, so the result is the
// low 16 bits of the number taken as a signed value. No digits gives 0.
int16_t readInt16(const char* text);

// The text without the blanks (0x09-0x0D, 0x20) before and after it.
std::string_view trimBlanks(std::string_view text);

// How a reply line reads as one number.
enum class ReplyNumber {
  kOk,
  kNoNumber,    // anything but one decimal number, blanks around it aside
  kOutOfRange,  // a decimal number that no finite double holds (1E999, 1E-999)
};
// A reply that is one decimal number, in its parts: the sign, the digits
// before and after the point, and the exponent's value (held at a bound far
// past any double's, so that no run of digits overflows it).
struct ReplyDigits {
  std::string_view number;  // the number, the blanks around it taken away
  bool negative = false;
  std::string_view whole, fraction;
  long long exponent = 0;
};
constexpr long long kExponentBound = 1000000000;
// Splits a reply that is one decimal number into its parts (the grammar
// readReplyNumber describes); false for anything else.
bool scanReplyNumber(std::string_view text, ReplyDigits* digits);

// Reads a reply that must be one decimal number as the instrument writes
// them (NR1 "-128", NR2 "1.5", NR3 "4.0E-6"), with nothing else in the line
// but blanks (0x09-0x0D, 0x20) before and after it. A damaged reply
// ("4.0\x05-6", "4.0-6", "4.0E") is no number, rather than the part of it
// that still reads as one. *value is set only for kOk.
ReplyNumber readReplyNumber(std::string_view text, double* value);

}  // namespace wavlift

#endif
