/*
 * Checks a speed against the header's table, works out how long characters take on the line, and
 * names the status bits of a received word.
 */
#include "port.h"

namespace wavlift {

bool isInstrumentSpeed(int baud) {
  for (int s : kInstrumentSpeeds)
    if (s == baud) return true;
  return false;
}

// Twelve characters at 1200 baud are 120 bits, so 100000 microseconds.
std::chrono::microseconds lineTime(size_t characters, int speed) {
  return std::chrono::microseconds(static_cast<long long>(characters) * 10 * 1000000 /
                                   (speed > 0 ? speed : kSetUpSpeed));
}

std::string describeReceiveFlags(uint16_t word) {
  std::string text;
  auto add = [&text](const char* what) {
    text += text.empty() ? "" : " and ";
    text += what;
  };
  if (word & kBreakDetect) add("a break");
  if (word & kFramingError) add("a framing error");
  if (word & kParityError) add("a parity error");
  if (word & kOverrunError) add("an overrun");
  // Flag bits without a name above still give a text; only a zero high byte leaves it empty.
  if (text.empty() && (word & kReceiveFlags)) add("a line error");
  return text;
}

}  // namespace wavlift
