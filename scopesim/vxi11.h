// The instrument's VXI-11 server without its sockets: the core channel's
// procedures (links, writes in pieces up to END, reads up to a size, the
// end of a message or a character, the status byte, device clear, locks)
// and the abort channel's device_abort, on the LAN interface the socket
// clients share. A call that has to wait (a read before its response is
// there, a write while another client's exchange goes on, a lock another
// link holds) waits up to its timeout, bounded, and is ended early by an
// abort; meanwhile that connection's further calls wait behind it. The
// answers go to a sink; the time comes with every call.
#ifndef SCOPESIM_VXI11_H
#define SCOPESIM_VXI11_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "lan.h"
#include "rpc.h"

namespace scopesim {

constexpr uint32_t kCoreProgram = 395183;
constexpr uint32_t kAbortProgram = 395184;
constexpr uint32_t kVxi11Version = 1;

// The procedures, and what their answers say.
namespace vxi11 {
enum Procedure : uint32_t {
  kNull = 0,
  kDeviceAbort = 1,  // on the abort channel
  kCreateLink = 10,
  kWrite = 11,
  kRead = 12,
  kReadStb = 13,
  kTrigger = 14,
  kClear = 15,
  kRemote = 16,
  kLocal = 17,
  kLock = 18,
  kUnlock = 19,
  kEnableSrq = 20,
  kDocmd = 22,
  kDestroyLink = 23,
  kCreateIntrChan = 25,
  kDestroyIntrChan = 26,
};
enum Error : int32_t {
  kNoError = 0,
  kSyntaxError = 1,
  kNotAccessible = 3,
  kInvalidLink = 4,
  kParameterError = 5,
  kNotSupported = 8,
  kOutOfResources = 9,
  kLocked = 11,
  kNoLock = 12,
  kIoTimeout = 15,
  kAborted = 23,
};
// Flags of a call, and reasons a read ended.
constexpr uint32_t kWaitLock = 1;
constexpr uint32_t kEnd = 8;
constexpr uint32_t kTermCharSet = 128;
constexpr int32_t kReasonCount = 1;
constexpr int32_t kReasonChr = 2;
constexpr int32_t kReasonEnd = 4;
}  // namespace vxi11

class Vxi11 {
 public:
  using Time = Clock::time_point;
  enum Channel { kCoreChannel, kAbortChannel };
  struct Options {
    std::string device = "inst0";  // the one device create_link gives a link to
    uint32_t maxRecvSize = 1024;   // announced: longer writes come in pieces
    uint16_t abortPort = 0;        // announced for the abort channel
  };
  // The longest any call waits, whatever its timeouts say.
  static constexpr std::chrono::seconds kMaxWait{120};
  // Links at once, over every connection.
  static constexpr size_t kMaxLinks = 32;

  // Where answers go: a record for a connection, or the connection's end.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void reply(int conn, const std::string& record) = 0;
    virtual void drop(int conn) = 0;
  };
  Vxi11(Lan& lan, const Options& options, Sink& sink, LanLog log);

  // One call's record from a connection of a channel. Its answer goes to
  // the sink now, or when its wait ends; until then the connection's next
  // record is kept back, as RPC over TCP answers in order.
  void call(Channel channel, int conn, const std::string& record, Time now);
  // Whether a call of this connection is still waiting.
  bool waiting(int conn) const { return waits_.count(conn) > 0; }
  // Ends the waits that can end by now.
  void advance(Time now);
  Time nextWake() const;
  // A connection is gone: its links go, and a lock with them.
  void closed(int conn);

 private:
  struct Link {
    int conn = 0;
    int client = 0;       // on the LAN interface
    std::string message;  // the pieces of a write so far
    bool overflow = false;
  };
  // A call's arguments, and where its waits end.
  struct Request {
    int conn = 0;
    uint32_t xid = 0;
    uint32_t proc = 0;
    int32_t lid = 0;
    uint32_t flags = 0;
    uint32_t requestSize = 0;
    int termChar = -1;
    std::string data;  // device_write's, or create_link's device name
    bool lockDevice = false;
    bool appended = false;  // a write's data is in its link's message
    bool aborted = false;
    Time lockUntil{};
    Time ioUntil{};
    Time waitUntil{};  // where the wait it is in ends
  };
  void core(const rpc::Call& call, const std::string& record, int conn, Time now);
  void abortChannel(const rpc::Call& call, const std::string& record, int conn, Time now);
  // Carries a request as far as it goes; true once it is answered.
  bool attempt(Request& r, Time now);
  bool createLink(Request& r, Time now);
  bool write(Request& r, Link& link, Time now);
  bool read(Request& r, Link& link, Time now);
  // Whether another link's lock keeps this request waiting (false) or
  // refuses it (true, answered with error 11); neither when it may go on.
  enum class Lock { kFree, kWait, kRefused };
  Lock lockFor(Request& r, Time now);
  // Whether the request waits on until `deadline`, which it then wakes at.
  static bool waitTill(Request& r, Time deadline, Time now);
  void answer(const Request& r, const std::string& results);
  void error(const Request& r, int32_t code);
  Link* linkOf(const Request& r);
  void destroy(int32_t lid);

  Lan& lan_;
  Options options_;
  Sink& sink_;
  LanLog log_;
  std::map<int32_t, Link> links_;
  int32_t nextLink_ = 1;
  int32_t lockHolder_ = 0;        // 0: none
  std::map<int, Request> waits_;  // by connection
};

}  // namespace scopesim

#endif
