// The instrument's input buffer: commands are carried out one after the
// other in the order they arrived, each taking its time, so that what a
// command does happens some milliseconds after it arrived, and later still
// when commands before it are still being carried out.
#ifndef SCOPESIM_QUEUE_H
#define SCOPESIM_QUEUE_H

#include <chrono>
#include <cstddef>
#include <deque>

#include "scope.h"

namespace scopesim {

class CommandQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // extra: time added to every command's, for an instrument slower than
  // most.
  explicit CommandQueue(std::chrono::microseconds extra);

  // A command that arrived complete at `arrival`.
  void push(Clock::time_point arrival, Step step);
  bool empty() const { return queue_.empty(); }
  size_t size() const { return queue_.size(); }
  // When the first command in the buffer will have been carried out.
  Clock::time_point nextDue() const { return queue_.front().due; }
  // Takes out the first command if it has been carried out by `now`.
  bool pop(Clock::time_point now, Step* step);
  // Forgets every command still waiting, as a device clear does.
  void clear() {
    queue_.clear();
    free_ = {};
  }

 private:
  struct Entry {
    Clock::time_point due;
    Step step;
  };
  std::chrono::microseconds extra_;
  std::deque<Entry> queue_;
  Clock::time_point free_{};  // when the last command taken in is done
};

}  // namespace scopesim

#endif
