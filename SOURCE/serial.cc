// Parts of the serial port service that every platform shares.
#include "serial.h"

namespace wavlift {

int lineSpeed(uint8_t lineParams) {
  static const int kSpeeds[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  return kSpeeds[lineParams >> 5];
}

std::string describeReceiveFlags(uint16_t word) {
  std::string text;
  auto add = [&text](const char* what) {
    text += text.empty() ? "a " : " and a ";
    text += what;
  };
  if (word & kBreakDetect) add("break");
  if (word & kFramingError) add("framing error");
  if (word & kParityError) add("parity error");
  if (word & kOverrunError) add("overrun");
  if (text.empty() && (word & kReceiveFlags)) add("line error");
  return text;
}

}  // namespace wavlift
