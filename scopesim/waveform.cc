/*
 * Turns a signal described in text into the points of a scope record. parseWaveform() fills a
 * Waveform, makeRecord() adds the vertical scaling and, for a file, the stored points, and a
 * Digitizer then yields one point per next(), 8 or 16 bits wide. The same record and acquisition
 * number give the same points again, noise included, as long as they are drawn in order.
 */
#include "waveform.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

namespace scopesim {

namespace {
const double kPi = std::acos(-1.0);
}  // namespace

// Takes what strtod() reads and at most one suffix, matched exactly and by case: "2.5k" gives
// 2500, "5m" 0.005 and "5M" 5000000, while "5 k" and "5kHz" fail. Infinity, NaN and overflow fail
// too, but with *value already written.
bool parseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  std::string suffix(end);
  static const struct {
    const char* name;
    double scale;
  } kSuffixes[] = {{"", 1},     {"p", 1e-12}, {"n", 1e-9}, {"u", 1e-6},
                   {"m", 1e-3}, {"k", 1e3},   {"M", 1e6}};
  for (const auto& s : kSuffixes)
    if (suffix == s.name) {
      *value = v * s.scale;
      return std::isfinite(*value);
    }
  return false;
}

// "square,freq=1k,amp=2" sets three fields and leaves the others as the caller had them. A bare
// shape name counts only as the first item. On failure, the items before the bad one have already
// been stored.
bool parseWaveform(const std::string& text, Waveform* wave, std::string* err) {
  size_t pos = 0;
  bool first = true;
  // With <= a trailing comma yields one more, empty item, which is refused as an unknown setting.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    pos = comma + 1;
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string val = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (first && eq == std::string::npos) {
      static const struct {
        const char* name;
        Waveform::Shape shape;
      } kShapes[] = {{"sine", Waveform::kSine},
                     {"square", Waveform::kSquare},
                     {"triangle", Waveform::kTriangle},
                     {"ramp", Waveform::kRamp},
                     {"noise", Waveform::kNoise}};
      bool known = false;
      for (const auto& s : kShapes)
        if (key == s.name) wave->shape = s.shape, known = true;
      if (!known) {
        *err =
            "unknown waveform \"" + key + "\" (sine, square, triangle, ramp, noise or file=PATH)";
        return false;
      }
    } else if (key == "file") {
      wave->shape = Waveform::kFile;
      wave->file = val;
    } else {
      double v = 0;
      double* target = key == "freq"     ? &wave->frequency
                       : key == "amp"    ? &wave->amplitude
                       : key == "offset" ? &wave->offset
                                         : nullptr;
      if (!target) {
        *err = "unknown waveform setting \"" + key + "\" (freq, amp, offset, file)";
        return false;
      }
      if (!parseNumber(val, &v)) {
        *err = "\"" + val + "\" is not a number for " + key;
        return false;
      }
      *target = v;
    }
    first = false;
    if (comma == text.size()) break;
  }
  return true;
}

bool makeRecord(const Waveform& w, unsigned seed, size_t fileLength, Record* r, std::string* err) {
  r->wave = w;
  r->seed = seed;
  r->stored.clear();
  r->ymult = w.voltsPerDiv / kLevelsPerDivision;
  // Unsigned points put the screen's centre at 128; the position moves the
  // trace up by whole levels.
  r->yoff = 128.0 - std::round(w.positionDiv * kLevelsPerDivision);
  r->yzero = w.channelOffset;
  if (w.shape != Waveform::kFile) return true;
  std::ifstream in(w.file);
  if (!in) {
    *err = "cannot read " + w.file;
    return false;
  }
  long v = 0;
  // The size is tested first, so nothing past fileLength is read or checked. A shorter file is
  // accepted; next() fills in the rest.
  while (r->stored.size() < fileLength && in >> v) {
    if (v < 0 || v > 255) {
      *err = w.file + ": point " + std::to_string(r->stored.size() + 1) + " is not in 0..255";
      return false;
    }
    r->stored.push_back(static_cast<uint8_t>(v));
  }
  // The loop also stops at text that is no number: "1 2 x" leaves two points without reaching the
  // end of the file, so point 3 is named.
  if (!in.eof() && r->stored.size() < fileLength) {
    *err = w.file + ": point " + std::to_string(r->stored.size() + 1) + " is not a number";
    return false;
  }
  r->stored.shrink_to_fit();
  return true;
}

double xincr(double secondsPerDiv, size_t length) {
  return secondsPerDiv * kDivisionsPerRecord / static_cast<double>(length);
}

Digitizer::Digitizer(const Record& record, double secondsPerDiv, size_t length,
                     unsigned acquisition, int width)
    : record_(record),
      xincr_(xincr(secondsPerDiv, length)),
      // The golden ratio's fraction never brings an acquisition back to the
      // phase of an earlier one, and each moves it well over a point.
      shift_(std::fmod(acquisition * 0.6180339887498949, 1.0)),
      width_(width == 2 ? 2 : 1),
      noise_(record.seed) {
  // Acquisition 0 keeps the plain seed and starts at phase 0; number 2, say, starts at about 0.236
  // of a cycle with its own noise.
  if (acquisition != 0) {
    std::seed_seq seq{record.seed, acquisition};
    noise_.seed(seq);
  }
}

uint16_t Digitizer::next() {
  const Record& r = record_;
  const Waveform& w = r.wave;
  const size_t i = index_++;
  // A level of the 8-bit digitizer and its fraction; the 16-bit point keeps
  // the fraction as its low byte.
  auto level = [&](double volts) -> uint16_t {
    const double x = r.yoff + volts / r.ymult;
    if (width_ == 1) {
      const double v = std::round(x);
      return static_cast<uint16_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    // Level 128.5 becomes 32896, or 0x8080: the level in the high byte and half a level in the low
    // one. The 8-bit point rounds to 129 instead.
    const double v = std::round(x * 256);
    return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
  };
  if (w.shape == Waveform::kFile) {
    if (i >= r.stored.size()) return level(0.0);
    // The file's points are levels already, so scale, position and offset do not apply to them.
    return static_cast<uint16_t>(width_ == 1 ? r.stored[i] : r.stored[i] * 256);
  }
  // Worked out from the index rather than summed, so rounding errors do not pile up: at 1 kHz and
  // 1 us a point, point 250 has phase 0.25, the sine's peak.
  double cycles = w.frequency * static_cast<double>(i) * xincr_;
  if (shift_ != 0) cycles += shift_;
  const double phase = cycles - std::floor(cycles);
  double s = 0;
  switch (w.shape) {
    case Waveform::kSine:
      s = std::sin(2 * kPi * phase);
      break;
    case Waveform::kSquare:
      s = phase < 0.5 ? 1 : -1;
      break;
    case Waveform::kTriangle:
      s = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
      break;
    case Waveform::kRamp:
      s = 2 * phase - 1;
      break;
    case Waveform::kNoise:
      // A draw of 3 reaches the full amplitude; larger ones go beyond it, up to where level()
      // clips them.
      s = gauss_(noise_) / 3;
      break;
    case Waveform::kFile:
      break;
  }
  return level(w.offset + w.amplitude * s);
}

}  // namespace scopesim
