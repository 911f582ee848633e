#include "plot.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "text.h"

namespace wavlift {
namespace {

constexpr int kMaxTickCount = 100;

int decade(double v) { return static_cast<int>(std::floor(std::log10(std::fabs(v)))); }

// A multiple of the step as its decimal digits say it, without the dust of
// the product (3 * 0.1 is 0.30000000000000004): as many digits as the step
// leaves significant, so that ticks a step apart stay apart.
double tidy(double v, double step) {
  // Zero itself too: for a denormal step the billionth underflows to zero.
  if (v == 0 || std::fabs(v) < step * 1e-9) return 0.0;
  const int digits = std::clamp(decade(v) - decade(step) + 3, 1, 17);
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  const double read = std::atof(text);
  return std::isfinite(read) ? read : v;
}

}  // namespace

std::vector<double> ticks(double lo, double hi, int count) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {};
  if (!(hi > lo) || count < 1) return {lo};
  count = std::min(count, kMaxTickCount);
  // From -DBL_MAX to DBL_MAX the width overflows; its halves never do.
  const double width = hi - lo;
  double raw = std::isfinite(width) ? width / count : (hi / 2 - lo / 2) / count * 2;
  if (!std::isfinite(raw)) raw = DBL_MAX;
  // A width of a few denormals over the count underflows to zero, and so
  // does the power of ten below the least denormal.
  const double least = std::numeric_limits<double>::denorm_min();
  raw = std::max(raw, least);
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  if (!(power > 0)) power = least;
  double step = 10 * power;
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw * (1 - 1e-9)) {
      step = m * power;
      break;
    }
  // Above 1e308 the next round step is no double.
  if (!std::isfinite(step)) step = power;

  const double firstIndex = std::ceil(lo / step - 1e-9);
  const double lastIndex = std::floor(hi / step + 1e-9);
  if (!std::isfinite(firstIndex) || !std::isfinite(lastIndex) || lastIndex < firstIndex) return {};
  // The indices may be far above 2^53, where adding one to a double
  // changes nothing: count with an integer, and bound it, since the step
  // may be below the resolution of values that large.
  const int n = static_cast<int>(std::min(lastIndex - firstIndex + 1.0, count + 2.0));
  const double first = firstIndex * step;
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    double sum = first + i * step;
    // From -1e308 two steps of 1e308 overflow on the way to their sum.
    if (!std::isfinite(sum)) sum = (first / 2 + i * (step / 2)) * 2;
    const double v = tidy(sum, step);
    if (!std::isfinite(v) || (!out.empty() && v <= out.back())) continue;
    out.push_back(v);
  }
  return out;
}

namespace {

// The shortest text that reads back as the same double.
std::string plain(double v) {
  char text[40];
  for (int digits = 12; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::atof(text) == v) break;
  }
  return text;
}

// A coordinate in the drawing, which is always on the page.
std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::isfinite(v) ? v : 0.0);
  return text;
}

struct Range {
  double lo, hi;
};

// Overflow while widening a range ends at the largest doubles.
double onScale(double v) { return std::clamp(v, -DBL_MAX, DBL_MAX); }

// Where v lies in the range, 0 to 1.
double fraction(double v, const Range& r) {
  const double width = r.hi - r.lo;
  const double f =
      std::isfinite(width) ? (v - r.lo) / width : (v / 2 - r.lo / 2) / (r.hi / 2 - r.lo / 2);
  return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
}

constexpr double kWidth = 960, kHeight = 540;
constexpr double kLeft = 90, kTop = 50, kRight = 30, kBottom = 80;
constexpr double kAreaW = kWidth - kLeft - kRight, kAreaH = kHeight - kTop - kBottom;

// What the axes span, where the plot area lies (its top comes down below a
// legend), and where a point of the waveforms goes on the page.
struct Frame {
  Range t, y;
  double areaTop = kTop, areaH = kAreaH;
  double x(double time) const { return kLeft + fraction(time, t) * kAreaW; }
  double top(double value) const { return areaTop + (1 - fraction(value, y)) * areaH; }
};

