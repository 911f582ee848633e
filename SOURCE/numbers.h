// Number reading as the instrument's tools have always done it, independent of
// what the host C library's atol/atof happen to accept.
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

// Reads a decimal floating-point number the way atof() did before C99: leading
// blanks, an optional sign, digits with an optional decimal point, an optional
// exponent. Hexadecimal, "inf" and "nan" are not numbers here and give 0.0.
double readDouble(const char* text);
// The same reading of a reply line, which may hold NUL characters (where the
// reading stops). Returns false when the line holds no number at all, that
// is no digit where the number would begin.
bool readNumber(std::string_view text, double* value);

}  // namespace wavlift

#endif
