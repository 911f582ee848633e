// The banner and the usage text, shown when the argument count is wrong.
#ifndef WAVLIFT_USAGE_H
#define WAVLIFT_USAGE_H

#include <string>

namespace wavlift {

extern const char* const logo;
extern const char* const prompt;

// The exact bytes the usage path writes to standard output.
std::string usageBytes();

// The texts' Shift_JIS read as Unicode, for a terminal that does not show
// Shift_JIS; and Unicode written as UTF-8.
std::u32string decodeShiftJis(const std::string& text);
std::string encodeUtf8(const std::u32string& text);

// The English help of --help.
std::string helpText();

}  // namespace wavlift

#endif
