#include "usrfile.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace wavlift {

// The values have always been computed on the x87 unit: products and sums in
// extended precision, rounded to double only when stored. MicroCap users
// compare files byte for byte, and double precision alone changes digits
// (a point at YOFF would print 0.000000E+00 instead of -6.938894E-17).
static_assert(LDBL_MANT_DIG == 64, "the values need x87 extended precision (a 64-bit significand)");

namespace {

// A piece of a file that is handed on at once.
constexpr size_t kPiece = 64 * 1024;

}  // namespace

Scale::Scale(const Preamble& preamble, int width)
    : p_(preamble),
      offset_(static_cast<double>(-static_cast<long double>(preamble.YSF) * preamble.YOFF)),
      width_(width) {}

ScaledPoint Scale::at(size_t j, uint16_t point) const {
  const long double raw = static_cast<long double>(pointValue(point, width_));
  const double t = static_cast<double>(static_cast<long double>(j) * p_.XINC);
  // Without --yzero YZERO is 0, which changes no sum.
  const double y = static_cast<double>(raw * p_.YSF + static_cast<long double>(offset_) +
                                       static_cast<long double>(p_.YZERO));
  return {t, y};
}

bool Sink::spill(bool all) {
  if (text.empty() || (!all && text.size() < kPiece)) return true;
  if (!put(text)) return false;
  text.clear();
  return true;
}

std::string formatE(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%E", value == 0.0 ? 0.0 : value);
  return text;
}

bool scaleFits(const Wave& wave, int width, long long count, std::string* err) {
  const Scale scale(wave.preamble, width);
  // Times and values are linear in the position and the point: the ends
  // bound them all. A byte a point is 0 to 255, two are 0 to 65535.
  const uint16_t highest = width == 2 ? 0xFFFF : 0xFF;
  const ScaledPoint low = scale.at(0, 0);
  const ScaledPoint high = scale.at(count > 0 ? static_cast<size_t>(count - 1) : 0, highest);
  if (std::isfinite(low.y) && std::isfinite(high.t) && std::isfinite(high.y)) return true;
  const Preamble::Exact& x = wave.preamble.exact;
  *err = wave.source.chanName + "'s preamble (XINCR " + x.XINC.format() + ", YMULT " +
         x.YSF.format() + ", YOFF " + x.YOFF.format() +
         ") gives times or values beyond what a double holds";
  return false;
}

std::vector<ScaledPoint> scalePoints(const Wave& wave, int width) {
  const Scale scale(wave.preamble, width);
  std::vector<ScaledPoint> points;
  points.reserve(static_cast<size_t>(wave.transfer.count));
  for (size_t j = 0; j < static_cast<size_t>(wave.transfer.count); ++j)
    points.push_back(scale.at(j, wave.points[j]));
  return points;
}

bool showData(const Wave& wave, int width, Sink* sink) {
  const int numWaveforms = 1;
  std::string& out = sink->text;
  out.append("Version=1\r\n");
  out.append(std::to_string(wave.transfer.count)).append("\r\n");
  out.append(std::to_string(numWaveforms)).append("\r\n");
  out.append(wave.source.wfmExpr).append("\r\n");
  const Scale scale(wave.preamble, width);
  for (size_t j = 0; j < static_cast<size_t>(wave.transfer.count); ++j) {
    const ScaledPoint point = scale.at(j, wave.points[j]);
    out.append(formatE(point.t)).append("\r\n");
    out.append(formatE(point.y)).append("\r\n");
    if (!sink->spill()) return false;
  }
  return sink->spill(true);
}

}  // namespace wavlift
