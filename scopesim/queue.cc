#include "queue.h"

#include <algorithm>
#include <utility>

namespace scopesim {

CommandQueue::CommandQueue(std::chrono::microseconds extra) : extra_(extra) {}

void CommandQueue::push(Clock::time_point arrival, Step step) {
  // A command starts when it has arrived and the one before it is done.
  free_ = std::max(free_, arrival) + step.time + extra_;
  queue_.push_back({free_, std::move(step)});
}

bool CommandQueue::pop(Clock::time_point now, Step* step) {
  if (queue_.empty() || queue_.front().due > now) return false;
  *step = std::move(queue_.front().step);
  queue_.pop_front();
  return true;
}

}  // namespace scopesim
