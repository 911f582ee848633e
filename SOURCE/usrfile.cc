#include "usrfile.h"

#include <cstdio>

namespace wavlift {

namespace {

// A piece of a file that is handed on at once.
constexpr size_t kPiece = 64 * 1024;

}  // namespace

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

bool showData(const Wave& wave, int width, Sink* sink) {
  const int numWaveforms = 1;
  std::string& out = sink->text;
  out.append("Version=1\r\n");
  out.append(std::to_string(wave.points.size())).append("\r\n");
  out.append(std::to_string(numWaveforms)).append("\r\n");
  out.append(wave.source.wfmExpr).append("\r\n");
  const Scale scale(wave.preamble, width);
  for (size_t j = 0; j < wave.points.size(); ++j) {
    const ScaledPoint point = scale.at(j, wave.points[j]);
    out.append(formatE(point.t)).append("\r\n");
    out.append(formatE(point.y)).append("\r\n");
    if (!sink->spill()) return false;
  }
  return sink->spill(true);
}

}  // namespace wavlift
