#include "parmrk.h"

#include "port.h"

namespace wavlift {

void ParmrkDecoder::feed(const uint8_t* data, size_t size, std::deque<uint16_t>* out) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    switch (state_) {
      case kPlain:
        if (b == 0xFF)
          state_ = kAfterFF;
        else
          out->push_back(b);
        break;
      case kAfterFF:
        if (b == 0xFF) {
          out->push_back(0x00FF);
          state_ = kPlain;
        } else if (b == 0x00) {
          state_ = kAfterFF00;
        } else {
          // The line discipline never produces this; keep both bytes as data
          // rather than lose one.
          out->push_back(0x00FF);
          out->push_back(b);
          state_ = kPlain;
        }
        break;
      case kAfterFF00:
        // Without parity checking on this line, a mark means a framing error;
        // a marked NUL is what the kernel delivers for a break.
        out->push_back(b == 0x00 ? kBreakDetect : static_cast<uint16_t>(kFramingError | b));
        state_ = kPlain;
        break;
    }
  }
}

}  // namespace wavlift