bool drawable(const ScaledPoint& p) { return std::isfinite(p.t) && std::isfinite(p.y); }

// The time and value the drawable points of all lines span; zero without
// any.
Frame extent(const std::vector<PlotLine>& lines) {
  Frame f{{0, 0}, {0, 0}};
  bool any = false;
  for (const PlotLine& line : lines)
    for (const ScaledPoint& p : line.points) {
      if (!drawable(p)) continue;
      if (!any) f = {{p.t, p.t}, {p.y, p.y}}, any = true;
      f.t = {std::min(f.t.lo, p.t), std::max(f.t.hi, p.t)};
      f.y = {std::min(f.y.lo, p.y), std::max(f.y.hi, p.y)};
    }
  return f;
}

// The lines' colours, the first as a single waveform has always been drawn.
const char* const kColours[] = {"#1f5fbf", "#c8372d", "#2e8b3a", "#8a4fb8", "#d9822b"};

// The axes around the data. A single time gets the time between two points
// (else a second, or a tenth of itself where a second is below its
// resolution) to each side. A flat line gets a tenth of its value
// (1 at zero) above and below, or the next doubles where a tenth of a
// denormal is nothing; then every line 5 % of the height above and below.
Frame axes(Frame f, double step) {
  if (!(f.t.hi > f.t.lo)) {
    const double t = f.t.lo;
    double pad = step;
    if (!(std::isfinite(pad) && pad > 0 && t - pad < t && t + pad > t))
      pad = std::max(1.0, std::fabs(t) * 0.1);
    f.t = {onScale(t - pad), onScale(t + pad)};
  }
  if (!(f.y.hi > f.y.lo)) {
    const double pad = f.y.lo == 0 ? 1 : std::fabs(f.y.lo) * 0.1;
    const Range wide{onScale(f.y.lo - pad), onScale(f.y.hi + pad)};
    f.y = wide.hi > wide.lo
              ? wide
              : Range{std::nextafter(f.y.lo, -DBL_MAX), std::nextafter(f.y.hi, DBL_MAX)};
  }
  const double margin = (f.y.hi / 2 - f.y.lo / 2) * 0.1;
  f.y = {onScale(f.y.lo - margin), onScale(f.y.hi + margin)};
  return f;
}

// One waveform as one line through its points, in the order they came; a
// point that is no number has no place and is left out.
std::string drawLine(const Frame& f, const std::vector<ScaledPoint>& points, const char* colour) {
  std::string line = "<polyline class=\"waveform\" fill=\"none\" stroke=\"" + std::string(colour) +
                     "\" stroke-width=\"1.2\" points=\"";
  bool first = true;
  size_t drawn = 0;
  ScaledPoint last{0, 0};
  for (const ScaledPoint& p : points) {
    if (!drawable(p)) continue;
    line += (first ? "" : " ") + num(f.x(p.t)) + "," + num(f.top(p.y));
    first = false;
    ++drawn;
    last = p;
  }
  line += "\"/>\n";
  // A line through one vertex shows nothing.
  if (drawn == 1)
    line += "<circle class=\"point\" cx=\"" + num(f.x(last.t)) + "\" cy=\"" + num(f.top(last.y)) +
            "\" r=\"3\" fill=\"" + colour + "\"/>\n";
  return line;
}

}  // namespace

std::vector<ScaledPoint> pointsToDraw(const Wave& wave, int width) {
  const size_t count = wave.points.size();
  const Scale scale(wave.preamble, width);
  // Two points a column of the picture is more than the eye tells apart.
  constexpr size_t kShares = 2000;
  std::vector<ScaledPoint> points;
  if (count <= 4 * kShares) {
    points.reserve(count);
    for (size_t j = 0; j < count; ++j) points.push_back(scale.at(j, wave.points[j]));
    return points;
  }
  points.reserve(2 * kShares);
  for (size_t share = 0; share < kShares; ++share) {
    const size_t from = count * share / kShares, to = count * (share + 1) / kShares;
    size_t lo = from, hi = from;
    ScaledPoint low = scale.at(from, wave.points[from]), high = low;
    for (size_t j = from + 1; j < to; ++j) {
      const ScaledPoint p = scale.at(j, wave.points[j]);
      if (p.y < low.y) low = p, lo = j;
      if (p.y > high.y) high = p, hi = j;
    }
    if (lo <= hi) {
      points.push_back(low);
      if (hi != lo) points.push_back(high);
    } else {
      points.push_back(high);
      points.push_back(low);
    }
  }
  return points;
}

