#include "drain.h"

#include <algorithm>

#include "port.h"

namespace wavlift {

Io drainOutput(OutputQueue& queue, int baud, Deadline by, std::string* err) {
  for (;;) {
    size_t count = 0;
    const Io io = queue.queued(&count, err);
    if (io != Io::kOk) return io;
    if (count == 0) break;
    if (Clock::now() >= by) return Io::kTimeout;
    // No event says "output empty": sleep for about the time the queued
    // characters need on the line, then look again.
    const auto need = lineTime(count, baud);
    const auto nap = std::clamp<Clock::duration>(need, std::chrono::milliseconds(1),
                                                 std::chrono::milliseconds(50));
    const Io waited = pauseUntil(std::min(by, Clock::now() + nap));
    if (waited != Io::kOk) return waited;
  }
  // An empty queue is not an empty line: USB-serial adapters count only the
  // kernel's buffer and the transfers in flight, while the chip's own FIFO
  // may still hold a command. Only the driver's wait reaches the chip.
  return queue.flush(by, err);
}

}  // namespace wavlift
