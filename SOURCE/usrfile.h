// The MicroCap 5 user-source file (.USR): a header, then a time line and a
// value line for every point, each line ending in CR LF.
#ifndef WAVLIFT_USRFILE_H
#define WAVLIFT_USRFILE_H

#include <string>
#include <vector>

#include "settings.h"

namespace wavlift {

// A point as the files give it: its time from the first point fetched and
// its value, in the preamble's units.
struct ScaledPoint {
  double t;
  double y;
};

// The count points from entry settings.dataStart - 1 on, scaled as the
// files have always had them: in x87 extended precision, each result
// rounded to double once.
std::vector<ScaledPoint> scalePoints(const Settings& settings, const Preamble& preamble,
                                     const PointBuffer& buffer, int count);

// Appends the file for count points from entry settings.dataStart - 1 on.
void showData(const Settings& settings, const Preamble& preamble, const PointBuffer& buffer,
              int count, std::string* out);

// A number as printf's "%E" writes it, but a zero never has a sign.
std::string formatE(double value);

}  // namespace wavlift

#endif
