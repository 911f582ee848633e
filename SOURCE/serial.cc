// Parts of the serial port service that every platform shares.
#include "serial.h"

namespace wavlift {

// Looks a baud rate up in the instrument's speed list, and words a received character's
// line-status flags for error messages.
bool isInstrumentSpeed(int baud) {
  for (int s : kInstrumentSpeeds)
    if (s == baud) return true;
  return false;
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
  // A flag in kReceiveFlags that no test above names still yields text, so the result is empty
  // only without flags.
  if (text.empty() && (word & kReceiveFlags)) add("line error");
  return text;
}

}  // namespace wavlift
