// PARMRK decoding: the result does not depend on how reads cut the stream,
// and marking a stream of characters then decoding it gives them back.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "parmrk.h"
#include "serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = data[0];
  data++, size--;

  wavlift::ParmrkDecoder whole, pieces;
  std::deque<uint16_t> a, b;
  whole.feed(data, size, &a);
  for (size_t i = 0; i < size; i += cut + 1) pieces.feed(data + i, std::min(cut + 1, size - i), &b);
  if (a != b) std::abort();
  if (a.size() > size) std::abort();

  // Encode the input as characters, a byte after 0xFE counting as received
  // with a framing error, the way the terminal marks them.
  std::vector<uint16_t> sent;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      sent.push_back(data[i + 1] ? static_cast<uint16_t>(wavlift::kFramingError | data[i + 1])
                                 : wavlift::kBreakDetect);
      ++i;
    } else {
      sent.push_back(data[i]);
    }
  }
  std::vector<uint8_t> marked;
  for (uint16_t w : sent) {
    const uint8_t c = static_cast<uint8_t>(w);
    if (w & 0xFF00)
      marked.insert(marked.end(), {0xFF, 0x00, c});
    else if (c == 0xFF)
      marked.insert(marked.end(), {0xFF, 0xFF});
    else
      marked.push_back(c);
  }
  wavlift::ParmrkDecoder d;
  std::deque<uint16_t> back;
  d.feed(marked.data(), marked.size(), &back);
  if (std::vector<uint16_t>(back.begin(), back.end()) != sent) std::abort();
  return 0;
}
