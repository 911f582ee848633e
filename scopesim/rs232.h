// The instrument's RS-232 interface, its end of the line: the receiver that
// makes messages of the characters the line delivers (a new message throws
// away a reply not yet out; garbage and what the input buffer cannot hold
// are ignored), the input buffer where commands wait their turn, and what
// carrying them out sends back; and the end of a run, for a simulator that
// ends with one.
#ifndef SCOPESIM_RS232_H
#define SCOPESIM_RS232_H

#include <chrono>
#include <cstddef>
#include <string>

#include "line.h"
#include "queue.h"
#include "scope.h"

namespace scopesim {

// The longest message and the most commands the input buffer holds; a
// line that sends more without end loses what does not fit.
constexpr size_t kMaxMessage = 65536;
constexpr size_t kMaxQueued = 4096;
// The most bytes waiting to go out: a response more than the longest.
constexpr size_t kMaxOutput = kMaxResponse + 65536;

class Rs232 : public Line::End {
 public:
  struct Options {
    bool realtime = false;               // commands take their time, in turn
    bool once = false;                   // the simulator ends with the first run
    std::chrono::microseconds delay{0};  // with realtime, added to every command's time
  };
  Rs232(Scope& scope, Line& line, const Options& options, Logger log);

  Line::Time nextDue() const override;
  void carryOutNext(Line::Time now, int pc) override;
  void receive(char c, bool noise, Line::Time at, int pc) override;

  // With once, whether the simulator is done: a run has ended, its bytes
  // have crossed and the PC is back at 9600 baud, or two seconds have
  // passed. Logged once it is.
  bool finished(Line::Time now, int pc);
  // When to be asked again, whatever the line does: the next command done,
  // or a look at the PC's speed while a run's end lingers.
  Line::Time nextWake(Line::Time now) const;

 private:
  // What a command does once the instrument has carried it out.
  void carryOut(Step& step, Line::Time now, int pc);

  Scope& scope_;
  Line& line_;
  Options options_;
  Logger log_;
  CommandQueue queue_;
  std::string pending_;  // the message being received
  bool pendingNoise_ = false;
  bool overflow_ = false;
  bool lingering_ = false;
  Line::Time lingerUntil_{};
};

}  // namespace scopesim

#endif
