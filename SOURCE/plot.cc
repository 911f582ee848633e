#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wavlift {

std::string engineering(double value, const std::string& unit, int digits) {
  static const struct {
    int exponent;
    const char* prefix;
  } kPrefixes[] = {{-15, "f"}, {-12, "p"}, {-9, "n"}, {-6, "\u00B5"}, {-3, "m"},
                   {0, ""},    {3, "k"},   {6, "M"},  {9, "G"}};
  char text[64];
  if (value == 0.0 || !std::isfinite(value)) {
    std::snprintf(text, sizeof text, "%g", value == 0.0 ? 0.0 : value);
    return std::string(text) + (unit.empty() ? "" : " " + unit);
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
  const char* prefix = "";
  for (const auto& p : kPrefixes)
    if (p.exponent == exponent) prefix = p.prefix;
  const std::string suffix = std::string(prefix) + unit;
  return std::string(text) + (suffix.empty() ? "" : " " + suffix);
}

std::vector<double> ticks(double lo, double hi, int count) {
  std::vector<double> out;
  if (!(hi > lo) || count < 1) return {lo};
  const double raw = (hi - lo) / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw * (1 - 1e-9)) {
      step = m * power;
      break;
    }
  const double first = std::ceil(lo / step - 1e-9);
  for (double k = first; k * step <= hi + step * 1e-9; ++k) {
    const double v = k * step;
    // Multiples of the step, printed without the dust of the products.
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", std::fabs(v) < step * 1e-9 ? 0.0 : v);
    out.push_back(std::atof(text));
  }
  return out;
}

namespace {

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

std::string plain(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.12g", v);
  return text;
}

std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

}  // namespace

std::string plotSvg(const Settings& s, const std::vector<ScaledPoint>& points) {
  constexpr double kWidth = 960, kHeight = 540;
  constexpr double kLeft = 90, kTop = 50, kRight = 30, kBottom = 80;
  constexpr double kAreaW = kWidth - kLeft - kRight, kAreaH = kHeight - kTop - kBottom;
  double t0 = 0, t1 = 0, y0 = 0, y1 = 0;
  if (!points.empty()) {
    t0 = t1 = points.front().t;
    y0 = y1 = points.front().y;
    for (const ScaledPoint& p : points) {
      t0 = std::min(t0, p.t), t1 = std::max(t1, p.t);
      y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
  }
  const double low = y0, high = y1;
  // A flat line or a single point still gets axes around it.
  if (!(t1 > t0)) t1 = t0 + 1;
  if (!(y1 > y0)) {
    const double pad = y0 == 0 ? 1 : std::fabs(y0) * 0.1;
    y0 -= pad, y1 += pad;
  }
  const double margin = (y1 - y0) * 0.05;
  y0 -= margin, y1 += margin;
  auto x = [&](double t) { return kLeft + (t - t0) / (t1 - t0) * kAreaW; };
  auto y = [&](double v) { return kTop + (y1 - v) / (y1 - y0) * kAreaH; };

  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"540\" "
      "viewBox=\"0 0 960 540\" font-family=\"sans-serif\" font-size=\"13\">\n"
      "<rect width=\"960\" height=\"540\" fill=\"white\"/>\n";
  svg += "<text class=\"title\" x=\"" + num(kWidth / 2) +
         "\" y=\"30\" text-anchor=\"middle\" font-size=\"17\">" +
         xml(s.chanName + ": " + s.wfmExpr) + "</text>\n";
  svg += "<g class=\"grid\" stroke=\"#dddddd\" stroke-width=\"1\">\n";
  const std::vector<double> xt = ticks(t0, t1, 10), yt = ticks(y0, y1, 8);
  for (double t : xt)
    svg += "<line x1=\"" + num(x(t)) + "\" y1=\"" + num(kTop) + "\" x2=\"" + num(x(t)) +
           "\" y2=\"" + num(kTop + kAreaH) + "\"/>\n";
  for (double v : yt)
    svg += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(y(v)) + "\" x2=\"" + num(kLeft + kAreaW) +
           "\" y2=\"" + num(y(v)) + "\"/>\n";
  svg += "</g>\n";
  svg += "<rect class=\"area\" x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" +
         num(kAreaW) + "\" height=\"" + num(kAreaH) +
         "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>\n";
  for (double t : xt)
    svg += "<text class=\"xtick\" data-value=\"" + plain(t) + "\" x=\"" + num(x(t)) + "\" y=\"" +
           num(kTop + kAreaH + 20) + "\" text-anchor=\"middle\">" + xml(engineering(t, "s", 4)) +
           "</text>\n";
  for (double v : yt)
    svg += "<text class=\"ytick\" data-value=\"" + plain(v) + "\" x=\"" + num(kLeft - 8) +
           "\" y=\"" + num(y(v) + 4) + "\" text-anchor=\"end\">" + xml(engineering(v, "", 4)) +
           "</text>\n";
  svg +=
      "<polyline class=\"waveform\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.2\" "
      "points=\"";
  for (size_t i = 0; i < points.size(); ++i)
    svg += (i ? " " : "") + num(x(points[i].t)) + "," + num(y(points[i].y));
  svg += "\"/>\n";
  svg += "<text class=\"caption\" x=\"" + num(kWidth / 2) + "\" y=\"" + num(kHeight - 20) +
         "\" text-anchor=\"middle\">" +
         xml(std::to_string(points.size()) + " points, " + engineering(low, "", 3) + " to " +
             engineering(high, "", 3)) +
         "</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace wavlift
