// The files wavlift writes besides MicroCap's .USR: a piecewise-linear
// source for LTspice ("PWL file=NAME") and ngspice's filesource model, and
// RFC 4180 CSV for spreadsheets and scripts, which holds several waveforms
// side by side. Both carry the instrument's exact values: each time j x
// XINCR and each value (point - YOFF) x YMULT (+ YZERO) made in decimal from
// the digits its preamble replies held, rounded only where a number has
// more than 15 significant digits, and written in the shorter of the plain
// and the exponent form ("2e-05", "1.4", "0.00025"). The .USR lines keep
// the doubles they have always had, whose binary rounding shows in their
// last digits (1.9999999999999998e-05 where the instrument means 2e-05).
#ifndef WAVLIFT_FORMATS_H
#define WAVLIFT_FORMATS_H

#include <string>

#include "capture.h"
#include "request.h"
#include "usrfile.h"

namespace wavlift {

enum class Format { kUsr, kPwl, kCsv };

// "usr", "pwl" or "csv", in any case; false for anything else.
bool formatByName(const std::string& name, Format* format);
// The format the extension of a file's name names, if it names one.
bool formatOfName(const std::string& path, Format* format);
// The format a file's name asks for: ".pwl" and ".csv" (in any case) give
// theirs, anything else the .USR file.
Format formatForFile(const std::string& path);
// The format a run writes: the one --format names, or else the one -o's
// name asks for.
Format outputFormat(const Request& request);
// Whether the format holds one waveform a file (usr, pwl) rather than
// several side by side (csv).
bool oneWaveformAFile(Format format);

// Whether the waveform can be written in the format: a PWL file needs times
// that increase, so a time step that is not above zero is refused.
bool formatFits(Format format, const Preamble& preamble, std::string* err);
// Whether the waveforms can share a CSV file's time column: the same time
// step (and, once fetched, the same number of points) for all.
bool csvFits(const Capture& capture, bool fetched, std::string* err);

// Writes the file of one waveform in the format, if it fits, as its points
// come: from where *made says it got to, up to the points there are now, for
// a file of count points (see showData). The sink's last piece is the
// caller's to hand on.
bool writeFile(Format format, const Wave& wave, int width, size_t count, Made* made, Sink* sink,
               std::string* err);
// Writes every waveform of the capture into one CSV file, a time column and
// a column for each headed by its expression, as the rows come: up to rows,
// from where *made says it got to. complete: every point has crossed, and
// the waveforms must hold as many each.
bool writeCsv(const Capture& capture, size_t rows, bool complete, Made* made, Sink* sink,
              std::string* err);

// The shortest decimal that reads back to the same double, without a sign
// for zero and without unit suffixes: "4e-06", "-0.08", "0".
std::string shortest(double value);

// A CSV field as RFC 4180 wants it: quoted when it holds a comma, a quote or
// a blank, with its quotes doubled.
std::string csvField(const std::string& text);

}  // namespace wavlift

#endif
