// ONC RPC version 2 as the LAN servers speak it over TCP (RFC 5531, XDR of
// RFC 4506): XDR's four-byte units read with every length checked against
// what is left, the record marking's fragments put together up to a cap, a
// call's header read and every answer a server gives, and the calls and
// replies of a client for the portmapper and the tests. No I/O.
#ifndef SCOPESIM_RPC_H
#define SCOPESIM_RPC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace scopesim {
namespace rpc {

// Reads XDR from a record. Every read checks that the bytes are there; a
// failed read leaves the reader failed, so that a sequence of reads can be
// checked once at its end.
class Reader {
 public:
  explicit Reader(const std::string& data, size_t offset = 0) : data_(data), pos_(offset) {}
  // It reads the record as it goes: a temporary one would be gone.
  explicit Reader(const std::string&& data, size_t offset = 0) = delete;
  bool u32(uint32_t* value);
  bool i32(int32_t* value);
  // XDR's bool is 0 or 1; anything else is no bool.
  bool boolean(bool* value);
  // Variable-length opaque data or a string of at most `most` bytes, padded
  // to a four-byte boundary.
  bool opaque(std::string* value, size_t most = SIZE_MAX);
  bool ok() const { return ok_; }
  size_t left() const { return data_.size() - pos_; }
  size_t offset() const { return pos_; }

 private:
  bool fail() { return ok_ = false; }
  const std::string& data_;
  size_t pos_;
  bool ok_ = true;
};

class Writer {
 public:
  Writer& u32(uint32_t value);
  Writer& i32(int32_t value) { return u32(static_cast<uint32_t>(value)); }
  Writer& opaque(const char* data, size_t size);
  Writer& opaque(const std::string& data) { return opaque(data.data(), data.size()); }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// Record marking: a record goes as fragments, each behind four bytes that
// hold its length and, in the top bit, whether it is the record's last.
class Records {
 public:
  // The most bytes a record may hold, all fragments together.
  explicit Records(size_t maxRecord) : max_(maxRecord) {}
  void feed(const char* data, size_t size) { in_.append(data, size); }
  enum Next { kRecord, kMore, kTooLong };
  // The next whole record. kTooLong as soon as a fragment's header says the
  // record would pass the cap: nothing after it can be trusted, and its
  // bytes are never awaited.
  Next next(std::string* record);
  // Bytes received and not yet handed out in a record.
  size_t buffered() const { return in_.size() - pos_ + current_.size(); }

 private:
  size_t max_;
  std::string in_;
  size_t pos_ = 0;
  std::string current_;  // the record's fragments so far
};

// A record as one last fragment.
std::string frame(const std::string& record);

constexpr uint32_t kCall = 0;
constexpr uint32_t kReply = 1;
constexpr uint32_t kVersion = 2;
constexpr uint32_t kAuthNone = 0;
constexpr uint32_t kAuthSys = 1;
// An opaque_auth's body holds at most this many bytes.
constexpr size_t kMaxAuth = 400;

enum AcceptStat : uint32_t {
  kSuccess = 0,
  kProgUnavail = 1,
  kProgMismatch = 2,
  kProcUnavail = 3,
  kGarbageArgs = 4,
  kSystemErr = 5,
};
enum AuthStat : uint32_t {
  kAuthBadCred = 1,
  kAuthRejectedCred = 2,
  kAuthBadVerf = 3,
};

struct Call {
  uint32_t xid = 0;
  uint32_t prog = 0;
  uint32_t vers = 0;
  uint32_t proc = 0;
  size_t args = 0;  // where the procedure's arguments start in the record
};

enum class Received {
  kCall,      // a call to carry out
  kAnswered,  // refused before its program was looked at: *answer says why
  kIgnored,   // no call (a reply, or too short to tell): nothing to answer
};
// Reads a call's header. Credentials of AUTH_NONE and AUTH_SYS are taken
// (the server trusts nobody less for either); any other flavour is refused.
Received readCall(const std::string& record, Call* call, std::string* answer);

// The server's answers to a call of this xid, with an AUTH_NONE verifier.
std::string success(uint32_t xid, const std::string& results);
std::string refused(uint32_t xid, AcceptStat why);  // PROG_UNAVAIL, PROC_UNAVAIL, GARBAGE_ARGS
std::string progMismatch(uint32_t xid, uint32_t low, uint32_t high);
std::string rpcMismatch(uint32_t xid);
std::string authError(uint32_t xid, AuthStat why);

// A client's call with AUTH_NONE, and what its reply says.
std::string call(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc,
                 const std::string& args);
struct Reply {
  uint32_t xid = 0;
  bool accepted = false;  // MSG_ACCEPTED, or else MSG_DENIED
  uint32_t stat = 0;      // accept_stat, or reject_stat when denied
  size_t results = 0;     // where the results (or the mismatch's versions) start
};
bool readReply(const std::string& record, Reply* reply);

}  // namespace rpc
}  // namespace scopesim

#endif
