// A TCP connection, over IPv4 or IPv6, whose every wait is bounded and
// ended by a stop signal. What arrives is acknowledged at once, not after
// the system's delay: a server that holds its next answer until we have
// acknowledged the last one would otherwise make every answer wait for it.
// One implementation per platform sits behind it.
#ifndef WAVLIFT_SOCKET_H
#define WAVLIFT_SOCKET_H

#include <cstddef>
#include <string>

#include "system.h"

namespace wavlift {

// The most a receive takes from the connection in one call.
constexpr size_t kReceivePiece = 64 * 1024;

class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connects to host and port by the deadline. On failure says why, naming
  // the server as shown: "cannot reach lab-pi:3001: Connection refused", or
  // "cannot find the host lab-pi: ..." for a name that does not resolve.
  Io connect(const std::string& host, const std::string& port, const std::string& shown,
             Deadline by, std::string* err);
  // Hands all the bytes to the system, by the deadline.
  Io send(const void* data, size_t size, Deadline by, std::string* err);
  // Waits by the deadline for bytes to arrive, then appends all that have.
  // kHangup when the other end has closed the connection.
  Io receive(std::string* into, Deadline by, std::string* err);
  // Appends what has arrived already, without waiting, at most about
  // kReceivePiece bytes a call.
  Io receiveNow(std::string* into, std::string* err);
  // The address connected to, in figures ("192.168.1.20", "fe80::1%eth0"):
  // a second connection to the same host looks nothing up again and reaches
  // the same machine. Empty where the system does not tell.
  std::string peerHost() const;
  // Bytes handed to the system since the connection opened.
  unsigned long long handed() const { return handed_; }
  // What the system tells of the bytes handed to it.
  struct Progress {
    size_t unacknowledged = 0;  // not acknowledged by the other end, sent or not
    size_t held = 0;            // not even sent yet
    // How often the system sent again what went unacknowledged, counted
    // from the connection's start; only a change of it means anything.
    unsigned long long resent = 0;
    bool resentKnown = false;
  };
  // False, with *progress all zero, where the system tells nothing.
  bool progress(Progress* progress) const;

 private:
  long long fd_ = -1;
  unsigned long long handed_ = 0;
};

// The failure of a peer that did not answer in the time a step allows.
inline std::string noAnswerWithin(const std::string& shown, std::chrono::seconds limit) {
  return "cannot reach " + shown + ": no answer within " + std::to_string(limit.count()) + " s";
}

}  // namespace wavlift

#endif
