#include "plot.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace wavlift {

std::string engineering(double value, const std::string& unit, int digits) {
  static const struct {
    int exponent;
    const char* prefix;
  } kPrefixes[] = {{-15, "f"}, {-12, "p"}, {-9, "n"}, {-6, "\u00B5"}, {-3, "m"},
                   {0, ""},    {3, "k"},   {6, "M"},  {9, "G"}};
  const std::string space = unit.empty() ? "" : " ";
  char text[64];
  if (value == 0.0 || !std::isfinite(value)) {
    std::snprintf(text, sizeof text, "%g", value == 0.0 ? 0.0 : value);
    return text + space + unit;
  }
  int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)) / 3)) * 3;
  exponent = std::clamp(exponent, -15, 9);
  double mantissa = value / std::pow(10.0, exponent);
  // Rounding to the digits may carry into the next prefix: 999.96 m is 1.
  std::snprintf(text, sizeof text, "%.*g", digits, mantissa);
  if (std::fabs(std::atof(text)) >= 1000 && exponent < 9) {
    exponent += 3;
    mantissa = value / std::pow(10.0, exponent);
    std::snprintf(text, sizeof text, "%.*g", digits, mantissa);
  }
  const double shown = std::fabs(std::atof(text));
  if (shown < 1 || shown >= 1000) {
    // Beyond femto and giga: "1e+300", not "1e+291 G".
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text + space + unit;
  }
  const char* prefix = "";
  for (const auto& p : kPrefixes)
    if (p.exponent == exponent) prefix = p.prefix;
  const std::string suffix = std::string(prefix) + unit;
  return std::string(text) + (suffix.empty() ? "" : " " + suffix);
}

std::string quantity(double value, const std::string& unit, int digits) {
  if (!unit.empty()) return engineering(value, unit, digits);
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value == 0.0 ? 0.0 : value);
  // %g turns to an exponent at the digits asked for: 1500 is "1.5e+03".
  const double rounded = std::atof(text);
  if (std::strchr(text, 'e') && std::fabs(rounded) >= 1 && std::fabs(rounded) < 1e6)
    std::snprintf(text, sizeof text, "%.0f", rounded);
  return text;
}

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

constexpr char32_t kReplacement = 0xFFFD;

// Strict UTF-8: overlong forms, surrogates and values above U+10FFFF are
// ill-formed, and each maximal ill-formed piece becomes one U+FFFD, the
// way Unicode recommends and browsers and Python read it.
std::u32string fromUtf8(const std::string& bytes, bool* wellFormed) {
  std::u32string out;
  *wellFormed = true;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += lead;
      ++i;
      continue;
    }
    int more = 0;
    char32_t c = 0;
    // The range of the first continuation byte shuts out the overlong
    // forms (E0, F0), the surrogates (ED) and what lies above U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2, c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3, c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      *wellFormed = false;
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (int k = 0; k < more && j < bytes.size(); ++k, ++j) {
      const unsigned char next = static_cast<unsigned char>(bytes[j]);
      if (next < low || next > high) break;
      c = c << 6 | (next & 0x3F);
      low = 0x80, high = 0xBF;
    }
    if (j - i == static_cast<size_t>(more) + 1) {
      out += c;
    } else {
      out += kReplacement;
      *wellFormed = false;
    }
    i = j;
  }
  return out;
}

std::string toUtf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The characters of XML 1.0; a document with any other is not XML at all.
bool xmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

#ifdef _WIN32
// A program's arguments come in the ANSI code page, which is 932 (Shift_JIS)
// on a Japanese system: bytes that are not UTF-8 are read as Windows reads
// them, and not at all where it finds them invalid in that code page.
bool fromAnsiCodePage(const std::string& bytes, std::u32string* out) {
  if (bytes.empty() || bytes.size() > INT_MAX) return false;
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, &wide[0], n) != n)
    return false;
  out->clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    const char32_t next = i + 1 < wide.size() ? static_cast<char16_t>(wide[i + 1]) : 0;
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    *out += c;
  }
  return true;
}
#endif

// Bytes from the command line as characters a document may hold.
std::string shown(const std::string& bytes) {
  bool wellFormed = false;
  std::u32string text = fromUtf8(bytes, &wellFormed);
#ifdef _WIN32
  if (!wellFormed) fromAnsiCodePage(bytes, &text);
#endif
  for (char32_t& c : text)
    if (!xmlChar(c)) c = kReplacement;
  return toUtf8(text);
}

std::string xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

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

// What the axes span, and where a point of the waveforms goes on the page.
struct Frame {
  Range t, y;
  double x(double time) const { return kLeft + fraction(time, t) * kAreaW; }
  double top(double value) const { return kTop + (1 - fraction(value, y)) * kAreaH; }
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
  return {w.source.chanName,
          w.source.wfmExpr,
          pointsToDraw(w, width),
          w.points.size(),
          w.units,
          w.preamble.XINC};
}

