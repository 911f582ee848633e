// Text as the program shows it: numbers with SI prefixes and units, Unicode
// written as UTF-8, the Shift_JIS of the banner and usage text read as
// Unicode, bytes from the command line made into text an XML document may
// hold, and the case of ASCII letters.
#ifndef WAVLIFT_TEXT_H
#define WAVLIFT_TEXT_H

#include <string>

namespace wavlift {

// A number with an SI prefix and the unit: "9.996 ms", "-20.4 m", "0 s",
// to the given number of significant digits; beyond femto and giga a plain
// exponent: "1e+300 s".
std::string engineering(double value, const std::string& unit, int digits);

// A value with its unit: engineering with an SI prefix when the unit is
// known ("360 mV"), a plain number when it is not ("0.36", "-1.02",
// "12300"; "5e-05" and "1.5e+09" below 0.0001 and from a million), since a
// prefix alone ("360 m") reads as a unit of its own.
std::string quantity(double value, const std::string& unit, int digits);

// Unicode written as UTF-8, one to four bytes a character.
std::string encodeUtf8(const std::u32string& text);

// The banner and usage text's Shift_JIS read as Unicode, for a terminal that
// does not show Shift_JIS: their own characters, and U+FFFD for any other
// byte above ASCII.
std::u32string decodeShiftJis(const std::string& text);

// Bytes from the command line as UTF-8 that an XML document may hold. Bytes
// that are UTF-8 show as they are; others show as Windows's ANSI code page
// reads them, and elsewhere, or where that fails, with U+FFFD for each
// ill-formed piece; characters XML does not allow show as U+FFFD too.
std::string documentText(const std::string& bytes);
// The text with &, <, > and " as XML's entities, for an attribute or an
// element of a document.
std::string xmlEscaped(const std::string& text);

// The text with only A to Z (asciiLower) or a to z (asciiUpper) in the
// other case, whatever the locale; every other byte stays as it is.
std::string asciiLower(std::string text);
std::string asciiUpper(std::string text);

}  // namespace wavlift

#endif
