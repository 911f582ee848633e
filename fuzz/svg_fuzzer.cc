// The picture: any points and any bytes as the channel and the expression
// give a document an XML parser reads, with a bounded number of ticks and
// no number gone wrong; an expression that is UTF-8 shows as it is.
//
// Input: a flags byte (bit 0: a time for each point, else a start and a
// step; bit 1: a channel name follows the expression), the expression's
// length and bytes, then the channel's, a byte that counts the points, then
// the numbers. Each number is a tag byte: below 32 one of the extremes
// below, below 128 a small integer, else the 8 bytes of a double that follow.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plot.h"
#include "svg_check.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kExtremes[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    DBL_MAX,
    -DBL_MAX,
    std::nextafter(DBL_MAX, 0.0),
    DBL_MIN,
    -DBL_MIN,
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    1e-320,
    std::ldexp(1.0, 53),
    std::ldexp(1.0, 60),
    std::nextafter(std::ldexp(1.0, 60), kInf),
    1e300,
    std::nextafter(1e300, kInf),
    -1e300,
    1e-300,
    4e-6,
    2.5e-9,
    0.1,
    1e17,
    -1e17,
    // Never from a reply, but the drawing must cope.
    kInf,
    -kInf,
    std::numeric_limits<double>::quiet_NaN(),
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  std::string bytes(size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  double number() {
    const uint8_t tag = byte();
    if (tag < 32) return kExtremes[tag % (sizeof kExtremes / sizeof kExtremes[0])];
    if (tag < 128) return tag - 80.0;
    const std::string raw = bytes(sizeof(double));
    double v = 0;
    if (raw.size() == sizeof v) std::memcpy(&v, raw.data(), sizeof v);
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

[[noreturn]] void fail(const std::string& what, const std::string& svg) {
  std::fprintf(stderr, "svg_fuzzer: %s\n%s\n", what.c_str(), svg.c_str());
  std::abort();
}

// UTF-8 that the title may show byte for byte: nothing XML forbids and
// nothing the title escapes.
bool plainUtf8(const std::string& text) {
  for (size_t pos = 0; pos < text.size();) {
    unsigned long cp;
    if (!svgcheck::nextCodePoint(text, &pos, &cp) || !svgcheck::xmlChar(cp)) return false;
    if (cp == '&' || cp == '<' || cp == '>' || cp == '"') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t flags = in.byte();
  wavlift::PlotLine line;
  line.chanName = "CH1";
  line.wfmExpr = in.bytes(in.byte() % 65);
  if (flags & 2) line.chanName = in.bytes(in.byte() % 9);
  const size_t count = in.byte();

  // The ticks alone, with any range and count.
  const double lo = in.number(), hi = in.number();
  const int tickCount = in.byte() % 120;
  const std::vector<double> t = wavlift::ticks(lo, hi, tickCount);
  if (t.size() > static_cast<size_t>(std::max(tickCount, 1)) + 2) std::abort();
  for (size_t i = 0; i < t.size(); ++i)
    if (!std::isfinite(t[i]) || (i > 0 && !(t[i - 1] < t[i]))) std::abort();

  const double start = in.number(), step = in.number();
  for (size_t i = 0; i < count; ++i) {
    const double time = flags & 1 ? in.number() : start + static_cast<double>(i) * step;
    line.points.push_back({time, in.number()});
  }
  line.count = line.points.size();

  const std::string svg = wavlift::plotSvg({line});
  std::string why;
  if (!svgcheck::wellFormed(svg, &why)) fail("not well-formed: " + why, svg);
  if (!svgcheck::numbersFinite(svg, &why)) fail(why, svg);
  if (svgcheck::countClass(svg, "xtick") > 12 || svgcheck::countClass(svg, "ytick") > 10)
    fail("too many ticks", svg);
  if (svgcheck::countClass(svg, "waveform") != 1) fail("not one line", svg);
  if (plainUtf8(line.chanName) && plainUtf8(line.wfmExpr) &&
      svgcheck::textOfClass(svg, "title") != line.chanName + ": " + line.wfmExpr)
    fail("the title is not the expression as it was", svg);
  return 0;
}
