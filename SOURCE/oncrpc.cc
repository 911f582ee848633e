#include "oncrpc.h"

#include <algorithm>

namespace wavlift {
namespace {

constexpr uint32_t kCall = 0, kReply = 1;
constexpr uint32_t kRpcVersion = 2;
constexpr uint32_t kAuthNone = 0;
constexpr uint32_t kLastFragment = 0x80000000u;
// Our calls are small; the few that carry data split it themselves.
constexpr size_t kMaxFragment = 0x7FFFFFFFu;

std::string word(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

uint32_t wordAt(const std::string& bytes, size_t at) {
  auto b = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

void XdrOut::word(uint32_t value) { bytes_ += wavlift::word(value); }

void XdrOut::opaque(const void* data, size_t size) {
  word(static_cast<uint32_t>(size));
  bytes_.append(static_cast<const char*>(data), size);
  bytes_.append((4 - size % 4) % 4, '\0');
}

uint32_t XdrIn::word() {
  if (failed_ || at_ > bytes_.size() || bytes_.size() - at_ < 4) {
    failed_ = true;
    return 0;
  }
  const uint32_t value = wordAt(bytes_, at_);
  at_ += 4;
  return value;
}

std::string XdrIn::opaque(size_t limit) {
  const uint32_t size = word();
  const size_t padded = (static_cast<size_t>(size) + 3) / 4 * 4;
  if (failed_ || size > limit || bytes_.size() - at_ < padded) {  // word() kept at_ in range
    failed_ = true;
    return "";
  }
  std::string out = bytes_.substr(at_, size);
  at_ += padded;
  return out;
}

Io RpcClient::connect(const std::string& host, const std::string& port, Deadline by,
                      std::string* err) {
  return socket_.connect(host, port, shown_, by, err);
}

Io RpcClient::start(uint32_t procedure, const XdrOut& args, Deadline by, std::string* err) {
  awaited_ = ++xid_;
  procedure_ = procedure;
  XdrOut call;
  call.word(awaited_);
  call.word(kCall);
  call.word(kRpcVersion);
  call.word(program_);
  call.word(version_);
  call.word(procedure);
  for (int i = 0; i < 2; ++i) {  // credentials and verifier: none
    call.word(kAuthNone);
    call.word(0);
  }
  const std::string body = call.bytes() + args.bytes();
  if (body.size() > kMaxFragment) {
    *err = "a call to " + shown_ + " too long for one record";
    return Io::kError;
  }
  const std::string record = word(kLastFragment | static_cast<uint32_t>(body.size())) + body;
  const Io io = socket_.send(record.data(), record.size(), by, err);
  // A call cut short in the middle of its record leaves the stream
  // unusable; one sent whole is owed its reply.
  pending_ = io == Io::kOk;
  return io;
}

Io RpcClient::readRecord(Deadline by, std::string* record, std::string* err) {
  record->clear();
  // The fragments' headers count too: a server sending empty fragments
  // without end adds nothing to the record.
  size_t headers = 0;
  for (;;) {
    // Whole fragments first, from what has come.
    while (received_.size() >= 4) {
      const uint32_t header = wordAt(received_, 0);
      const size_t length = header & ~kLastFragment;
      if (record->size() + headers + length > kMaxRecord) {
        *err = shown_ + " sent a record longer than " + std::to_string(kMaxRecord >> 20) + " MiB";
        return Io::kError;
      }
      if (received_.size() - 4 < length) break;
      record->append(received_, 4, length);
      received_.erase(0, 4 + length);
      headers += 4;
      if (header & kLastFragment) return Io::kOk;
    }
    // A receive hands over what has come even after the deadline; a server
    // that never ends a record, or floods us with replies to other calls,
    // is given no more time than one that sends nothing.
    if (Clock::now() >= by) {
      *err = shown_ + " sent no whole reply in the time allowed";
      return Io::kTimeout;
    }
    std::string why;
    const Io io = socket_.receive(&received_, by, &why);
    if (io == Io::kHangup) {
      *err = shown_ + " closed the connection";
      return io;
    }
    if (io != Io::kOk) {
      *err = why;
      return io;
    }
  }
}

Io RpcClient::finish(Deadline by, std::string* results, std::string* err) {
  for (;;) {
    std::string record;
    const Io io = readRecord(by, &record, err);
    if (io != Io::kOk) return io;
    XdrIn in(record);
    const uint32_t xid = in.word();
    const uint32_t type = in.word();
    if (in.failed() || type != kReply) {
      *err = shown_ + " sent a record that is no reply";
      pending_ = false;
      return Io::kError;
    }
    // The reply to a call given up on (a read a stop cut short) may still
    // come first.
    if (xid != awaited_) continue;
    pending_ = false;
    const uint32_t replyStat = in.word();
    if (replyStat != 0) {
      const uint32_t reject = in.word();
      *err = shown_ + (reject == 0 ? " refused the call: it takes another RPC version"
                                   : " refused the call: authentication refused");
      return Io::kError;
    }
    in.word();       // the verifier's flavour
    in.opaque(400);  // and its body
    const uint32_t accept = in.word();
    if (in.failed()) {
      *err = shown_ + " sent a reply cut short";
      return Io::kError;
    }
    static const char* const kRefusals[] = {"",
                                            "does not serve the program",
                                            "does not serve that version of the program",
                                            "does not know the procedure",
                                            "could not decode the call's arguments",
                                            "failed on its side (system error)"};
    if (accept != 0) {
      *err = shown_ + " " + (accept < 6 ? kRefusals[accept] : "refused the call");
      return Io::kError;
    }
    // What follows the header is the procedure's results.
    record.erase(0, in.at());
    *results = std::move(record);
    return Io::kOk;
  }
}

Io RpcClient::call(uint32_t procedure, const XdrOut& args, Deadline by, std::string* results,
                   std::string* err) {
  const Io sent = start(procedure, args, by, err);
  if (sent != Io::kOk) return sent;
  return finish(by, results, err);
}

}  // namespace wavlift
