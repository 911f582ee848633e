// The instrument's LAN interface, which its VXI-11 links and its socket
// clients share: their messages, the commands' turn (with --realtime each
// takes its time, as from the line, but nothing crosses at a character's
// pace) and the one output the responses go to. One client's exchange at a
// time: while a client's query is being answered, another's message waits,
// so that it neither interrupts that response nor takes it; a client that
// takes nothing of its response for kHold lets the others in, so that one
// that asks and never reads holds nobody up for long. A client that goes
// leaves its unsent bytes in the output for whoever comes next, as an
// instrument's output keeps them. No I/O, no clock of its own.
#ifndef SCOPESIM_LAN_H
#define SCOPESIM_LAN_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "line.h"
#include "queue.h"
#include "scope.h"

namespace scopesim {

// A line for the log from the LAN: what happened, and to whom
// ("socket:2", "vxi11:1", or the server's name).
using LanLog = std::function<void(const std::string& text, const std::string& who)>;

class Lan {
 public:
  using Time = Clock::time_point;
  static constexpr std::chrono::seconds kHold{2};
  struct Options {
    bool realtime = false;               // commands take their time, in turn
    std::chrono::microseconds delay{0};  // with realtime, added to every command's time
  };
  // lineSpeed: a speed change carried out (RS232:BAUD, RS232:PRESET) also
  // holds for the RS-232 port, the instrument's other end.
  Lan(Scope& scope, const Options& options, LanLog log, std::function<void(int)> lineSpeed);

  // A client comes. One that claims (a socket client, which is sent all
  // that is for it) takes over the bytes an earlier client left unsent,
  // when that one goes if it has not gone yet, unless it spoke first.
  int join(const std::string& who, bool claims);
  void leave(int client);
  const std::string& who(int client) const;

  // Whether a message of this client is taken now, rather than waiting
  // for another client's exchange to end.
  bool mayTalk(int client, Time now) const {
    return owner_ == 0 || owner_ == client || now >= progress_ + kHold;
  }
  // When a stalled exchange lets the others in; Time::max() when none is
  // under way or it has already.
  Time holdEnds(Time now) const;
  // A message, whole and without its terminator. As on the line, it throws
  // away what has not gone out.
  void message(int client, const std::string& text, Time now);
  // Carries out the commands that are done by now.
  void advance(Time now);
  Time nextDue() const { return queue_.empty() ? Time::max() : queue_.nextDue(); }

  // VXI-11's reads: up to `most` bytes, ending early after termChar (-1:
  // none) or at the end of a response message.
  struct Ended {
    bool end = false;    // the response message's last byte is in
    bool chr = false;    // it ends with termChar
    bool count = false;  // `most` bytes came
  };
  enum class Read { kWait, kData, kDrop };
  // kWait while the read cannot end yet; kDrop when all that is left goes
  // with a connection that drops, and is lost.
  Read read(int client, size_t most, int termChar, std::string* data, Ended* ended, Time now);
  // Whatever is there, up to `most` bytes: a read that waited long enough.
  std::string readWhatIs(int client, size_t most, Time now);
  // Whether there is something for this client to read (the status byte's MAV).
  bool hasOutput(int client) const { return readable(client) && unsent() > 0; }

  // A socket's writes: the bytes at the front of the output while they are
  // this client's, and whether the connection drops once they are out.
  struct Out {
    const char* data = nullptr;
    size_t size = 0;
    bool dropAfter = false;
  };
  Out pending(int client) const;
  void sent(int client, size_t count, Time now);

  // A device clear: what has not gone out and the commands not yet done
  // are thrown away.
  void clear(int client);
  size_t unsent() const;

 private:
  struct Chunk {
    std::string bytes;
    size_t sent = 0;
    bool end = false;   // ends a response message
    bool drop = false;  // the connection drops once it is out
  };
  bool readable(int client) const { return owner_ == 0 || owner_ == client; }
  void carryOut(Step& step, int client);
  void put(const Event& e, int client);
  // Bytes taken from the front of the output; the client then holds the rest.
  void consume(int client, size_t count, std::string* into, Time now);
  // The exchange is over once nothing is left to send or to carry out.
  void settle();

  Scope& scope_;
  Options options_;
  LanLog log_;
  std::function<void(int)> lineSpeed_;
  CommandQueue queue_;
  std::deque<int> queued_;  // whose each queued command is
  struct Client {
    std::string who;
    bool claims = false;
    bool spoke = false;  // has sent a message
  };
  std::map<int, Client> clients_;
  int next_ = 1;
  int owner_ = 0;    // the client whose exchange is under way; 0 for none
  Time progress_{};  // when it last moved: a message, a response, bytes taken
  std::deque<Chunk> output_;
};

}  // namespace scopesim

#endif
