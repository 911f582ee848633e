// The curve's first bytes and the bytes after its last point: a decision,
// once made, holds whatever follows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "curve.h"

namespace {

void checkStart(const std::vector<uint16_t>& words) {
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
}

// The end is complete only for LF, CR LF, or nothing after bare points,
// and a damaged end stays damaged.
void checkEnd(bool block, const std::vector<uint16_t>& words) {
  using wavlift::CurveEnd;
  CurveEnd::Kind decided = CurveEnd::kNeedMore;
  size_t at = 0;
  for (size_t n = 0; n <= words.size(); ++n) {
    const CurveEnd open = wavlift::classifyCurveEnd(block, words.data(), n, false);
    const CurveEnd quiet = wavlift::classifyCurveEnd(block, words.data(), n, true);
    if (quiet.kind == CurveEnd::kNeedMore) std::abort();
    if (open.kind != CurveEnd::kNeedMore && open.kind != quiet.kind) std::abort();
    if ((quiet.kind == CurveEnd::kDamaged) == quiet.damage.empty()) std::abort();
    if (decided != CurveEnd::kNeedMore) {
      if (open.kind != decided && n > at) std::abort();
      continue;
    }
    if (quiet.kind == CurveEnd::kComplete) {
      const bool lf = n >= 1 && words[0] == '\n';
      const bool crlf = n >= 2 && words[0] == '\r' && words[1] == '\n';
      if (!(n == 0 && !block) && !(lf && n == 1) && !(crlf && n == 2)) std::abort();
    }
    if (open.kind != CurveEnd::kNeedMore) decided = open.kind, at = n;
    if (open.kind == CurveEnd::kNeedMore && n > 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint16_t> words;
  // Pairs of bytes make a word, so that line-status flags appear too; the
  // first byte of each pair is mostly zero in the seeds.
  for (size_t i = 1; i + 1 < size; i += 2)
    words.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
  checkStart(words);
  checkEnd(data[0] & 1, words);
  return 0;
}
