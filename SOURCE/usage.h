// The banner and the usage text, shown when the argument count is wrong.
#ifndef WAVLIFT_USAGE_H
#define WAVLIFT_USAGE_H

#include <string>

namespace wavlift {

extern const char* const logo;
extern const char* const prompt;

// The exact bytes the usage path writes to standard output.
std::string usageBytes();

}  // namespace wavlift

#endif
