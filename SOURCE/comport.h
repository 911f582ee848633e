// The Com Port Control side of an RFC 2217 connection: the requests that set
// the server's line up, and the waits for the answers that matter. A speed
// change waits for the server to say the speed it set, a purge for the
// server to say it has emptied its buffer; the rest (8N1, flow control, the
// modem lines, the line-state mask) is sent and not waited for, since a
// server on a line without modem lines does not answer those. A server that
// lets an awaited answer go unanswered is waited for no more and is told of
// once in the notes.
#ifndef WAVLIFT_COMPORT_H
#define WAVLIFT_COMPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "system.h"
#include "telnet.h"

namespace wavlift {

// What the control layer needs of the connection it runs on.
class ComPortLink {
 public:
  virtual ~ComPortLink() = default;
  // Sends what the session holds for the server, by the deadline.
  virtual Io transmit(Deadline by, std::string* err) = 0;
  // Waits by the deadline for bytes from the server and takes them; the
  // replies among them come to ComPortControl::take in order.
  virtual Io await(Deadline by, std::string* err) = 0;
};

class ComPortControl {
 public:
  // shown: the server as messages name it.
  ComPortControl(telnet::Session* session, ComPortLink* link, std::string shown)
      : session_(session), link_(link), shown_(std::move(shown)) {}

  // Asks for the speed in baud, and the first time for the rest of the line's
  // set-up, sent by sendBy; then waits for the answer to the speed, unless a
  // stop signal has come. *speed becomes baud once the request is with the
  // server, unless the server's answer says it set another speed (kError).
  Io setSpeed(int baud, Deadline sendBy, int* speed, std::string* err);
  // Asks the server to empty its receive buffer and waits for its answer.
  // True when the answer came, which has dropped what came ahead of it.
  bool purge();

  // Takes a reply of the server's as the session decoded it. True for the
  // answer to an awaited purge: what the server sent ahead of it had left
  // before it emptied its buffer, and is as stale as what it emptied.
  bool take(const telnet::Received& reply);

  std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }

 private:
  // Requests of one kind whose answers are awaited. A server answers in the
  // order it was asked, so an answer that comes while none is owed is none
  // of ours. Once the server lets one go unanswered, none of that kind is
  // awaited again: a server that never confirms would otherwise cost every
  // query of the run the whole wait.
  struct Awaited {
    int owed = 0;
    bool unconfirmed = false;
  };
  // Waits until the server has answered every request of that kind, or the
  // time for an answer has passed.
  Io awaitAnswers(const Awaited& kind, std::string* err);
  void goOnWithout(Awaited* kind, const char* what);

  telnet::Session* session_;
  ComPortLink* link_;
  std::string shown_;
  bool configured_ = false;
  Awaited speedAnswers_, purgeAnswers_;
  uint32_t speedSet_ = 0;  // what the server's last SET-BAUDRATE answer said
  std::vector<std::string> notes_;
};

}  // namespace wavlift

#endif
