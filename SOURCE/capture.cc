#include "capture.h"

#include <cfloat>
#include <cmath>

namespace wavlift {

// The values have always been computed on the x87 unit: products and sums in
// extended precision, rounded to double only when stored. MicroCap users
// compare files byte for byte, and double precision alone changes digits
// (a point at YOFF would print 0.000000E+00 instead of -6.938894E-17).
static_assert(LDBL_MANT_DIG == 64, "the values need x87 extended precision (a 64-bit significand)");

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

}  // namespace wavlift
