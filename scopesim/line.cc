#include "line.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace scopesim {

std::string garble(const std::string& bytes, int sentAt, int heardAt) {
  if (sentAt == heardAt || sentAt <= 0 || heardAt <= 0) return bytes;
  // The line's level in ticks of a sixteenth of the faster end's bit, as a
  // UART's sixteen-times clock sees it.
  const long tick = 16L * std::max(sentAt, heardAt);
  const size_t sentBit = static_cast<size_t>((tick + sentAt / 2) / sentAt);
  const size_t heardBit = static_cast<size_t>((tick + heardAt / 2) / heardAt);
  std::vector<bool> mark;  // true: the idle level, a 1 bit
  auto put = [&mark](bool level, size_t ticks) { mark.insert(mark.end(), ticks, level); };
  put(true, 2 * heardBit);
  for (unsigned char c : bytes) {
    put(false, sentBit);  // start bit
    for (int i = 0; i < 8; ++i) put(((c >> i) & 1) != 0, sentBit);
    put(true, sentBit);  // stop bit
  }
  put(true, 12 * heardBit);

  // The receiver: a falling edge that is still low at the middle of its bit
  // starts a character; each bit is sampled at its middle; after the stop
  // bit it looks for the next falling edge.
  std::string heard;
  size_t p = 1;
  while (p < mark.size()) {
    if (!(mark[p - 1] && !mark[p])) {
      ++p;
      continue;
    }
    const size_t middle = p + heardBit / 2;
    if (middle + 9 * heardBit >= mark.size()) break;
    if (mark[middle]) {
      p = middle;  // a glitch, not a start bit
      continue;
    }
    uint8_t value = 0;
    for (size_t i = 0; i < 8; ++i)
      if (mark[middle + (i + 1) * heardBit]) value = static_cast<uint8_t>(value | 1u << i);
    heard += static_cast<char>(value);
    p = middle + 9 * heardBit;
  }
  return heard;
}

}  // namespace scopesim
