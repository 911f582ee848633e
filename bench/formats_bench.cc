// The time the PWL and CSV writers take for a long record, without the line:
// 10,000,000 points of one byte and of two, into a sink that only counts.
//   c++ -std=c++17 -O2 -ISOURCE bench/formats_bench.cc build/libwavlift_core.a \
//       -o build/formats_bench && build/formats_bench [points]
#include <chrono>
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

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000000;
  const struct {
    const char* name;
    Format format;
    int width;
    Preamble p;
  } runs[] = {
      {"pwl, 1 byte", Format::kPwl, 1, preamble("4.0E-7", "4.0E-2", "127.5", "0")},
      {"csv, 1 byte", Format::kCsv, 1, preamble("4.0E-7", "4.0E-2", "127.5", "0")},
      {"pwl, 2 bytes, yzero", Format::kPwl, 2, preamble("4.0E-7", "1.5625E-4", "32768", "-0.3")},
      {"pwl, 40-digit ymult", Format::kPwl, 1,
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
    w.transfer.count = count;
    size_t bytes = 0;
    Sink sink;
    sink.put = [&bytes](const std::string& piece) {
      bytes += piece.size();
      return true;
    };
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    if (!writeFile(run.format, w, run.width, &sink, &err))
      return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%-22s %d points: %.3f s, %zu bytes\n", run.name, count, took.count(), bytes);
  }
  return 0;
}
