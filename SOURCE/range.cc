/*
 * Turns the start and stop asked for into a range inside the record, clamping each alone before
 * comparing the two. Notes wait in two lists until the end, because stop is worked out before
 * start but told after it.
 */
#include "range.h"

#include <string>
#include <vector>

namespace wavlift {
namespace {

// The lower bound is applied last, so even a record length below 1 gives 1. The value narrows to
// int only once it is within bounds.
int clampPoint(long long value, int recordLength) {
  if (value > recordLength) value = recordLength;
  if (value < 1) value = 1;
  return static_cast<int>(value);
}

}  // namespace

Range clampRange(const PointAsked& start, const PointAsked& stop, int recordLength, Notes* notes) {
  // The readings go from the last argument to the first, as they always
  // have; their notes follow the arguments' order.
  std::vector<std::string> startNotes, stopNotes;
  auto clamp = [&](const char* what, const PointAsked& asked, std::vector<std::string>* said) {
    const int point = clampPoint(asked.value, recordLength);
    if (point != asked.value)
      said->push_back(std::string(what) + " " +
                      (asked.shown.empty() ? std::to_string(asked.value) : asked.shown) +
                      " is outside 1 to " + std::to_string(recordLength) + "; using " +
                      std::to_string(point));
    return point;
  };
  Range range;
  range.stop = stop.given ? clamp("stop", stop, &stopNotes) : recordLength;
  range.start = start.given ? clamp("start", start, &startNotes) : 1;
  // With a record of 2500, start 3000 and stop 100 become 2500 and 100, then start becomes 1.
  if (range.stop < range.start) {
    stopNotes.push_back("start " + std::to_string(range.start) + " is after stop " +
                        std::to_string(range.stop) + "; starting at 1");
    range.start = 1;
  }
  if (notes) {
    for (const std::string& note : startNotes) notes->add(note);
    for (const std::string& note : stopNotes) notes->add(note);
  }
  return range;
}

}  // namespace wavlift