PlotLine plotLine(const Wave& w, int width) {
  return {w.source.chanName, w.source.wfmExpr, pointsToDraw(w, width),
          w.points.size(),   w.units,          w.preamble.XINC};
}

namespace {

// The unit every line shares for its times (x) or values, empty when they
// differ or none is known; and the units they have, in the lines' order,
// each once.
struct AxisUnit {
  std::string shared;
  std::vector<std::string> all;
};
AxisUnit axisUnit(const std::vector<PlotLine>& lines, bool times) {
  AxisUnit u;
  bool unknown = false;
  for (const PlotLine& line : lines) {
    const std::string& unit = times ? line.units.x : line.units.y;
    unknown = unknown || unit.empty();
    if (!unit.empty() && std::find(u.all.begin(), u.all.end(), unit) == u.all.end())
      u.all.push_back(unit);
  }
  if (!unknown && u.all.size() == 1) u.shared = u.all.front();
  return u;
}

std::string inBrackets(const std::vector<std::string>& units) {
  std::string text;
  for (const std::string& unit : units) text += (text.empty() ? "" : ", ") + unit;
  return text.empty() ? "" : " (" + text + ")";
}

// The time axis' title: what the instrument's unit for it measures.
std::string timeTitle(const AxisUnit& u) {
  return (u.shared == "Hz" ? "frequency" : "time") + inBrackets(u.all);
}

// The value axis' title: a single waveform's expression with its unit; for
// several, what the unit they all share measures, or "value" where their
// units differ or one is unknown (the legend then tells each one's).
std::string valueTitle(const std::vector<PlotLine>& lines, const AxisUnit& u) {
  if (lines.size() == 1) return documentText(lines.front().wfmExpr) + inBrackets(u.all);
  if (u.shared.empty()) return "value";
  static const struct {
    const char* unit;
    const char* measures;
  } kQuantities[] = {{"V", "voltage"}, {"A", "current"}, {"W", "power"}};
  for (const auto& q : kQuantities)
    if (u.shared == q.unit) return q.measures + inBrackets(u.all);
  return "value" + inBrackets(u.all);
}

// How wide a text of the legend is drawn at the size: ASCII as DejaVu Sans
// sets it, the widest of the usual sans-serif faces, and any other
// character a full em.
double textWidth(const std::string& utf8, double size) {
  // Thousandths of an em, ' ' to '~'.
  static const unsigned short kAscii[95] = {
      318,  401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,
      636,  636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531,
      1000, 684, 686, 698, 770, 632, 575, 775, 752, 295, 295, 656, 557, 863, 748, 787,
      603,  787, 695, 635, 611, 732, 684, 989, 685, 611, 685, 390, 337, 390, 838, 500,
      500,  613, 635, 550, 635, 615, 352, 635, 634, 278, 278, 579, 278, 974, 634, 612,
      635,  635, 411, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838};
  double ems = 0;
  for (char c : utf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F)
      ems += kAscii[b - 0x20] / 1000.0;
    else if ((b & 0xC0) != 0x80)  // a character's first byte
      ems += 1;
  }
  return ems * size;
}

// The legend of several waveforms stands above the plot area, under the
// title, where it hides no line: each line's colour and its channel and
// expression (with its unit when the value axis shows none), side by side
// in rows no wider than the area, each row centred. Its rows bring the
// area's top down by a row each.
constexpr double kLegendFont = 13, kLegendRow = 18, kLegendBaseline = kTop + 4;
constexpr double kSwatch = 24, kSwatchGap = 6, kEntryGap = 24;

