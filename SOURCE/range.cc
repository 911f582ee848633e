#include "range.h"

namespace wavlift {
namespace {

int clampPoint(long long value, int recordLength) {
  if (value > recordLength) value = recordLength;
  if (value < 1) value = 1;
  return static_cast<int>(value);
}

}  // namespace

void clampRange(const PointAsked& start, const PointAsked& stop, int recordLength, Settings* s,
                std::vector<std::string>* notes) {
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
  s->dataStop = stop.given ? clamp("stop", stop, &stopNotes) : recordLength;
  s->dataStart = start.given ? clamp("start", start, &startNotes) : 1;
  if (s->dataStop < s->dataStart) {
    stopNotes.push_back("start " + std::to_string(s->dataStart) + " is after stop " +
                        std::to_string(s->dataStop) + "; starting at 1");
    s->dataStart = 1;
  }
  if (!notes) return;
  notes->insert(notes->end(), startNotes.begin(), startNotes.end());
  notes->insert(notes->end(), stopNotes.begin(), stopNotes.end());
}

}  // namespace wavlift
