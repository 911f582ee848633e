// The MicroCap 5 user-source file (.USR): a header, then a time line and a
// value line for every point, each line ending in CR LF; and what every file
// of a run is made with: the scaling of the points and the sink the bytes
// go out through.
#ifndef WAVLIFT_USRFILE_H
#define WAVLIFT_USRFILE_H

#include <functional>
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

// A point as a whole number: a byte (taken, as its entry always was, as a
// signed 16-bit word), or with two bytes a point an unsigned 16-bit value.
inline long pointValue(uint16_t point, int width) {
  return width == 2 ? static_cast<long>(point) : static_cast<long>(static_cast<int16_t>(point));
}

// The points of one waveform, scaled as the .USR files have always had
// them: in x87 extended precision, each result rounded to double once, the
// point taken as pointValue takes it.
class Scale {
 public:
  Scale(const Preamble& preamble, int width);
  ScaledPoint at(size_t j, uint16_t point) const;

 private:
  Preamble p_;
  double offset_;
  int width_;
};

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

// Whether every point the waveform's count of them can hold scales to a
// finite time and value: a preamble that makes any of them too large for a
// double (YMULT 1.7E308) would give files of "inf", or of numbers no reader
// takes.
bool scaleFits(const Wave& wave, int width, long long count, std::string* err);

// The scaled points of a waveform, count of them.
std::vector<ScaledPoint> scalePoints(const Wave& wave, int width);

// Writes the file for the waveform's points.
bool showData(const Wave& wave, int width, Sink* sink);

// A number as printf's "%E" writes it, but a zero never has a sign.
std::string formatE(double value);

}  // namespace wavlift

#endif
