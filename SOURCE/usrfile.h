// The MicroCap 5 user-source file (.USR): a header, then a time line and a
// value line for every point, each line ending in CR LF.
#ifndef WAVLIFT_USRFILE_H
#define WAVLIFT_USRFILE_H

#include <string>

#include "settings.h"

namespace wavlift {

// Appends the file for count points from entry settings.dataStart - 1 on.
void showData(const Settings& settings, const Preamble& preamble, const PointBuffer& buffer,
              int count, std::string* out);

// A number as printf's "%E" writes it, but a zero never has a sign.
std::string formatE(double value);

}  // namespace wavlift

#endif
