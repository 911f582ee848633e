#include "usrfile.h"

#include <cfloat>
#include <cstdio>

namespace wavlift {

// The values have always been computed on the x87 unit: products and sums in
// extended precision, rounded to double only when stored. MicroCap users
// compare files byte for byte, and double precision alone changes digits
// (a point at YOFF would print 0.000000E+00 instead of -6.938894E-17).
static_assert(LDBL_MANT_DIG == 64, "the values need x87 extended precision (a 64-bit significand)");

std::string formatE(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%E", value == 0.0 ? 0.0 : value);
  return text;
}

std::vector<ScaledPoint> scalePoints(const Settings& s, const Preamble& p,
                                     const PointBuffer& buffer, int count) {
  std::vector<ScaledPoint> points;
  points.reserve(static_cast<size_t>(count));
  const double offset = static_cast<double>(-static_cast<long double>(p.YSF) * p.YOFF);
  for (int j = 0; j < count; ++j) {
    const auto point = static_cast<int16_t>(buffer[static_cast<size_t>(s.dataStart - 1 + j)]);
    const double t = static_cast<double>(static_cast<long double>(j) * p.XINC);
    const double y = static_cast<double>(static_cast<long double>(point) * p.YSF +
                                         static_cast<long double>(offset));
    points.push_back({t, y});
  }
  return points;
}

void showData(const Settings& s, const Preamble& p, const PointBuffer& buffer, int count,
              std::string* out) {
  const int numWaveforms = 1;
  out->append("Version=1\r\n");
  out->append(std::to_string(count)).append("\r\n");
  out->append(std::to_string(numWaveforms)).append("\r\n");
  out->append(s.wfmExpr).append("\r\n");
  for (const ScaledPoint& point : scalePoints(s, p, buffer, count)) {
    out->append(formatE(point.t)).append("\r\n");
    out->append(formatE(point.y)).append("\r\n");
  }
}

}  // namespace wavlift
