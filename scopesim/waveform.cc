#include "waveform.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

namespace scopesim {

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

bool parseWaveform(const std::string& text, Waveform* wave, std::string* err) {
  size_t pos = 0;
  bool first = true;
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

bool makeRecord(const Waveform& w, double secondsPerDiv, unsigned seed, Record* r,
                std::string* err) {
  r->xincr = secondsPerDiv * kDivisionsPerRecord / kRecordLength;
  r->ymult = w.voltsPerDiv / kLevelsPerDivision;
  // Unsigned points put the screen's centre at 128; the position moves the
  // trace up by whole levels.
  r->yoff = 128.0 - std::round(w.positionDiv * kLevelsPerDivision);
  auto level = [&](double volts) {
    const double v = std::round(r->yoff + volts / r->ymult);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  if (w.shape == Waveform::kFile) {
    std::ifstream in(w.file);
    if (!in) {
      *err = "cannot read " + w.file;
      return false;
    }
    int i = 0;
    long v = 0;
    while (i < kRecordLength && in >> v) {
      if (v < 0 || v > 255) {
        *err = w.file + ": point " + std::to_string(i + 1) + " is not in 0..255";
        return false;
      }
      r->points[static_cast<size_t>(i++)] = static_cast<uint8_t>(v);
    }
    if (!in.eof() && i < kRecordLength) {
      *err = w.file + ": point " + std::to_string(i + 1) + " is not a number";
      return false;
    }
    for (; i < kRecordLength; ++i) r->points[static_cast<size_t>(i)] = level(0.0);
    return true;
  }
  std::mt19937 noise(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < kRecordLength; ++i) {
    const double cycles = w.frequency * i * r->xincr;
    const double phase = cycles - std::floor(cycles);
    double s = 0;
    switch (w.shape) {
      case Waveform::kSine:
        s = std::sin(2 * pi * phase);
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
        s = gauss(noise) / 3;
        break;
      case Waveform::kFile:
        break;
    }
    r->points[static_cast<size_t>(i)] = level(w.offset + w.amplitude * s);
  }
  return true;
}

}  // namespace scopesim
