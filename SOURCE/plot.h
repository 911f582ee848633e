// A picture of the capture: an SVG drawing of each waveform as a line, with
// axes in engineering units, a light grid, a title and a caption; and the
// round ticks of its axes.
#ifndef WAVLIFT_PLOT_H
#define WAVLIFT_PLOT_H

#include <string>
#include <vector>

#include "capture.h"

namespace wavlift {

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
// for more than one, a legend above the plot area, where it hides none of
// them), well-formed for any points and any bytes in the names, which show
// as documentText() makes them.
// A point that is not a finite number is left out of the line. The axes
// have titles: time, and the expression with its unit, or for several
// waveforms what the unit they all share measures ("voltage (V)"), or
// "value" where their units differ or one is unknown, the legend then
// giving each waveform's. The time axis ends at a labelled tick; a waveform
// of one point shows as a dot, its axis around its own time.
std::string plotSvg(const std::vector<PlotLine>& lines);

}  // namespace wavlift

#endif
