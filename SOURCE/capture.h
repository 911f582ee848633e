// What a run fetched: each waveform's preamble, units and points, the range
// and the record they come from; and the points scaled to times and values
// as the .USR files and the picture have always had them.
#ifndef WAVLIFT_CAPTURE_H
#define WAVLIFT_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decimal.h"
#include "request.h"

namespace wavlift {

// The scaling of the waveform, read from the instrument's preamble.
struct Preamble {
  double XINC = 0.0;   // time between two points
  double YSF = 0.0;    // output units per step of a raw point
  double YOFF = 0.0;   // raw point value that stands for zero
  double YZERO = 0.0;  // the channel's vertical offset, with --yzero
  // The same values as the instrument wrote them, which the PWL and CSV
  // files are made from; the doubles make the .USR file and the picture.
  struct Exact {
    Decimal XINC, YSF, YOFF, YZERO;
  } exact = {};
  // The replies' text of each, blanks around it taken away ("4.0E-6"), for
  // a front end that shows them; empty for a value not asked.
  struct Text {
    std::string XINC, YSF, YOFF, YZERO;
  } text = {};
};

// The units of a waveform's times and values as the instrument names them
// ("s", "V", "Hz"), asked only for a picture; empty where the instrument
// does not know them. Without asking, times are seconds, as the files'
// time column has always been.
struct Units {
  std::string x = "s";
  std::string y;
};

// Entry j holds the j-th point fetched (point start + j of the record): a
// byte, or with two bytes a point the two, the first the high one.
using PointBuffer = std::vector<uint16_t>;

// One waveform a run fetched.
struct Wave {
  Source source;
  Preamble preamble;
  Units units;
  PointBuffer points;   // every point that crossed: fewer than asked for a short record
  size_t expected = 0;  // the points its curve holds, once the curve's start has said
};

// The first and last point of the record a run fetches, 1 to its length,
// never reversed.
struct Range {
  int start = 1;
  int stop = kRecordLength;
  int count() const { return stop - start + 1; }
};

struct Capture {
  std::vector<Wave> waves;  // in the order asked
  int width = 1;            // bytes a point
  Range range;              // the points asked for
  int recordLength = kRecordLength;
};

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

// Whether every point the waveform's count of them can hold scales to a
// finite time and value: a preamble that makes any of them too large for a
// double (YMULT 1.7E308) would give files of "inf", or of numbers no reader
// takes.
bool scaleFits(const Wave& wave, int width, long long count, std::string* err);

}  // namespace wavlift

#endif
