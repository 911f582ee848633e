// The MicroCap 5 user-source file (.USR): a header, then a time line and a
// value line for every point, each line ending in CR LF; and the sink every
// file of a run goes out through.
#ifndef WAVLIFT_USRFILE_H
#define WAVLIFT_USRFILE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"

namespace wavlift {

// Where a file's bytes go as they are made: appended to text, and handed on
// whenever text has grown past a piece, and at the end, so that a file of
// any length takes little memory. put returns false when the output failed.
struct Sink {
  std::string text;
  std::function<bool(const std::string& bytes)> put;
  // Hands text on if it has grown past a piece (or, for all, whatever it
  // holds).
  bool spill(bool all = false);
};

// How far a file made as its points come has got: whether its head is
// written, and how many points (or rows) since.
struct Made {
  bool begun = false;
  size_t points = 0;
};

// Writes the file of the waveform's points, from where *made says it got to
// up to the points there are now: the header first, for a file of count
// points. Called once with every point there, it writes the whole file.
bool showData(const Wave& wave, int width, size_t count, Made* made, Sink* sink);

// The room formatE's longest text takes: "-1.797693E+308".
constexpr size_t kFormatESize = 14;

// A number as printf's "%E" writes it, byte for byte (one digit, a point,
// six more rounded to nearest from the double's exact value, ties to even,
// "E", the exponent's sign and at least two digits; "INF", "NAN" with the
// sign bit's "-"), except that a zero never has a sign. Made in integers,
// without the C library: written at out, which has room for kFormatESize
// bytes, and no NUL after them; returns the end.
char* formatE(double value, char* out);
std::string formatE(double value);

}  // namespace wavlift

#endif
