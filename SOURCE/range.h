// The points a run fetches: start and stop clamped to the instrument's
// record as the tool always has, each correction told.
#ifndef WAVLIFT_RANGE_H
#define WAVLIFT_RANGE_H

#include "capture.h"
#include "notes.h"
#include "request.h"

namespace wavlift {

// The range from what was asked: a stop above the record becomes its last
// point, below 1 becomes 1; the same for start; a start after stop becomes
// 1. Without a stop, the whole record's end. Each correction goes into
// *notes (when given), start's before stop's.
Range clampRange(const PointAsked& start, const PointAsked& stop, int recordLength, Notes* notes);

}  // namespace wavlift

#endif