struct Legend {
  std::string svg;
  int rows = 0;
};

Legend legend(const std::vector<PlotLine>& lines, const AxisUnit& yUnit) {
  Legend key;
  if (lines.size() < 2) return key;
  struct Entry {
    std::string text;
    double width;
    int row;
  };
  std::vector<Entry> entries;
  std::vector<double> rowWidths;
  for (const PlotLine& line : lines) {
    std::string text = documentText(line.chanName) + ": " + documentText(line.wfmExpr);
    if (yUnit.shared.empty() && !line.units.y.empty())
      text += " (" + documentText(line.units.y) + ")";
    const double width = kSwatch + kSwatchGap + textWidth(text, kLegendFont);
    if (rowWidths.empty() || rowWidths.back() + kEntryGap + width > kAreaW)
      rowWidths.push_back(width);
    else
      rowWidths.back() += kEntryGap + width;
    entries.push_back({text, width, static_cast<int>(rowWidths.size()) - 1});
  }
  key.rows = static_cast<int>(rowWidths.size());
  const size_t colours = sizeof kColours / sizeof kColours[0];
  key.svg = "<g class=\"legend\">\n";
  double x = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i == 0 || e.row != entries[i - 1].row)
      x = kLeft + std::max(0.0, (kAreaW - rowWidths[static_cast<size_t>(e.row)]) / 2);
    const double base = kLegendBaseline + kLegendRow * e.row;
    key.svg += "<line class=\"swatch\" x1=\"" + num(x) + "\" y1=\"" + num(base - 4) + "\" x2=\"" +
               num(x + kSwatch) + "\" y2=\"" + num(base - 4) + "\" stroke=\"" +
               kColours[i % colours] + "\" stroke-width=\"2\"/>\n";
    key.svg += "<text class=\"entry\" x=\"" + num(x + kSwatch + kSwatchGap) + "\" y=\"" +
               num(base) + "\">" + xmlEscaped(e.text) + "</text>\n";
    x += e.width + kEntryGap;
  }
  key.svg += "</g>\n";
  return key;
}

// The time axis ends at ticks, so that its ends are labelled: a tick a step
// beyond the last one (or before the first) where the data go on past it.
void tickEnds(Range* t, std::vector<double>* ticks, size_t most) {
  if (ticks->size() < 2) return;
  const double step = (*ticks)[1] - (*ticks)[0];
  // Near the largest doubles a step more is no number at all.
  const double after = ticks->back() + step, before = ticks->front() - step;
  if (ticks->back() < t->hi && ticks->size() < most && std::isfinite(after)) {
    const double next = tidy(after, step);
    if (next > ticks->back() && next >= t->hi) {
      ticks->push_back(next);
      t->hi = next;
    }
  }
  if (ticks->front() > t->lo && ticks->size() < most && std::isfinite(before)) {
    const double first = tidy(before, step);
    if (first < ticks->front() && first <= t->lo) {
      ticks->insert(ticks->begin(), first);
      t->lo = first;
    }
  }
}

}  // namespace

