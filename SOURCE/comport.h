// The Com Port Control side of an RFC 2217 connection: the requests that set
// the server's line up, and the waits for the answers that matter. A speed
// change waits for the server to say the speed it set, a purge for the
// server to say it has emptied its buffer; the rest (8N1, flow control, the
// modem lines, the line-state mask) is sent and not waited for, since a
// server on a line without modem lines does not answer those. A server that
// lets an awaited answer go unanswered is waited for no more and is told of
// once in the notes. It asks its connection for what came; nothing calls it
// back.
#ifndef WAVLIFT_COMPORT_H
#define WAVLIFT_COMPORT_H

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "notes.h"
#include "socket.h"
#include "system.h"
#include "telnet.h"

namespace wavlift {

// The connection to a serial device server: the socket and, for RFC 2217,
// the Telnet session that turns the server's bytes into data and answers and
// ours into what goes out. The only part of it that waits is the socket.
class ServerConnection {
 public:
  explicit ServerConnection(bool telnet) : telnet_(telnet) {}

  Socket& socket() { return socket_; }
  telnet::Session& session() { return session_; }

  // Sends what the Telnet session holds for the server, by the deadline.
  Io transmit(Deadline by, std::string* err);
  // Sends the answers the Telnet session owes the server, by the deadline.
  // They leave at the next send or wait rather than from inside the read
  // that found them, where a server that takes nothing would hold the read;
  // a wait lets them take no longer than itself.
  Io passAnswers(Deadline by, std::string* err);
  // Sends data for the line, by the deadline.
  Io send(const void* data, size_t size, Deadline by, std::string* err);
  // Waits (by the deadline, or without wait not at all) for bytes from the
  // server and takes them in; before a wait, the answers the Telnet session
  // owes the server go out (see passAnswers). kHangup once the server has closed the
  // connection and everything before that is taken.
  Io pump(Deadline by, bool wait, std::string* err);
  // Decodes what was taken in, in order: data characters go to data(),
  // until one of the server's Com Port answers comes, which is given. False
  // when nothing but data was left.
  bool nextAnswer(telnet::Received* answer);
  // The line's characters that arrived, the receive-status flags of a
  // character the server reported a line error for included.
  std::deque<uint16_t>& data() { return data_; }
  // Drops every character that arrived, and a line error still pending.
  void dropData();
  bool closed() const { return closed_; }

 private:
  bool telnet_;
  Socket socket_;
  telnet::Session session_;
  std::deque<uint16_t> data_;
  bool closed_ = false;
  std::string closedWhy_;
};

class ComPortControl {
 public:
  // shown: the server as messages name it.
  ComPortControl(ServerConnection* connection, Notes* notes, std::string shown)
      : connection_(connection), notes_(notes), shown_(std::move(shown)) {}

  // Asks for the speed in baud, and the first time for the rest of the line's
  // set-up, sent by sendBy; then waits for the answer to the speed, unless a
  // stop signal has come. *speed becomes baud once the request is with the
  // server, unless the server's answer says it set another speed (kError).
  Io setSpeed(int baud, Deadline sendBy, int* speed, std::string* err);
  // Asks the server to empty its receive buffer and waits for its answer,
  // which drops what came ahead of it: that had left the server before it
  // emptied its buffer, and is as stale as what it emptied. True when the
  // answer came.
  bool purge();

  // Takes an answer the connection decoded while the line's data was read.
  void take(const telnet::Received& answer);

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

  ServerConnection* connection_;
  Notes* notes_;
  std::string shown_;
  bool configured_ = false;
  Awaited speedAnswers_, purgeAnswers_;
  uint32_t speedSet_ = 0;  // what the server's last SET-BAUDRATE answer said
};

}  // namespace wavlift

#endif
