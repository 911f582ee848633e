// Waiting for what was sent to leave the port, against a queue that plays
// the hardware a test machine does not have: a USB-serial adapter whose
// kernel queue is empty while its chip still sends.
#include "drain.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace wavlift {
namespace {

using std::chrono::milliseconds;

class AdapterQueue : public OutputQueue {
 public:
  Io queued(size_t* count, std::string*) override {
    *count = counts.empty() ? 0 : counts.front();
    if (!counts.empty()) counts.pop_front();
    ++looks;
    return Io::kOk;
  }
  Io flush(Deadline by, std::string*) override {
    flushedAfterLooks = looks;
    flushBy = by;
    // The chip needs chipTime to send what it holds, unless the deadline
    // comes first (as the real flush is bounded by it).
    if (Clock::now() + chipTime > by) {
      pauseUntil(by);
      return Io::kTimeout;
    }
    pauseFor(std::chrono::duration_cast<milliseconds>(chipTime));
    return Io::kOk;
  }

  std::deque<size_t> counts;  // what successive looks at the queue find
  Clock::duration chipTime{};
  int looks = 0;
  int flushedAfterLooks = -1;
  Deadline flushBy{};
};

TEST(Drain, AnEmptyQueueWaitsForTheChipToFinish) {
  AdapterQueue q;
  q.counts = {12, 3};  // at 9600 baud: 12.5 ms, then 3 ms of characters
  q.chipTime = milliseconds(40);
  const Deadline by = Clock::now() + std::chrono::seconds(2);
  std::string err;
  const auto start = Clock::now();
  EXPECT_EQ(drainOutput(q, 9600, by, &err), Io::kOk) << err;
  EXPECT_EQ(q.flushedAfterLooks, 3) << "the device is asked only once the queue is empty";
  EXPECT_EQ(q.flushBy, by) << "within the caller's bound";
  EXPECT_GE(Clock::now() - start, milliseconds(40)) << "not before the chip has sent everything";
}

TEST(Drain, EndsAtTheDeadline) {
  // A queue that never empties (flow control holding the line, say) and a
  // chip that never finishes both end at the caller's deadline.
  AdapterQueue full;
  full.counts = std::deque<size_t>(1000, 100);
  AdapterQueue stuck;
  stuck.chipTime = std::chrono::hours(1);
  for (AdapterQueue* q : {&full, &stuck}) {
    std::string err;
    const auto start = Clock::now();
    EXPECT_EQ(drainOutput(*q, 9600, start + milliseconds(150), &err), Io::kTimeout);
    EXPECT_LT(Clock::now() - start, milliseconds(400));
  }
  EXPECT_EQ(full.flushedAfterLooks, -1);
}

}  // namespace
}  // namespace wavlift
