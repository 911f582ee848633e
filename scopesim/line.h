// The serial line between the two ends: what a receiver that runs at one
// speed makes of characters sent at another, bit by bit, and the line's pace
// in both directions. The PC's characters take their ten bits' time each to
// cross, and reach the instrument's receiver as they cross, at the speeds the
// two ends run at by then; the instrument's replies go out at the speed it
// sends them, garbled for a PC that listens at another; the line drops once
// the bytes before the drop are out. It does no I/O and reads no clock: the
// time comes with every call.
#ifndef SCOPESIM_LINE_H
#define SCOPESIM_LINE_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace scopesim {

// The characters a UART listening at heardAt baud receives when these are
// sent back to back at sentAt baud, 8N1, with the line idle before and after.
// At equal speeds they arrive as they were sent.
std::string garble(const std::string& bytes, int sentAt, int heardAt);

using Clock = std::chrono::steady_clock;

// A character's time on the line, ten bits at this speed (9600 baud for
// none known).
std::chrono::microseconds charTime(int speed);

// A line for the log, with the PC's speed and the instrument's as it tells.
using Logger = std::function<void(const std::string& text, int pc, int instrument)>;

// Bytes moved to the terminal at a time when not at the line's pace: more
// than any reply of a 2500-point record, which so go out in one piece as
// they always have, and little enough to garble at any two speeds.
constexpr size_t kChunk = 16384;
// The PC's characters still on their way at the line's pace: a PC that
// writes faster than its line carries them waits, as on a UART.
constexpr size_t kMaxInFlight = 65536;

class Line {
 public:
  using Time = Clock::time_point;

  // The instrument's end, which the PC's characters reach. What it carries
  // out meanwhile (a speed change above all) holds for the characters that
  // cross after it.
  class End {
   public:
    virtual ~End() = default;
    // When it next does something of its own accord; Time::max() for never.
    virtual Time nextDue() const = 0;
    // Does that, at `now`, with the PC's port at pc.
    virtual void carryOutNext(Time now, int pc) = 0;
    // A character as its receiver delivers it, complete at `at`; noise is a
    // character sent at another speed than it listens at.
    virtual void receive(char c, bool noise, Time at, int pc) = 0;
  };

  // realtime: every character takes its time on the line; otherwise the
  // PC's characters arrive as they are read and replies go out in pieces
  // of kChunk. maxOutput: the most bytes waiting to go out; a response that
  // would go beyond is lost, as an output queue that overflows loses it.
  Line(bool realtime, size_t maxOutput, Logger log);

  // The speed the instrument's end runs at, as far as it has carried out
  // its commands.
  int instrumentSpeed() const { return listen_; }
  void setInstrumentSpeed(int speed) { listen_ = speed; }

  // Bytes the PC wrote, read from the terminal at `now` with its port at pc.
  void fromPc(const std::string& bytes, int pc, Time now, End& end);
  // Hands the instrument the characters that have crossed by `now`, then
  // lets it do what falls due by then.
  void advance(int pc, Time now, End& end);
  // Whether the terminal may be read: not while kMaxInFlight characters are
  // still on their way.
  bool takesInput() const { return in_.size() < kMaxInFlight; }

  // A response of the instrument, sent at `speed`; with dropAfter the line
  // drops once it is out.
  void send(std::string bytes, int speed, bool dropAfter, int pc, Time now);
  // The bytes the instrument has still to send, in the line or not.
  size_t unsent() const;
  // Throws away the reply that has not gone out, when there is one and the
  // line is not dropping.
  void interrupt(int pc);
  // Nothing is on its way in either direction.
  bool quiet() const { return unsent() == 0 && in_.empty(); }

  // Whether there is something to write to the terminal by `now`.
  bool wantsToWrite(Time now) const;
  // The bytes to write to the terminal now, as the PC's port at pc hears
  // them; written() says how many it took.
  const std::string& toPc(int pc, Time now);
  void written(size_t count) { wire_.erase(0, count); }
  // The line is to drop: what went before the drop has all been written.
  bool dropDue() const { return dropping_ && wire_.empty(); }
  void drop(int pc);
  // When something on the line falls due next (a character's arrival, the
  // next character's slot out); Time::max() for nothing.
  Time nextWake(Time now) const;

 private:
  struct Inbound {
    char c;
    Time due;  // when its stop bit is over
  };
  struct Chunk {
    std::string bytes;
    size_t sent = 0;
    int speed = 9600;
    bool dropLine = false;
    bool garbled = false;  // logged as heard at another speed
  };
  void deliver(const std::deque<Inbound>& chars, int pc, Time now, End& end);

  bool realtime_;
  size_t maxOutput_;
  Logger log_;
  int listen_ = 9600;
  std::deque<Inbound> in_;  // the PC's characters still on the line
  Time inFree_{};           // the PC's next free character slot
  std::deque<Chunk> out_;   // the instrument's responses not yet on the line
  std::string wire_;        // bytes on their way to the PC, as it hears them
  Time outFree_{};          // the instrument's next free character slot
  bool dropping_ = false;
};

}  // namespace scopesim

#endif