std::string plotSvg(const std::vector<PlotLine>& lines) {
  const Frame data = extent(lines);
  double step = 0;
  for (const PlotLine& line : lines)
    if (std::isfinite(line.step)) step = std::max(step, std::fabs(line.step));
  Frame f = axes(data, step);
  const AxisUnit xUnit = axisUnit(lines, true), yUnit = axisUnit(lines, false);
  const Legend key = legend(lines, yUnit);
  f.areaTop = kTop + kLegendRow * key.rows;
  f.areaH = kAreaH - kLegendRow * key.rows;

  std::string title, channels;
  for (const PlotLine& line : lines) {
    title += (title.empty() ? "" : ", ") + documentText(line.chanName) + ": " +
             documentText(line.wfmExpr);
    channels += (channels.empty() ? "" : ", ") + documentText(line.chanName);
  }
  // Several long expressions would run the title off the page: the
  // channels alone then, the legend naming their expressions.
  constexpr double kTitleFont = 17;
  if (lines.size() > 1 && textWidth(title, kTitleFont) > kWidth - 2 * kRight) title = channels;
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"540\" "
      "viewBox=\"0 0 960 540\" font-family=\"sans-serif\" font-size=\"13\">\n"
      "<rect width=\"960\" height=\"540\" fill=\"white\"/>\n";
  svg += "<text class=\"title\" x=\"" + num(kWidth / 2) +
         "\" y=\"30\" text-anchor=\"middle\" font-size=\"17\">" + xmlEscaped(title) + "</text>\n";
  svg += key.svg;
  svg += "<g class=\"grid\" stroke=\"#dddddd\" stroke-width=\"1\">\n";
  std::vector<double> xt = ticks(f.t.lo, f.t.hi, 10);
  const std::vector<double> yt = ticks(f.y.lo, f.y.hi, 8);
  tickEnds(&f.t, &xt, 12);
  for (double t : xt)
    svg += "<line x1=\"" + num(f.x(t)) + "\" y1=\"" + num(f.areaTop) + "\" x2=\"" + num(f.x(t)) +
           "\" y2=\"" + num(kTop + kAreaH) + "\"/>\n";
  for (double v : yt)
    svg += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(f.top(v)) + "\" x2=\"" +
           num(kLeft + kAreaW) + "\" y2=\"" + num(f.top(v)) + "\"/>\n";
  svg += "</g>\n";
  svg += "<rect class=\"area\" x=\"" + num(kLeft) + "\" y=\"" + num(f.areaTop) + "\" width=\"" +
         num(kAreaW) + "\" height=\"" + num(f.areaH) +
         "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>\n";
  for (double t : xt)
    svg += "<text class=\"xtick\" data-value=\"" + plain(t) + "\" x=\"" + num(f.x(t)) + "\" y=\"" +
           num(kTop + kAreaH + 20) + "\" text-anchor=\"middle\">" +
           xmlEscaped(documentText(quantity(t, xUnit.shared, 4))) + "</text>\n";
  for (double v : yt)
    svg += "<text class=\"ytick\" data-value=\"" + plain(v) + "\" x=\"" + num(kLeft - 8) +
           "\" y=\"" + num(f.top(v) + 4) + "\" text-anchor=\"end\">" +
           xmlEscaped(documentText(quantity(v, yUnit.shared, 4))) + "</text>\n";
  svg += "<text class=\"xtitle\" x=\"" + num(kLeft + kAreaW / 2) + "\" y=\"" +
         num(kTop + kAreaH + 42) + "\" text-anchor=\"middle\">" +
         xmlEscaped(documentText(timeTitle(xUnit))) + "</text>\n";
  const std::string middle = num(f.areaTop + f.areaH / 2);
  svg += "<text class=\"ytitle\" x=\"18\" y=\"" + middle + "\" transform=\"rotate(-90 18 " +
         middle + ")\" text-anchor=\"middle\">" +
         xmlEscaped(documentText(valueTitle(lines, yUnit))) + "</text>\n";
  const size_t colours = sizeof kColours / sizeof kColours[0];
  for (size_t i = 0; i < lines.size(); ++i)
    svg += drawLine(f, lines[i].points, kColours[i % colours]);
  const size_t count = lines.empty() ? 0 : lines.front().count;
  const std::string points = std::to_string(count) + (count == 1 ? " point" : " points");
  const std::string what =
      lines.size() > 1 ? std::to_string(lines.size()) + " waveforms of " + points : points;
  const std::string lo = quantity(data.y.lo, yUnit.shared, 3),
                    hi = quantity(data.y.hi, yUnit.shared, 3);
  svg += "<text class=\"caption\" x=\"" + num(kWidth / 2) + "\" y=\"" + num(kHeight - 12) +
         "\" text-anchor=\"middle\">" +
         xmlEscaped(documentText(what + ", " + (lo == hi ? lo : lo + " to " + hi))) + "</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace wavlift
