// Waiting until what was sent has left the port. The system's output queue
// can be watched while it empties; that the hardware behind it (a UART's
// shift register, a USB adapter's own buffer) has sent its last bit only the
// driver knows, through a call that blocks. Both platforms drain this way.
#ifndef WAVLIFT_DRAIN_H
#define WAVLIFT_DRAIN_H

#include <cstddef>
#include <string>

#include "system.h"

namespace wavlift {

class OutputQueue {
 public:
  virtual ~OutputQueue() = default;
  // How many characters the system still holds to send.
  virtual Io queued(size_t* count, std::string* err) = 0;
  // Returns when the device has sent everything, by the deadline at the latest.
  virtual Io flush(Deadline by, std::string* err) = 0;
};

// Waits for the queue to empty, napping about as long as its characters need
// on a line of the given speed, then lets the device confirm. Ends with
// kTimeout at the deadline and kInterrupted at a stop signal.
Io drainOutput(OutputQueue& queue, int baud, Deadline by, std::string* err);

}  // namespace wavlift

#endif