std::string plotSvg(const Source& s, const std::vector<ScaledPoint>& points) {
  return plotSvg({{s.chanName, s.wfmExpr, points, points.size(), Units{}, 0}});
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

  std::string title;
  for (const PlotLine& line : lines)
    title += (title.empty() ? "" : ", ") + shown(line.chanName) + ": " + shown(line.wfmExpr);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"540\" "
      "viewBox=\"0 0 960 540\" font-family=\"sans-serif\" font-size=\"13\">\n"
      "<rect width=\"960\" height=\"540\" fill=\"white\"/>\n";
  svg += "<text class=\"title\" x=\"" + num(kWidth / 2) +
         "\" y=\"30\" text-anchor=\"middle\" font-size=\"17\">" + xml(title) + "</text>\n";
  svg += "<g class=\"grid\" stroke=\"#dddddd\" stroke-width=\"1\">\n";
  std::vector<double> xt = ticks(f.t.lo, f.t.hi, 10);
  const std::vector<double> yt = ticks(f.y.lo, f.y.hi, 8);
  tickEnds(&f.t, &xt, 12);
  for (double t : xt)
    svg += "<line x1=\"" + num(f.x(t)) + "\" y1=\"" + num(kTop) + "\" x2=\"" + num(f.x(t)) +
           "\" y2=\"" + num(kTop + kAreaH) + "\"/>\n";
  for (double v : yt)
    svg += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(f.top(v)) + "\" x2=\"" +
           num(kLeft + kAreaW) + "\" y2=\"" + num(f.top(v)) + "\"/>\n";
  svg += "</g>\n";
  svg += "<rect class=\"area\" x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" +
         num(kAreaW) + "\" height=\"" + num(kAreaH) +
         "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>\n";
  for (double t : xt)
    svg += "<text class=\"xtick\" data-value=\"" + plain(t) + "\" x=\"" + num(f.x(t)) + "\" y=\"" +
           num(kTop + kAreaH + 20) + "\" text-anchor=\"middle\">" +
           xml(shown(quantity(t, xUnit.shared, 4))) + "</text>\n";
  for (double v : yt)
    svg += "<text class=\"ytick\" data-value=\"" + plain(v) + "\" x=\"" + num(kLeft - 8) +
           "\" y=\"" + num(f.top(v) + 4) + "\" text-anchor=\"end\">" +
           xml(shown(quantity(v, yUnit.shared, 4))) + "</text>\n";
  const std::string valueTitle =
      (lines.size() == 1 ? shown(lines.front().wfmExpr) : "value") + inBrackets(yUnit.all);
  svg += "<text class=\"xtitle\" x=\"" + num(kLeft + kAreaW / 2) + "\" y=\"" +
         num(kTop + kAreaH + 42) + "\" text-anchor=\"middle\">" + xml(shown(timeTitle(xUnit))) +
         "</text>\n";
  const std::string middle = num(kTop + kAreaH / 2);
  svg += "<text class=\"ytitle\" x=\"18\" y=\"" + middle + "\" transform=\"rotate(-90 18 " +
         middle + ")\" text-anchor=\"middle\">" + xml(shown(valueTitle)) + "</text>\n";
  const size_t colours = sizeof kColours / sizeof kColours[0];
  for (size_t i = 0; i < lines.size(); ++i)
    svg += drawLine(f, lines[i].points, kColours[i % colours]);
  if (lines.size() > 1) {
    svg += "<g class=\"legend\">\n";
    for (size_t i = 0; i < lines.size(); ++i) {
      const double y = kTop + 16 + 18 * static_cast<double>(i);
      svg += "<line x1=\"" + num(kLeft + 12) + "\" y1=\"" + num(y) + "\" x2=\"" + num(kLeft + 36) +
             "\" y2=\"" + num(y) + "\" stroke=\"" + kColours[i % colours] +
             "\" stroke-width=\"2\"/>\n";
      svg += "<text class=\"entry\" x=\"" + num(kLeft + 42) + "\" y=\"" + num(y + 4) + "\">" +
             xml(shown(lines[i].chanName) + ": " + shown(lines[i].wfmExpr)) + "</text>\n";
    }
    svg += "</g>\n";
  }
  const size_t count = lines.empty() ? 0 : lines.front().count;
  const std::string points = std::to_string(count) + (count == 1 ? " point" : " points");
  const std::string what =
      lines.size() > 1 ? std::to_string(lines.size()) + " waveforms of " + points : points;
  const std::string lo = quantity(data.y.lo, yUnit.shared, 3),
                    hi = quantity(data.y.hi, yUnit.shared, 3);
  svg += "<text class=\"caption\" x=\"" + num(kWidth / 2) + "\" y=\"" + num(kHeight - 12) +
         "\" text-anchor=\"middle\">" +
         xml(shown(what + ", " + (lo == hi ? lo : lo + " to " + hi))) + "</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace wavlift
