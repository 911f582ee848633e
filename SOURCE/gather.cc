// How much of a curve a port lets gather, and for how long.
#include "gather.h"

#include <algorithm>

#include "port.h"

namespace wavlift {

size_t gatherCount(size_t expected) { return std::clamp<size_t>(expected, 1, kGather); }

std::chrono::microseconds gatherTime(size_t have, size_t expected, int speed) {
  const size_t want = gatherCount(expected);
  if (have == 0 || have >= want || speed <= 0) return std::chrono::microseconds::zero();
  return lineTime(want - have, speed);
}

}  // namespace wavlift
