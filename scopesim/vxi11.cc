// The VXI-11 server's procedures; see vxi11.h.
#include "vxi11.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "rs232.h"

namespace scopesim {

using namespace vxi11;

namespace {

bool sameName(const std::string& a, const std::string& b) {
  // VISA's resource names ignore case, and so do the instruments' servers.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A timeout becomes a point in time, capped at kMaxWait: 5000 gives now plus 5 s, 600000 only now
// plus 120 s. A timeout of 0 gives now itself, which waitTill() counts as past, so such a call
// does not wait at all.
Clock::time_point until(Clock::time_point now, uint32_t ms) {
  return now + std::min<std::chrono::milliseconds>(std::chrono::milliseconds(ms), Vxi11::kMaxWait);
}

// A procedure's results when it ends with an error: its result structure
// with the error and every other field empty.
std::string failed(uint32_t proc, int32_t code) {
  // The fields keep each procedure's result layout, so a client decodes an error as it would a
  // success. Procedures in the default case answer with the error code alone, which is why
  // attempt() can send kNoError through error() for them.
  rpc::Writer w;
  w.i32(code);
  switch (proc) {
    case kCreateLink:
      w.i32(0).u32(0).u32(0);
      break;
    case kWrite:
    case kReadStb:
      w.u32(0);
      break;
    case kRead:
      w.i32(0).opaque("", 0);
      break;
    case kDocmd:
      w.opaque("", 0);
      break;
    default:
      break;
  }
  return std::move(w.bytes());
}

}  // namespace

Vxi11::Vxi11(Lan& lan, const Options& options, Sink& sink, LanLog log)
    : lan_(lan), options_(options), sink_(sink), log_(std::move(log)) {}

// Checks the RPC header, then the program, then the version, and leaves the procedure to core() or
// abortChannel(). A record that is no call gets no answer.
void Vxi11::call(Channel channel, int conn, const std::string& record, Time now) {
  rpc::Call c;
  std::string answer;
  switch (rpc::readCall(record, &c, &answer)) {
    case rpc::Received::kIgnored:
      log_("ignored a record of " + std::to_string(record.size()) + " bytes that is no call",
           "vxi11");
      return;
    case rpc::Received::kAnswered:
      log_("refused a call: its RPC version or credentials", "vxi11");
      sink_.reply(conn, answer);
      return;
    case rpc::Received::kCall:
      break;
  }
  const uint32_t served = channel == kCoreChannel ? kCoreProgram : kAbortProgram;
  if (c.prog != served) {
    log_("PROG_UNAVAIL: program " + std::to_string(c.prog), "vxi11");
    sink_.reply(conn, rpc::refused(c.xid, rpc::kProgUnavail));
    return;
  }
  if (c.vers != kVxi11Version) {
    log_("PROG_MISMATCH: version " + std::to_string(c.vers), "vxi11");
    sink_.reply(conn, rpc::progMismatch(c.xid, kVxi11Version, kVxi11Version));
    return;
  }
  if (channel == kCoreChannel)
    core(c, record, conn, now);
  else
    abortChannel(c, record, conn, now);
}

// Decodes the arguments into a Request and tries it at once. The reads follow the order on the
// wire, which differs between calls: device_write has its I/O timeout before the lock timeout,
// device_clear and its like have them the other way round.
void Vxi11::core(const rpc::Call& c, const std::string& record, int conn, Time now) {
  rpc::Reader r(record, c.args);
  Request q;
  q.conn = conn;
  q.xid = c.xid;
  q.proc = c.proc;
  uint32_t lockTimeout = 0, ioTimeout = 0, u = 0;
  int32_t i = 0;
  bool b = false;
  std::string opaque;
  switch (c.proc) {
    case kNull:
      sink_.reply(conn, rpc::success(c.xid, ""));
      return;
    case kCreateLink:
      r.i32(&i) && r.boolean(&q.lockDevice) && r.u32(&lockTimeout) && r.opaque(&q.data);
      break;
    case kWrite:
      r.i32(&q.lid) && r.u32(&ioTimeout) && r.u32(&lockTimeout) && r.u32(&q.flags) &&
          r.opaque(&q.data);
      break;
    case kRead:
      r.i32(&q.lid) && r.u32(&q.requestSize) && r.u32(&ioTimeout) && r.u32(&lockTimeout) &&
          r.u32(&q.flags) && r.u32(&u);
      q.termChar = static_cast<int>(u & 0xFF);
      break;
    case kReadStb:
    case kTrigger:
    case kClear:
    case kRemote:
    case kLocal:
      r.i32(&q.lid) && r.u32(&q.flags) && r.u32(&lockTimeout) && r.u32(&ioTimeout);
      break;
    case kLock:
      r.i32(&q.lid) && r.u32(&q.flags) && r.u32(&lockTimeout);
      break;
    case kUnlock:
    case kDestroyLink:
      r.i32(&q.lid);
      break;
    case kEnableSrq:
      r.i32(&q.lid) && r.boolean(&b) && r.opaque(&opaque, 40);
      break;
    case kDocmd:
      // The values go nowhere, since attempt() answers kNotSupported; they are read so that
      // malformed arguments still get GARBAGE_ARGS.
      r.i32(&q.lid) && r.u32(&q.flags) && r.u32(&ioTimeout) && r.u32(&lockTimeout) && r.i32(&i) &&
          r.boolean(&b) && r.i32(&i) && r.opaque(&opaque);
      break;
    case kCreateIntrChan:
      r.u32(&u) && r.u32(&u) && r.u32(&u) && r.u32(&u) && r.u32(&u);
      break;
    case kDestroyIntrChan:
      break;
    default:
      log_("PROC_UNAVAIL: procedure " + std::to_string(c.proc), "vxi11");
      sink_.reply(conn, rpc::refused(c.xid, rpc::kProcUnavail));
      return;
  }
  // Each chain of reads stops at the first that fails, so this one test covers them all before a
  // half-filled request can act.
  if (!r.ok()) {
    log_("GARBAGE_ARGS: procedure " + std::to_string(c.proc), "vxi11");
    sink_.reply(conn, rpc::refused(c.xid, rpc::kGarbageArgs));
    return;
  }
  // The deadlines are fixed on arrival, so that repeated attempts do not stretch them.
  q.lockUntil = until(now, lockTimeout);
  q.ioUntil = until(now, ioTimeout);
  // There is one slot per connection, and a second request would replace the first unanswered; the
  // caller therefore keeps the next record back while waiting() is true.
  if (!attempt(q, now)) waits_[conn] = std::move(q);
}

// conn is the abort channel's own connection, not the one that made the link, so the link is
// looked up in links_ directly; linkOf() would turn it down.
void Vxi11::abortChannel(const rpc::Call& c, const std::string& record, int conn, Time now) {
  if (c.proc == kNull) {
    sink_.reply(conn, rpc::success(c.xid, ""));
    return;
  }
  if (c.proc != kDeviceAbort) {
    log_("PROC_UNAVAIL: abort channel procedure " + std::to_string(c.proc), "vxi11");
    sink_.reply(conn, rpc::refused(c.xid, rpc::kProcUnavail));
    return;
  }
  rpc::Reader r(record, c.args);
  int32_t lid = 0;
  if (!r.i32(&lid)) {
    log_("GARBAGE_ARGS: device_abort", "vxi11");
    sink_.reply(conn, rpc::refused(c.xid, rpc::kGarbageArgs));
    return;
  }
  rpc::Writer w;
  const auto link = links_.find(lid);
  if (link == links_.end()) {
    w.i32(kInvalidLink);
    sink_.reply(conn, rpc::success(c.xid, w.bytes()));
    return;
  }
  log_("device_abort", lan_.who(link->second.client));
  for (auto it = waits_.begin(); it != waits_.end(); ++it) {
    if (it->second.lid != lid || it->second.proc == kCreateLink) continue;
    // With aborted set, attempt() answers and returns true whatever the call, so the request can
    // be erased right after. Its answer goes out before device_abort's own. One connection per
    // link and one slot per connection mean there is no second wait to look for.
    it->second.aborted = true;
    attempt(it->second, now);
    waits_.erase(it);
    break;
  }
  w.i32(kNoError);
  sink_.reply(conn, rpc::success(c.xid, w.bytes()));
}

// Runs on arrival and again from advance() for as long as it returns false, so whatever a step
// does before returning false must not be done twice. Every false return follows a waitTill() that
// said yes and so set the time nextWake() reports. Calls settled before lockFor() do not pass its
// gate.
bool Vxi11::attempt(Request& q, Time now) {
  if (q.aborted) {
    if (Link* link = linkOf(q)) {
      // The pieces gathered so far go too; otherwise they would become the start of the next
      // message.
      if (q.proc == kWrite) link->message.clear(), link->overflow = false;
      log_("call aborted", lan_.who(link->client));
    }
    error(q, kAborted);
    return true;
  }
  if (q.proc == kCreateLink) return createLink(q, now);
  if (q.proc == kCreateIntrChan || q.proc == kDestroyIntrChan) {
    error(q, kNotSupported);
    return true;
  }
  Link* link = linkOf(q);
  if (!link) {
    error(q, kInvalidLink);
    return true;
  }
  switch (q.proc) {
    case kDestroyLink:
      log_("link destroyed", lan_.who(link->client));
      destroy(q.lid);
      error(q, kNoError);
      return true;
    case kLock:
      // Locks are not counted: the holder may lock again, and one unlock frees the device.
      if (lockHolder_ == 0 || lockHolder_ == q.lid) {
        if (lockHolder_ == 0) log_("locked", lan_.who(link->client));
        lockHolder_ = q.lid;
        error(q, kNoError);
        return true;
      }
      if ((q.flags & kWaitLock) && waitTill(q, q.lockUntil, now)) return false;
      error(q, kLocked);
      return true;
    case kUnlock:
      if (lockHolder_ != q.lid) {
        error(q, kNoLock);
        return true;
      }
      lockHolder_ = 0;
      log_("unlocked", lan_.who(link->client));
      error(q, kNoError);
      return true;
    case kTrigger:
    case kRemote:
    case kLocal:
    case kEnableSrq:
    case kDocmd:
      // Nothing here for them to do.
      error(q, kNotSupported);
      return true;
    default:
      break;
  }
  switch (lockFor(q, now)) {
    case Lock::kWait:
      return false;
    case Lock::kRefused:
      return true;
    case Lock::kFree:
      break;
  }
  switch (q.proc) {
    case kWrite:
      return write(q, *link, now);
    case kRead:
      return read(q, *link, now);
    case kReadStb: {
      // MAV, bit 4: a response waits to be read.
      rpc::Writer w;
      w.i32(kNoError).u32(lan_.hasOutput(link->client) ? 0x10 : 0);
      answer(q, w.bytes());
      return true;
    }
    case kClear:
      if (!lan_.mayTalk(link->client, now)) {
        // Sleeps until the earlier of the call's own deadline and holdEnds(); the next attempt
        // asks mayTalk() again.
        if (waitTill(q, std::min(q.ioUntil, lan_.holdEnds(now)), now)) return false;
        error(q, kIoTimeout);
        return true;
      }
      lan_.clear(link->client);
      link->message.clear();
      link->overflow = false;
      error(q, kNoError);
      return true;
    default:
      error(q, kNotSupported);
      return true;
  }
}

// Runs in full again on each retry, so the limit on links is checked anew. The call has no flags:
// asking for the lock is enough to wait for it. A link that does not ask is made even while
// another holds the lock.
bool Vxi11::createLink(Request& q, Time now) {
  if (!sameName(q.data, options_.device)) {
    log_("create_link refused: no device \"" + escaped(q.data) + "\"", "vxi11");
    error(q, kNotAccessible);
    return true;
  }
  if (links_.size() >= kMaxLinks) {
    log_("create_link refused: " + std::to_string(kMaxLinks) + " links already", "vxi11");
    error(q, kOutOfResources);
    return true;
  }
  if (q.lockDevice && lockHolder_ != 0) {
    if (waitTill(q, q.lockUntil, now)) return false;
    error(q, kLocked);
    return true;
  }
  // Ids count up from 1 and are not handed out again after a link goes, so a stale id does not
  // reach a newer link; 0 stays free to mean that nobody holds the lock.
  const int32_t lid = nextLink_++;
  Link& link = links_[lid];
  link.conn = q.conn;
  link.client = lan_.join("vxi11:" + std::to_string(lid), false);
  if (q.lockDevice) lockHolder_ = lid;
  log_("link made to " + options_.device + (q.lockDevice ? ", locked" : ""), lan_.who(link.client));
  rpc::Writer w;
  w.i32(kNoError).i32(lid).u32(options_.abortPort).u32(options_.maxRecvSize);
  answer(q, w.bytes());
  return true;
}

// Gathers pieces in the link and hands them on when END comes: "CUR" without END and then "VE?\n"
// with it give the one message "CURVE?".
bool Vxi11::write(Request& q, Link& link, Time now) {
  if (!q.appended) {
    // The input buffer holds one message of kMaxMessage bytes; the pieces
    // of a longer one are counted and lost, as on the line.
    if (link.message.size() + q.data.size() > kMaxMessage)
      link.overflow = true;
    else
      link.message += q.data;
    // Set before the wait below, or each retry would append the piece again.
    q.appended = true;
  }
  rpc::Writer w;
  // A piece without END is answered without asking mayTalk(), so pieces gather even during another
  // client's exchange.
  if (!(q.flags & kEnd)) {
    w.i32(kNoError).u32(static_cast<uint32_t>(q.data.size()));
    answer(q, w.bytes());
    return true;
  }
  if (!lan_.mayTalk(link.client, now)) {
    if (waitTill(q, std::min(q.ioUntil, lan_.holdEnds(now)), now)) return false;
    log_("write timed out: another client's exchange is under way", lan_.who(link.client));
    link.message.clear();
    link.overflow = false;
    error(q, kIoTimeout);
    return true;
  }
  if (link.overflow) {
    log_("ignored a message of over " + std::to_string(kMaxMessage) +
             " bytes: the input buffer is full",
         lan_.who(link.client));
  } else {
    // The message as the line's receiver takes it: every CR or LF ends
    // one, and END ends the last; so a trailing LF is the terminator.
    size_t start = 0;
    const std::string& m = link.message;
    // k runs one past the last byte, where the end closes a message that has no terminator. Empty
    // ones are skipped: "A\r\nB" gives "A" at the CR, nothing at the LF and "B" at the end.
    for (size_t k = 0; k <= m.size(); ++k) {
      if (k < m.size() && m[k] != '\r' && m[k] != '\n') continue;
      if (k > start) lan_.message(link.client, m.substr(start, k - start), now);
      start = k + 1;
    }
  }
  link.message.clear();
  link.overflow = false;
  w.i32(kNoError).u32(static_cast<uint32_t>(q.data.size()));
  answer(q, w.bytes());
  return true;
}

bool Vxi11::read(Request& q, Link& link, Time now) {
  rpc::Writer w;
  // With no bytes asked for, the count is reached already: answered at once, without touching the
  // response.
  if (q.requestSize == 0) {
    w.i32(kNoError).i32(kReasonCount).opaque("", 0);
    answer(q, w.bytes());
    return true;
  }
  std::string data;
  Lan::Ended ended;
  const int termChar = (q.flags & kTermCharSet) ? q.termChar : -1;
  switch (lan_.read(link.client, q.requestSize, termChar, &data, &ended, now)) {
    case Lan::Read::kData:
      w.i32(kNoError)
          .i32((ended.count ? kReasonCount : 0) | (ended.chr ? kReasonChr : 0) |
               (ended.end ? kReasonEnd : 0))
          .opaque(data);
      answer(q, w.bytes());
      return true;
    case Lan::Read::kDrop:
      log_("connection dropped in the middle of the response", lan_.who(link.client));
      sink_.drop(q.conn);
      return true;
    case Lan::Read::kWait:
      break;
  }
  if (waitTill(q, q.ioUntil, now)) return false;
  // What came before the response stopped goes with the timeout.
  data = lan_.readWhatIs(link.client, q.requestSize, now);
  log_("read timed out after " + std::to_string(data.size()) + " bytes", lan_.who(link.client));
  w.i32(kIoTimeout).i32(0).opaque(data);
  answer(q, w.bytes());
  return true;
}

// A link's own lock does not hinder it. Without kWaitLock, or with a lock timeout of 0, the
// refusal is immediate; kRefused means that the answer has been sent.
Vxi11::Lock Vxi11::lockFor(Request& q, Time now) {
  if (lockHolder_ == 0 || lockHolder_ == q.lid) return Lock::kFree;
  if ((q.flags & kWaitLock) && waitTill(q, q.lockUntil, now)) return Lock::kWait;
  error(q, kLocked);
  return Lock::kRefused;
}

void Vxi11::answer(const Request& q, const std::string& results) {
  sink_.reply(q.conn, rpc::success(q.xid, results));
}

// Device errors travel inside a successful RPC reply; faults of the call itself are refused at the
// RPC level instead.
void Vxi11::error(const Request& q, int32_t code) { answer(q, failed(q.proc, code)); }

Vxi11::Link* Vxi11::linkOf(const Request& q) {
  const auto it = links_.find(q.lid);
  // A link serves the connection that made it.
  return it == links_.end() || it->second.conn != q.conn ? nullptr : &it->second;
}

void Vxi11::destroy(int32_t lid) {
  const auto it = links_.find(lid);
  if (it == links_.end()) return;
  if (lockHolder_ == lid) lockHolder_ = 0;
  lan_.leave(it->second.client);
  links_.erase(it);
}

void Vxi11::advance(Time now) {
  // One ending wait can free another (a read that empties the output lets
  // a waiting write in), so go round until none ends.
  for (bool ended = true; ended;) {
    ended = false;
    for (auto it = waits_.begin(); it != waits_.end();) {
      if (attempt(it->second, now)) {
        it = waits_.erase(it);
        ended = true;
      } else {
        ++it;
      }
    }
  }
}

// Gives Time::max() when nothing waits. A wait can also end sooner, as when a lock is freed, so
// advance() is needed after such events too.
Vxi11::Time Vxi11::nextWake() const {
  Time next = Time::max();
  for (const auto& w : waits_) next = std::min(next, w.second.waitUntil);
  return next;
}

// The deadline itself counts as past, so a wake-up exactly at that time ends the wait rather than
// renewing it.
bool Vxi11::waitTill(Request& q, Time deadline, Time now) {
  if (now >= deadline) return false;
  q.waitUntil = deadline;
  return true;
}

void Vxi11::closed(int conn) {
  waits_.erase(conn);
  // destroy() erases from links_, which would invalidate the iterator of a loop over it, so the
  // ids are gathered first.
  std::vector<int32_t> gone;
  for (const auto& l : links_)
    if (l.second.conn == conn) gone.push_back(l.first);
  for (int32_t lid : gone) {
    log_("connection closed: link destroyed", lan_.who(links_[lid].client));
    destroy(lid);
  }
}

}  // namespace scopesim
