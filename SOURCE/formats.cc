/*
 * Chooses an output format from a name or a file's extension, and turns captured points into PWL
 * or CSV text; the .USR format is handed to showData. The two writers append rows to the sink's
 * text and keep their place in the Made they are given, so they can be called again and again
 * while points still arrive. Their numbers come from decimal lines built on the preamble's exact
 * digits, not from its doubles. A failed check of fit fills *err and returns false before that
 * call appends anything.
 */
#include "formats.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "text.h"

namespace wavlift {

// *format is written only on a match, so a caller can preset a default and ignore the result, as
// formatForFile does.
bool formatByName(const std::string& name, Format* format) {
  const std::string lower = asciiLower(name);
  if (lower == "usr") return *format = Format::kUsr, true;
  if (lower == "pwl") return *format = Format::kPwl, true;
  if (lower == "csv") return *format = Format::kCsv, true;
  return false;
}

bool formatOfName(const std::string& path, Format* format) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  // A dot before the last separator belongs to a directory: in "runs.v2/curve" the dot is at 4 and
  // the slash at 7, so the name has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return formatByName(path.substr(dot + 1), format);
}

Format formatForFile(const std::string& path) {
  Format f = Format::kUsr;
  formatOfName(path, &f);
  return f;
}

Format outputFormat(const Request& s) {
  Format format = Format::kUsr;
  // A format that is given wins even when its name is not known: the result is then kUsr, and the
  // output name is not consulted.
  if (!s.format.empty())
    formatByName(s.format, &format);
  else if (!s.output.empty())
    format = formatForFile(s.output);
  return format;
}

bool oneWaveformAFile(Format format) { return format != Format::kCsv; }

namespace {

// A waveform's times and values as the instrument defines them, from the
// decimals it sent: time j x XINCR, value (point - YOFF) x YMULT + YZERO,
// made as point x YMULT + (YZERO - YOFF x YMULT), which is the same number.
class ExactPoints {
 public:
  // Folding the offset into the constant leaves one multiplication a point: with YSF 0.04, YOFF
  // 128 and YZERO 0 the constant is -5.12, and a point value of 153 gives 6.12 - 5.12 = 1.
  ExactPoints(const Preamble& p, int width)
      : time_(p.exact.XINC, Decimal()),
        value_(p.exact.YSF, p.exact.YZERO - p.exact.YOFF * p.exact.YSF),
        width_(width) {}
  void time(size_t j, std::string* out) const { time_.append(static_cast<long long>(j), out); }
  void value(uint16_t point, std::string* out) const {
    value_.append(pointValue(point, width_), out);
  }

 private:
  DecimalLine time_, value_;
  int width_;
};

}  // namespace

std::string shortest(double value) {
  char text[32];
  // Negative zero also compares equal to 0.0, so it is replaced and prints without its sign.
  const auto r = std::to_chars(text, text + sizeof text, value == 0.0 ? 0.0 : value);
  return r.ec == std::errc() ? std::string(text, r.ptr) : "0";
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\" \t") == std::string::npos) return text;
  std::string q = "\"";
  // The text a "b" becomes "a ""b""".
  for (char c : text) q += c == '"' ? "\"\"" : std::string(1, c);
  return q + "\"";
}

// A NaN time step fails the comparison too, so PWL refuses it along with zero and negative steps.
bool formatFits(Format format, const Preamble& p, std::string* err) {
  // Both simulators need rising times; ngspice reads others silently wrong.
  if (format != Format::kPwl || p.XINC > 0.0) return true;
  *err = "the instrument's time between points is " + shortest(p.XINC) +
         " s; a PWL file needs times that increase";
  return false;
}

bool csvFits(const Capture& capture, bool fetched, std::string* err) {
  if (capture.waves.empty()) return true;
  const Wave& first = capture.waves.front();
  // Comparing each waveform with the first is enough, since equal to the first means equal to one
  // another.
  for (const Wave& w : capture.waves) {
    // Two replies can differ in digits a double does not keep, and the
    // column is made from the digits.
    if (w.preamble.XINC != first.preamble.XINC ||
        w.preamble.exact.XINC != first.preamble.exact.XINC) {
      const std::string steps =
          w.preamble.XINC != first.preamble.XINC
              ? "(" + first.source.chanName + " " + engineering(first.preamble.XINC, "s", 6) +
                    ", " + w.source.chanName + " " + engineering(w.preamble.XINC, "s", 6) + ")"
              : "(" + first.source.chanName + " and " + w.source.chanName +
                    ", past the digits a double holds)";
      *err = "the waveforms' time steps differ " + steps +
             ": a CSV file has one time column; write one file a waveform with "
             "-o NAME-{chan}.pwl";
      return false;
    }
    // Before the curves are fetched the point counts mean nothing yet, so only the time steps are
    // compared.
    if (fetched && w.points.size() != first.points.size()) {
      *err = "the waveforms hold different numbers of points (" + first.source.chanName + " " +
             std::to_string(first.points.size()) + ", " + w.source.chanName + " " +
             std::to_string(w.points.size()) + "): a CSV file has one time column";
      return false;
    }
  }
  return true;
}

bool writeFile(Format format, const Wave& wave, int width, size_t count, Made* made, Sink* sink,
               std::string* err) {
  if (format == Format::kUsr) return showData(wave, width, count, made, sink);
  if (!formatFits(format, wave.preamble, err)) return false;
  if (format == Format::kCsv) {
    Capture one;
    one.width = width;
    one.waves.push_back(wave);
    // The rows stop at the points present, and the file counts as complete only once there are
    // exactly count of them.
    return writeCsv(one, std::min(count, wave.points.size()), wave.points.size() == count, made,
                    sink, err);
  }
  const ExactPoints exact(wave.preamble, width);
  std::string& out = sink->text;
  // j is a reference, so the loop itself advances made->points: with 300 of 1000 points present it
  // stops at 300, and the next call starts there.
  for (size_t& j = made->points; j < std::min(count, wave.points.size()); ++j) {
    exact.time(j, &out);
    out.push_back('\t');
    exact.value(wave.points[j], &out);
    out.append("\r\n");
    if (!sink->spill()) return false;
  }
  return true;
}

// Rows must not exceed the points any waveform holds, because the loop indexes them all without a
// check of its own.
bool writeCsv(const Capture& capture, size_t rows, bool complete, Made* made, Sink* sink,
              std::string* err) {
  if (complete && !csvFits(capture, true, err)) return false;
  std::string& out = sink->text;
  std::vector<ExactPoints> exact;
  for (const Wave& w : capture.waves) exact.emplace_back(w.preamble, capture.width);
  // The heading goes out once a file, however many calls bring the rows.
  if (!made->begun) {
    out.append("time");
    for (const Wave& w : capture.waves) out.append(",").append(csvField(w.source.wfmExpr));
    out.append("\r\n");
    made->begun = true;
  }
  // Without waveforms the file is just its heading; going on would call front() on an empty
  // vector.
  if (capture.waves.empty()) return true;
  for (size_t& j = made->points; j < rows; ++j) {
    // One time column: csvFits found the same time step for all.
    exact.front().time(j, &out);
    for (size_t k = 0; k < capture.waves.size(); ++k) {
      out.push_back(',');
      exact[k].value(capture.waves[k].points[j], &out);
    }
    out.append("\r\n");
    if (!sink->spill()) return false;
  }
  return true;
}

}  // namespace wavlift
