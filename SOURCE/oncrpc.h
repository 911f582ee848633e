// ONC RPC version 2 over TCP, as the LAN instruments' VXI-11 servers and
// the portmapper speak it: calls encoded in XDR (four-byte big-endian
// words, opaque data padded to a word), sent and read as records of
// fragments, each reply matched to its call by the XID, every wait bounded
// by the caller's deadline.
#ifndef WAVLIFT_ONCRPC_H
#define WAVLIFT_ONCRPC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "socket.h"
#include "system.h"

namespace wavlift {

// The longest reply record taken: a curve of ten million points and more
// in a few hundred reads is well inside it; a server that announces more is
// broken or hostile.
constexpr size_t kMaxRecord = 16u << 20;

// XDR, written.
class XdrOut {
 public:
  void word(uint32_t value);
  void integer(int32_t value) { word(static_cast<uint32_t>(value)); }
  // Variable-length opaque data or a string: its length, the bytes, zeros
  // to the next word.
  void opaque(const void* data, size_t size);
  void text(const std::string& s) { opaque(s.data(), s.size()); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// XDR, read: every length checked against what is left, so that a
// damaged or hostile reply ends in failed() rather than a read beyond it.
class XdrIn {
 public:
  XdrIn(const std::string& bytes, size_t at = 0) : bytes_(bytes), at_(at) {}
  uint32_t word();
  int32_t integer() { return static_cast<int32_t>(word()); }
  // Opaque data of at most limit bytes.
  std::string opaque(size_t limit);
  bool failed() const { return failed_; }
  // Where the next word begins.
  size_t at() const { return at_; }

 private:
  const std::string& bytes_;
  size_t at_;
  bool failed_ = false;
};

// One connection to one RPC program.
class RpcClient {
 public:
  // shown names the server and the program in messages ("scope7.lab
  // (VXI-11)").
  RpcClient(uint32_t program, uint32_t version, std::string shown)
      : program_(program), version_(version), shown_(std::move(shown)) {}

  Io connect(const std::string& host, const std::string& port, Deadline by, std::string* err);
  // Calls the procedure with the encoded arguments and gives the reply's
  // results (what follows an accepted, successful reply's header). A
  // reply to another call (one a stop cut short) is read and dropped. The
  // server's refusals (the program or procedure unknown, garbage arguments,
  // an authentication refused) are kError with the server's words for
  // them.
  Io call(uint32_t procedure, const XdrOut& args, Deadline by, std::string* results,
          std::string* err);
  // Sends the call and returns; finish() takes its reply. For a call whose
  // reply another channel may hasten (a read that an abort ends).
  Io start(uint32_t procedure, const XdrOut& args, Deadline by, std::string* err);
  Io finish(Deadline by, std::string* results, std::string* err);
  // Whether a call was started and its reply not taken yet, and which.
  bool pending() const { return pending_; }
  uint32_t pendingProcedure() const { return procedure_; }
  const std::string& shown() const { return shown_; }
  // The address connected to, in figures (see Socket::peerHost).
  std::string peerHost() const { return socket_.peerHost(); }

 private:
  Io readRecord(Deadline by, std::string* record, std::string* err);

  uint32_t program_, version_;
  std::string shown_;
  Socket socket_;
  uint32_t xid_ = 0x57415600;  // any start will do; each call takes the next
  uint32_t awaited_ = 0;
  uint32_t procedure_ = 0;
  bool pending_ = false;
  std::string received_;  // bytes of the stream not yet taken as records
};

}  // namespace wavlift

#endif
