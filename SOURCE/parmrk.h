// Decoding of the byte stream a POSIX terminal delivers with PARMRK set:
// 0xFF 0x00 X is X received with a framing or parity error, 0xFF 0x00 0x00 a
// break, 0xFF 0xFF a plain 0xFF byte. The result is one word per character,
// with the line-status flags in the high byte as the PC BIOS reported them.
#ifndef WAVLIFT_PARMRK_H
#define WAVLIFT_PARMRK_H

#include <cstddef>
#include <cstdint>
#include <deque>

namespace wavlift {

class ParmrkDecoder {
 public:
  void feed(const uint8_t* data, size_t size, std::deque<uint16_t>* out);
  // Forgets a mark sequence that was cut off (after input was discarded).
  void reset() { state_ = kPlain; }

 private:
  enum State { kPlain, kAfterFF, kAfterFF00 };
  State state_ = kPlain;
};

}  // namespace wavlift

#endif
