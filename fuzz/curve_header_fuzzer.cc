// The curve's first bytes: a decision, once made, holds whatever follows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "instrument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint16_t> words;
  // Pairs of bytes make a word, so that line-status flags appear too; the
  // first byte of each pair is mostly zero in the seeds.
  for (size_t i = 0; i + 1 < size; i += 2)
    words.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
  wavlift::CurveStart decided;
  for (size_t n = 0; n <= words.size(); ++n) {
    const wavlift::CurveStart s = wavlift::classifyCurveStart(words.data(), n);
    if (decided.kind != wavlift::CurveStart::kNeedMore) {
      if (s.kind != decided.kind || s.headerSize != decided.headerSize ||
          s.length != decided.length)
        std::abort();
      continue;
    }
    if (s.kind == wavlift::CurveStart::kBlock) {
      if (s.length < 1 || s.headerSize < 3 || s.headerSize > 11 || s.headerSize != n) std::abort();
      if (words[0] != '#' || words[1] != '0' + (s.headerSize - 2)) std::abort();
    }
    if (s.kind == wavlift::CurveStart::kNeedMore && n > 11) std::abort();
    if (s.kind != wavlift::CurveStart::kNeedMore) decided = s;
  }
  return 0;
}
