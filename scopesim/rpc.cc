// ONC RPC's XDR, record marking and messages; see rpc.h.
#include "rpc.h"

#include <utility>

namespace scopesim {
namespace rpc {

namespace {
// The top bit of a fragment's four-byte header; the other 31 bits are the fragment's length.
constexpr uint32_t kLastFragment = 0x80000000u;
constexpr uint32_t kAccepted = 0;
constexpr uint32_t kDenied = 1;
constexpr uint32_t kRpcMismatch = 0;
constexpr uint32_t kAuthError = 1;

// Rounds up to a multiple of four: 5 gives 8, while 8 and 0 stay as they are.
size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// Big-endian, as XDR sends it. The caller has checked that four bytes are there. Each byte goes
// through unsigned char because a negative char would spread its sign over the higher bits.
uint32_t load(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

Writer replyHeader(uint32_t xid, uint32_t stat) {
  Writer w;
  w.u32(xid).u32(kReply).u32(stat);
  return w;
}

// The verifier is AUTH_NONE with an empty body. Whatever belongs to the status, results or
// versions, is appended right behind it by the caller.
Writer accepted(uint32_t xid, AcceptStat stat) {
  Writer w = replyHeader(xid, kAccepted);
  w.u32(kAuthNone).u32(0).u32(stat);
  return w;
}
}  // namespace

// Once a read has failed, later ones fail too, and a failed one leaves both *value and the
// position alone.
bool Reader::u32(uint32_t* value) {
  if (!ok_ || left() < 4) return fail();
  *value = load(data_, pos_);
  pos_ += 4;
  return true;
}

bool Reader::i32(int32_t* value) {
  uint32_t u = 0;
  if (!u32(&u)) return false;
  *value = static_cast<int32_t>(u);
  return true;
}

bool Reader::boolean(bool* value) {
  uint32_t u = 0;
  if (!u32(&u)) return false;
  if (u > 1) return fail();
  *value = u == 1;
  return true;
}

bool Reader::opaque(std::string* value, size_t most) {
  uint32_t length = 0;
  if (!u32(&length)) return false;
  // The length is the sender's word: it has to fit in what is left, padding
  // included, before a byte is copied.
  if (length > most || padded(length) > left()) return fail();
  value->assign(data_, pos_, length);
  // A length of 5 copies five bytes but moves on by eight, so that the next read starts on a
  // four-byte boundary.
  pos_ += padded(length);
  return true;
}

Writer& Writer::u32(uint32_t value) {
  const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                     static_cast<char>(value >> 8), static_cast<char>(value)};
  out_.append(b, 4);
  return *this;
}

Writer& Writer::opaque(const char* data, size_t size) {
  // The length written is the one without the padding, which is how a reader tells the two apart.
  u32(static_cast<uint32_t>(size));
  out_.append(data, size);
  out_.append(padded(size) - size, '\0');
  return *this;
}

// Fragments move from in_ to current_ as they become complete, until one carries the last-fragment
// bit. A fragment that is not all there stays in in_, header included, and is looked at again
// after the next feed().
Records::Next Records::next(std::string* record) {
  for (;;) {
    if (in_.size() - pos_ < 4) break;
    const uint32_t header = load(in_, pos_);
    const size_t length = header & ~kLastFragment;
    // Compared by subtraction, so that the sum cannot overflow; this same check keeps current_
    // from growing past max_.
    if (length > max_ - current_.size()) return kTooLong;
    if (in_.size() - pos_ - 4 < length) break;
    current_.append(in_, pos_ + 4, length);
    pos_ += 4 + length;
    if (header & kLastFragment) {
      *record = std::move(current_);
      // A moved-from string may hold anything, and the next record has to start empty.
      current_.clear();
      if (pos_ == in_.size()) {
        in_.clear();
        pos_ = 0;
      }
      return kRecord;
    }
  }
  // What has been taken out goes, once it is most of what is held.
  if (pos_ > 4096 && pos_ > in_.size() / 2) {
    in_.erase(0, pos_);
    pos_ = 0;
  }
  return kMore;
}

std::string frame(const std::string& record) {
  Writer w;
  // The size has to fit in 31 bits, or it would run into the flag. A record of 12 bytes gets the
  // header 80 00 00 0C.
  w.u32(kLastFragment | static_cast<uint32_t>(record.size()));
  w.bytes() += record;
  return std::move(w.bytes());
}

Received readCall(const std::string& record, Call* call, std::string* answer) {
  Reader r(record);
  uint32_t type = 0, version = 0;
  // Without an xid and a message type there is nobody to answer; a reply
  // sent to a server is no call.
  if (!r.u32(&call->xid) || !r.u32(&type) || type != kCall) return Received::kIgnored;
  if (!r.u32(&version)) return Received::kIgnored;
  // Checked before the program is read, so that a call of another RPC version is answered even if
  // nothing follows its version.
  if (version != kVersion) {
    *answer = rpcMismatch(call->xid);
    return Received::kAnswered;
  }
  if (!r.u32(&call->prog) || !r.u32(&call->vers) || !r.u32(&call->proc)) return Received::kIgnored;
  uint32_t flavor = 0;
  std::string body;
  if (!r.u32(&flavor) || !r.opaque(&body, kMaxAuth)) {
    *answer = authError(call->xid, kAuthBadCred);
    return Received::kAnswered;
  }
  if (flavor != kAuthNone && flavor != kAuthSys) {
    *answer = authError(call->xid, kAuthRejectedCred);
    return Received::kAnswered;
  }
  uint32_t verfFlavor = 0;
  // The verifier has to be well formed, but its flavour is not looked at.
  if (!r.u32(&verfFlavor) || !r.opaque(&body, kMaxAuth)) {
    *answer = authError(call->xid, kAuthBadVerf);
    return Received::kAnswered;
  }
  // With both bodies empty the arguments start at 40: six words of header, then two each for
  // credentials and verifier.
  call->args = r.offset();
  return Received::kCall;
}

std::string success(uint32_t xid, const std::string& results) {
  Writer w = accepted(xid, kSuccess);
  w.bytes() += results;
  return std::move(w.bytes());
}

std::string refused(uint32_t xid, AcceptStat why) { return std::move(accepted(xid, why).bytes()); }

std::string progMismatch(uint32_t xid, uint32_t low, uint32_t high) {
  Writer w = accepted(xid, kProgMismatch);
  w.u32(low).u32(high);
  return std::move(w.bytes());
}

std::string rpcMismatch(uint32_t xid) {
  Writer w = replyHeader(xid, kDenied);
  // The lowest and the highest version supported, which are the same one.
  w.u32(kRpcMismatch).u32(kVersion).u32(kVersion);
  return std::move(w.bytes());
}

std::string authError(uint32_t xid, AuthStat why) {
  Writer w = replyHeader(xid, kDenied);
  w.u32(kAuthError).u32(why);
  return std::move(w.bytes());
}

std::string call(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc,
                 const std::string& args) {
  Writer w;
  w.u32(xid).u32(kCall).u32(kVersion).u32(prog).u32(vers).u32(proc);
  w.u32(kAuthNone).u32(0).u32(kAuthNone).u32(0);
  // The arguments have to be XDR already; they go in without a length or padding.
  w.bytes() += args;
  return std::move(w.bytes());
}

// True says only that the reply could be read. The caller still has to compare the xid and look at
// accepted and stat.
bool readReply(const std::string& record, Reply* reply) {
  Reader r(record);
  uint32_t type = 0, stat = 0, flavor = 0;
  std::string verifier;
  if (!r.u32(&reply->xid) || !r.u32(&type) || type != kReply || !r.u32(&stat)) return false;
  reply->accepted = stat == kAccepted;
  // Only an accepted reply carries a verifier; in a denied one the reason follows at once. With an
  // empty verifier the results start at 24, in a denied reply what follows starts at 16.
  if (reply->accepted && (!r.u32(&flavor) || !r.opaque(&verifier, kMaxAuth))) return false;
  if (!r.u32(&reply->stat)) return false;
  reply->results = r.offset();
  return true;
}

}  // namespace rpc
}  // namespace scopesim
