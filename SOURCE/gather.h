// Receiving a curve: its characters come one after another at the line's
// speed, one every 8.3 ms at 1200 baud, and a port that woke up for each
// would cost more than the whole transfer needs. A port that is told more
// are right behind takes them in reads of up to kGather, and once some
// have come lets the rest gather for their time on the line.
#ifndef WAVLIFT_GATHER_H
#define WAVLIFT_GATHER_H

#include <chrono>
#include <cstddef>

namespace wavlift {

constexpr size_t kGather = 64;

// The characters one read takes of those the caller expects: 1 to kGather.
size_t gatherCount(size_t expected);

// How long to let the rest of a read gather once `have` characters of it
// have come: the time the missing ones take on the line at the speed. Zero
// when none has come yet (the port waits for the first as for any), when
// the read has all it takes, or while the speed is not set.
std::chrono::microseconds gatherTime(size_t have, size_t expected, int speed);

}  // namespace wavlift

#endif
