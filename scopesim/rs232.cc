#include "rs232.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace scopesim {

Rs232::Rs232(Scope& scope, Line& line, const Options& options, Logger log)
    : scope_(scope), line_(line), options_(options), log_(std::move(log)), queue_(options.delay) {}

Line::Time Rs232::nextDue() const { return queue_.empty() ? Line::Time::max() : queue_.nextDue(); }

void Rs232::carryOutNext(Line::Time now, int pc) {
  Step step;
  if (queue_.pop(nextDue(), &step)) carryOut(step, now, pc);
}

void Rs232::carryOut(Step& step, Line::Time now, int pc) {
  for (Event& e : step.events) {
    if (!e.log.empty()) log_(e.log, pc, e.bytes.empty() ? line_.instrumentSpeed() : e.speed);
    if (!e.bytes.empty()) line_.send(std::move(e.bytes), e.speed, e.dropLine, pc, now);
  }
  if (step.lineSpeed) line_.setInstrumentSpeed(step.lineSpeed);
  if (options_.once && step.endsRun && !lingering_) {
    lingering_ = true;
    lingerUntil_ = now + std::chrono::seconds(2);
  }
}

void Rs232::receive(char c, bool noise, Line::Time at, int pc) {
  if (c != '\r' && c != '\n') {
    // As on an IEEE 488.2 instrument, the start of a new message
    // interrupts a reply that has not gone out completely; the rest of it
    // is dropped. Queries still waiting in the input buffer are answered.
    if (pending_.empty()) line_.interrupt(pc);
    if (pending_.size() < kMaxMessage)
      pending_ += c;
    else
      overflow_ = true;
    pendingNoise_ = pendingNoise_ || noise;
    return;
  }
  const std::string text = std::move(pending_);
  pending_.clear();
  if (pendingNoise_ || (noise && !text.empty())) {
    // Garbage never parses as a command.
    log_("ignored garbled message \"" + escaped(text) + "\"", pc, line_.instrumentSpeed());
    pendingNoise_ = overflow_ = false;
    return;
  }
  if (overflow_ || queue_.size() >= kMaxQueued) {
    log_("ignored a message of " + std::string(overflow_ ? "over " : "") +
             std::to_string(text.size()) + " bytes: the input buffer is full",
         pc, line_.instrumentSpeed());
    overflow_ = false;
    return;
  }
  std::vector<Step> steps;
  scope_.message(text, &steps);
  for (Step& step : steps) {
    log_(step.received, pc, line_.instrumentSpeed());
    if (options_.realtime)
      queue_.push(at, std::move(step));
    else
      carryOut(step, at, pc);  // without the line's pace a character arrives as it is read
  }
}

bool Rs232::finished(Line::Time now, int pc) {
  if (!lingering_ || (now < lingerUntil_ && pc != 9600) || !line_.quiet() || !queue_.empty())
    return false;
  log_("run ended", pc, line_.instrumentSpeed());
  return true;
}

Line::Time Rs232::nextWake(Line::Time now) const {
  // Nothing tells of the PC's port switching back but a look at it.
  const Line::Time look = lingering_ ? now + std::chrono::milliseconds(10) : Line::Time::max();
  return std::min(nextDue(), look);
}

}  // namespace scopesim
