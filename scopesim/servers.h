// The LAN servers' sockets, on 127.0.0.1 only: the VXI-11 core and abort
// channels and the raw socket server, for the simulator's one loop, which
// waits on them with the terminal. Nothing blocks: a connection is read
// only while what it sent earlier has been dealt with and its answers are
// out, so that a client that sends without reading, or floods, holds its
// own buffers and no more. A raw socket's messages end with LF (CR LF
// too); its responses go out as its socket takes them, and what it has
// not taken when it goes stays in the instrument. A connection that asks
// for a record beyond the cap, or loses its line to a fault, is closed.
#ifndef SCOPESIM_SERVERS_H
#define SCOPESIM_SERVERS_H

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lan.h"
#include "rpc.h"
#include "vxi11.h"

namespace scopesim {

class LanServers : private Vxi11::Sink {
 public:
  using Time = Clock::time_point;
  struct Options {
    bool vxi11 = false;
    uint16_t vxi11Port = 0;  // the core channel's; 0 for any free one
    std::string device = "inst0";
    uint32_t maxRecvSize = 1024;
    bool socket = false;
    uint16_t socketPort = 0;  // 0 for any free one
  };
  // Connections at once, all servers together; more are closed at once.
  static constexpr size_t kMaxConnections = 64;

  LanServers(Lan& lan, LanLog log);
  ~LanServers() override;
  LanServers(const LanServers&) = delete;
  LanServers& operator=(const LanServers&) = delete;
  // Opens the listening sockets; false, with the reason, when a port
  // cannot be had.
  bool open(const Options& options, std::string* err);
  uint16_t corePort() const { return corePort_; }
  uint16_t abortPort() const { return abortPort_; }
  uint16_t socketPort() const { return socketPort_; }

  // Appends the descriptors to wait on; handle() takes what ppoll found on
  // those same entries.
  void pollSet(std::vector<pollfd>* fds);
  void handle(const pollfd* fds, Time now);
  // Carries on as far as the time and the instrument allow: commands done,
  // waits ended, messages taken, bytes sent.
  void advance(Time now);
  Time nextWake(Time now) const;

 private:
  enum Kind { kCore, kAbortChannel, kRaw };
  struct Conn {
    Conn(int fd, Kind kind, size_t maxRecord) : fd(fd), kind(kind), records(maxRecord) {}
    int fd;
    Kind kind;
    rpc::Records records;  // VXI-11: the records arriving
    std::string out;       // VXI-11: answers not yet taken by the socket
    size_t outAt = 0;
    int client = 0;                    // raw: its client on the LAN interface
    std::string line;                  // raw: the message arriving
    bool overflow = false;             // raw: that message is longer than the input buffer
    std::deque<std::string> messages;  // raw: whole, waiting their turn
    bool dropped = false;              // to be closed: a fault, or a record beyond the cap
    bool closing = false;              // shut down for writing; read and thrown away until its end
    Time closeBy{};
  };
  void reply(int conn, const std::string& record) override;
  void drop(int conn) override;

  int listenOn(uint16_t port, uint16_t* bound, std::string* err);
  void accept(int listener, Kind kind);
  void receive(int id, Conn& c, Time now);
  void take(Conn& c, const char* data, size_t size);
  // Serves a connection as far as it goes; true when something moved.
  bool serve(int id, Conn& c, Time now);
  bool flush(Conn& c);
  // The instrument is told that the client went; the socket is shut down
  // and what still comes from it is thrown away for a moment, so that the
  // client reads what was sent before the close rather than a reset.
  void retire(int id, Conn& c, Time now, const std::string& why);
  void close(int id);
  std::string name(int id, const Conn& c) const;

  Lan& lan_;
  LanLog log_;
  std::unique_ptr<Vxi11> vxi11_;
  int coreListener_ = -1;
  int abortListener_ = -1;
  int rawListener_ = -1;
  uint16_t corePort_ = 0;
  uint16_t abortPort_ = 0;
  uint16_t socketPort_ = 0;
  size_t maxRecord_ = 0;
  std::map<int, Conn> conns_;
  int next_ = 1;
  std::vector<int> polled_;  // what each entry of the last pollSet() stands for
  bool busy_ = false;        // advance() stopped with work left
};

}  // namespace scopesim

#endif
