// The banner and the usage text, shown when the argument count is wrong.
#ifndef WAVLIFT_USAGE_H
#define WAVLIFT_USAGE_H

#include <string>

namespace wavlift {

// The exact bytes the usage path writes to standard output: Shift_JIS.
std::string usageBytes();

// The English help of --help.
std::string helpText();

}  // namespace wavlift

#endif
