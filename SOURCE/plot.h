// A picture of the capture: an SVG drawing of each waveform as a line, with
// axes in engineering units, a light grid, a title and a caption; and the
// engineering numbers it and the run's summary use.
#ifndef WAVLIFT_PLOT_H
#define WAVLIFT_PLOT_H

#include <string>
#include <vector>

#include "capture.h"
#include "usrfile.h"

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

// Round tick values covering lo to hi: multiples of 1, 2 or 5 times a power
// of ten, about count of them and never more than count + 2 (count itself
// at most 100), rising, finite; none when lo or hi is not finite, only lo
// when the range is empty.
std::vector<double> ticks(double lo, double hi, int count);

// One waveform of a picture: its source, its expression and the points to
// draw.
struct PlotLine {
  std::string chanName;
  std::string wfmExpr;
  std::vector<ScaledPoint> points;
  size_t count = 0;  // the points the waveform holds, however many are drawn
  Units units;       // of its times and values
  double step = 0;   // the time between two points, where known
};

// The points of a waveform worth drawing: all of them, or for a long record
// the lowest and the highest of each share of the picture's width, in their
// order, so that the picture stays small and looks the same.
std::vector<ScaledPoint> pointsToDraw(const Wave& wave, int width);

// The line a waveform of a capture draws.
PlotLine plotLine(const Wave& wave, int width);

// The whole SVG document for the waveforms of a capture, one line each (and,
// for more than one, a legend), well-formed for any points and any bytes in
// the names. A channel or expression that is
// UTF-8 shows as it is; one that is not shows as Windows's ANSI code page
// reads it, and elsewhere, or where that fails, with U+FFFD for each
// ill-formed piece; characters XML does not allow show as U+FFFD too.
// A point that is not a finite number is left out of the line. The axes
// have titles (time, and the expression or for several waveforms "value",
// each with its unit) and the time axis ends at a labelled tick; a waveform
// of one point shows as a dot, its axis around its own time.
std::string plotSvg(const std::vector<PlotLine>& lines);
// The picture of one waveform: the settings' channel and expression.
std::string plotSvg(const Source& source, const std::vector<ScaledPoint>& points);

}  // namespace wavlift

#endif
