// The time the writers take for a long record, without the line: the .USR
// file (and, for comparison, the .USR writer as it was, each number through
// snprintf's "%E"), PWL and CSV, 10,000,000 points of one byte and of two,
// into a sink that only counts. Each run is timed a few times and the
// fastest kept; the old and the new .USR writer must give the same bytes.
// Built against the library of a release build:
//   c++ -std=c++17 -O2 -ISOURCE bench/formats_bench.cc build/libwavlift_core.a -o build/fb
//   build/fb [points] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats.h"
#include "numbers.h"

using namespace wavlift;

namespace {

Preamble preamble(const char* xincr, const char* ymult, const char* yoff, const char* yzero) {
  Preamble p;
  const struct {
    const char* text;
    double* value;
    Decimal* exact;
  } parts[] = {{xincr, &p.XINC, &p.exact.XINC},
               {ymult, &p.YSF, &p.exact.YSF},
               {yoff, &p.YOFF, &p.exact.YOFF},
               {yzero, &p.YZERO, &p.exact.YZERO}};
  for (const auto& part : parts)
    if (readReplyNumber(part.text, part.value) != ReplyNumber::kOk ||
        !Decimal::parse(part.text, part.exact))
      std::abort();
  return p;
}

// The .USR writer as it was before formatE was made in integers: the
// yardstick for the new one's speed and bytes.
bool oldShowData(const Wave& wave, int width, Sink* sink) {
  const auto formatE = [](double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%E", value == 0.0 ? 0.0 : value);
    return std::string(text);
  };
  std::string& out = sink->text;
  out.append("Version=1\r\n");
  out.append(std::to_string(wave.points.size())).append("\r\n");
  out.append(std::to_string(1)).append("\r\n");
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

// The length and an FNV-1a hash of what a writer hands on, untimed: the
// check that the old and the new .USR writer give the same bytes.
struct Digest {
  size_t bytes = 0;
  uint64_t hash = 14695981039346656037u;
  bool operator==(const Digest& o) const { return bytes == o.bytes && hash == o.hash; }
};

template <typename Write>
Digest digest(Write write) {
  Digest d;
  Sink sink;
  sink.put = [&d](const std::string& piece) {
    d.bytes += piece.size();
    for (unsigned char c : piece) d.hash = (d.hash ^ c) * 1099511628211u;
    return true;
  };
  if (!write(&sink)) std::abort();
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000000;
  const int repeats = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 3;
  enum Writer { kOldUsr, kFormat };
  const Preamble byte = preamble("4.0E-7", "4.0E-2", "127.5", "0");
  const Preamble word = preamble("4.0E-7", "1.5625E-4", "32768", "-0.3");
  const struct {
    const char* name;
    Writer writer;
    Format format;
    int width;
    Preamble p;
  } runs[] = {
      {"usr, 1 byte", kFormat, Format::kUsr, 1, byte},
      {"usr (old), 1 byte", kOldUsr, Format::kUsr, 1, byte},
      {"pwl, 1 byte", kFormat, Format::kPwl, 1, byte},
      {"csv, 1 byte", kFormat, Format::kCsv, 1, byte},
      {"usr, 2 bytes, yzero", kFormat, Format::kUsr, 2, word},
      {"usr (old), 2 bytes", kOldUsr, Format::kUsr, 2, word},
      {"pwl, 2 bytes, yzero", kFormat, Format::kPwl, 2, word},
      {"pwl, 40-digit ymult", kFormat, Format::kPwl, 1,
       preamble("4.0E-7", "4.000000000000000000000000000000000000001E-2", "127.5", "0")},
  };
  for (const auto& run : runs) {
    Wave w;
    w.source = {"CH1", "V(in)"};
    w.preamble = run.p;
    w.points.resize(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j)
      w.points[static_cast<size_t>(j)] =
          static_cast<uint16_t>(run.width == 2 ? (j * 37) & 0xFFFF : (j * 7) & 0xFF);
    double best = 0;
    size_t bytes = 0;
    for (int r = 0; r < repeats; ++r) {
      bytes = 0;
      Sink sink;
      sink.put = [&bytes](const std::string& piece) {
        bytes += piece.size();
        return true;
      };
      std::string err;
      const auto start = std::chrono::steady_clock::now();
      Made made;
      const bool ok = run.writer == kOldUsr ? oldShowData(w, run.width, &sink)
                                            : writeFile(run.format, w, run.width, w.points.size(),
                                                        &made, &sink, &err) &&
                                                  sink.spill(true);
      if (!ok) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = r == 0 ? took.count() : std::min(best, took.count());
    }
    std::printf("%-22s %d points: %.3f s, %5.1f M points/s, %zu bytes\n", run.name, count, best,
                count / best / 1e6, bytes);
    if (run.writer == kOldUsr &&
        !(digest([&](Sink* s) { return oldShowData(w, run.width, s); }) == digest([&](Sink* s) {
            Made made;
            return showData(w, run.width, w.points.size(), &made, s) && s->spill(true);
          })))
      return std::fprintf(stderr, "the old and the new .USR writer differ\n"), 1;
  }
  return 0;
}
