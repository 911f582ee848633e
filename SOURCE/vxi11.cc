#include "vxi11.h"

#include <algorithm>

#include "oncrpc.h"

namespace wavlift {
namespace {

// The procedures this client calls.
constexpr uint32_t kGetPort = 3;  // the portmapper's
constexpr uint32_t kCreateLink = 10, kDeviceWrite = 11, kDeviceRead = 12, kDeviceClear = 15,
                   kDestroyLink = 23;
constexpr uint32_t kDeviceAbort = 1;  // the abort channel's
constexpr uint32_t kProtocolTcp = 6;
constexpr uint32_t kFlagEnd = 8;
constexpr int32_t kReasonEnd = 4;
constexpr int32_t kErrorIoTimeout = 15;
// How long the server may take to answer beyond the io_timeout it is given.
constexpr std::chrono::seconds kReplySlack{2};
// The io_timeout of a write, a clear and the link's end.
constexpr std::chrono::seconds kWriteTimeout{3};

uint32_t millisecondsUntil(Deadline by) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now());
  return static_cast<uint32_t>(std::clamp<long long>(left.count(), 0, 86400000));
}

}  // namespace

std::string vxi11Error(int32_t code) {
  switch (code) {
    case 0:
      return "no error";
    case 1:
      return "syntax error";
    case 3:
      return "device not accessible";
    case 4:
      return "invalid link identifier";
    case 5:
      return "parameter error";
    case 6:
      return "channel not established";
    case 8:
      return "operation not supported";
    case 9:
      return "out of resources";
    case 11:
      return "device locked by another link";
    case 12:
      return "no lock held by this link";
    case 15:
      return "I/O timeout";
    case 17:
      return "I/O error";
    case 21:
      return "invalid address";
    case 23:
      return "abort";
    case 29:
      return "channel already established";
    default:
      return "an error the protocol does not name";
  }
}

namespace {

class Vxi11Transport final : public LanTransport {
 public:
  explicit Vxi11Transport(const LanAddress& address)
      : address_(address), core_(kVxi11Core, 1, address.shown + " (VXI-11)") {}
  ~Vxi11Transport() override;

  bool open(std::string* err);

  Io send(const void* data, size_t size, Deadline by, std::string* err) override;
  // A write's reply says the device has the message.
  Io drain(Deadline, std::string*) override { return Io::kOk; }
  Io receive(Deadline by, uint16_t* word, std::string* err, size_t expected) override;
  void discardInput() override { dropArrived(); }
  bool clear(std::string* err) override;
  void endRead() override;

 private:
  // The reply to a call of ours: its error code read, and on an error the
  // message naming what was asked. What follows the code stays in *in.
  bool replied(const char* what, XdrIn* in, int32_t* code, std::string* err) const;
  Io lostLink(std::string* err) const {
    *err = core_.shown() + " stopped answering";
    return Io::kHangup;
  }
  // One device_read, its data appended to what is left to receive.
  Io read(Deadline by, std::string* err);

  LanAddress address_;
  RpcClient core_;
  int32_t lid_ = 0;
  bool linked_ = false;
  uint32_t abortPort_ = 0;
  uint32_t maxRecvSize_ = 0;
  std::string results_;  // the last call's results, which an XdrIn reads
  std::string host_;     // the address the portmapper was reached at
  bool lost_ = false;    // the core channel stopped answering
};

bool Vxi11Transport::replied(const char* what, XdrIn* in, int32_t* code, std::string* err) const {
  *code = in->integer();
  if (in->failed()) {
    *err = core_.shown() + " sent a reply to " + what + " cut short";
    return false;
  }
  if (*code == 0) return true;
  *err = core_.shown() + " refused " + what + ": error " + std::to_string(*code) + ", " +
         vxi11Error(*code);
  return false;
}

bool Vxi11Transport::open(std::string* err) {
  const Deadline by = Clock::now() + kLanOpenTimeout;
  // The portmapper says where the core channel listens.
  RpcClient portmapper(kPortmapper, 2, address_.shown + ":111 (its portmapper)");
  XdrOut mapping;
  for (uint32_t value : {kVxi11Core, 1u, kProtocolTcp, 0u}) mapping.word(value);
  std::string results;
  Io io = portmapper.connect(address_.host, "111", by, err);
  // The core and abort channels go to the machine the portmapper is on,
  // with no lookup again (which a stop would wait for, and which could
  // give another address).
  if (io == Io::kOk) {
    host_ = portmapper.peerHost();
    if (host_.empty()) host_ = address_.host;
    io = portmapper.call(kGetPort, mapping, by, &results, err);
  }
  if (io != Io::kOk) {
    if (io == Io::kTimeout) *err = noAnswerWithin(portmapper.shown(), kLanOpenTimeout);
    return false;
  }
  XdrIn port(results);
  const uint32_t corePort = port.word();
  if (port.failed() || corePort == 0 || corePort > 65535) {
    *err = address_.shown + " has no VXI-11 server registered with its portmapper";
    return false;
  }
  io = core_.connect(host_, std::to_string(corePort), by, err);
  // A link that does not lock the device, so that none is ever left locked.
  XdrOut link;
  link.integer(0x57414C46);  // the client's id, for the server's logs
  link.word(0);              // lockDevice: false
  link.word(0);              // lock_timeout
  link.text(address_.device);
  if (io == Io::kOk) io = core_.call(kCreateLink, link, by, &results_, err);
  if (io == Io::kTimeout) *err = noAnswerWithin(core_.shown(), kLanOpenTimeout);
  if (io != Io::kOk) return false;
  XdrIn in(results_);
  int32_t code = 0;
  code = in.integer();
  lid_ = in.integer();
  abortPort_ = in.word();
  maxRecvSize_ = in.word();
  if (in.failed()) {
    *err = core_.shown() + " sent a reply to create_link cut short";
    return false;
  }
  if (code != 0) {
    *err = code == 3 ? core_.shown() + " has no device " + address_.device +
                           " (error 3, device not accessible)"
                     : core_.shown() + " refused a link to " + address_.device + ": error " +
                           std::to_string(code) + ", " + vxi11Error(code);
    return false;
  }
  linked_ = true;
  // A server that takes nothing could never take a message.
  if (maxRecvSize_ == 0) maxRecvSize_ = 1;
  return true;
}

Vxi11Transport::~Vxi11Transport() {
  if (!linked_ || lost_) return;
  endRead();
  XdrOut lid;
  lid.integer(lid_);
  std::string ignored;
  core_.call(kDestroyLink, lid, Clock::now() + kWriteTimeout, &results_, &ignored);
}

Io Vxi11Transport::send(const void* data, size_t size, Deadline by, std::string* err) {
  // A stop may have left a read waiting for its reply.
  if (core_.pending()) endRead();
  if (lost_) return lostLink(err);
  const char* bytes = static_cast<const char*>(data);
  // Longer messages than the server takes go in pieces, END on the last.
  size_t sent = 0;
  do {
    const size_t piece = std::min<size_t>(size - sent, maxRecvSize_);
    const bool last = sent + piece == size;
    XdrOut write;
    write.integer(lid_);
    write.word(millisecondsUntil(std::min(by, Clock::now() + kWriteTimeout)));
    write.word(0);  // lock_timeout
    write.word(last ? kFlagEnd : 0);
    write.opaque(bytes + sent, piece);
    const Io io = core_.call(kDeviceWrite, write, by + kReplySlack, &results_, err);
    if (io == Io::kTimeout) lost_ = true;
    if (io != Io::kOk) return io;
    XdrIn in(results_);
    int32_t code = 0;
    if (!replied("device_write", &in, &code, err))
      return code == kErrorIoTimeout ? Io::kTimeout : Io::kError;
    const uint32_t taken = in.word();
    if (in.failed() || taken > piece) {
      *err = core_.shown() + " sent a reply to device_write that does not add up";
      return Io::kError;
    }
    sent += taken;
    if (taken == 0 && piece > 0) {
      *err = core_.shown() + " took nothing of a message";
      return Io::kError;
    }
  } while (sent < size);
  return Io::kOk;
}

Io Vxi11Transport::read(Deadline by, std::string* err) {
  XdrOut request;
  request.integer(lid_);
  request.word(kVxi11ReadSize);
  request.word(millisecondsUntil(by));  // io_timeout
  request.word(0);                      // lock_timeout
  request.word(0);                      // flags: no termination character
  request.word(0);                      // termChar
  // The server answers once it has data or its io_timeout has passed. A
  // read a stop left waiting is taken up again; any other call's reply is
  // taken first.
  if (core_.pending() && core_.pendingProcedure() != kDeviceRead) endRead();
  if (lost_) return lostLink(err);
  Io io = core_.pending() ? Io::kOk : core_.start(kDeviceRead, request, by, err);
  if (io == Io::kOk) io = core_.finish(by + kReplySlack, &results_, err);
  // The server answers a read by its io_timeout; one that lets the slack
  // pass too has stopped answering, and a link that stays open tells
  // nothing.
  if (io == Io::kTimeout) lost_ = true;
  if (io != Io::kOk) return io;
  XdrIn in(results_);
  int32_t code = 0;
  // A read that timed out still brings what came before the timeout.
  if (!replied("device_read", &in, &code, err) && code != kErrorIoTimeout) return Io::kError;
  in.integer();  // the reason: END, or the request's size reached
  std::string data = in.opaque(kVxi11ReadSize);
  if (in.failed()) {
    *err = core_.shown() + " sent a reply to device_read that does not add up";
    return Io::kError;
  }
  const bool none = data.empty();
  arrived(std::move(data));
  return none && code == kErrorIoTimeout ? Io::kTimeout : Io::kOk;
}

Io Vxi11Transport::receive(Deadline by, uint16_t* word, std::string* err, size_t) {
  while (!takeArrived(word)) {
    const Io io = read(by, err);
    if (io != Io::kOk) return io;
    // A reply with END and no data is no character; the wait goes on.
    if (nothingArrived() && Clock::now() >= by) return Io::kTimeout;
  }
  return Io::kOk;
}

bool Vxi11Transport::clear(std::string* err) {
  XdrOut clear;
  clear.integer(lid_);
  clear.word(0);  // flags
  clear.word(0);  // lock_timeout
  clear.word(static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout).count()));
  const Io io =
      core_.call(kDeviceClear, clear, Clock::now() + kWriteTimeout + kReplySlack, &results_, err);
  if (io == Io::kTimeout) {
    *err = core_.shown() + " did not answer device_clear";
    lost_ = true;
  }
  if (io != Io::kOk) return false;
  XdrIn in(results_);
  int32_t code = 0;
  return replied("device_clear", &in, &code, err);
}

void Vxi11Transport::endRead() {
  if (!core_.pending()) return;
  // The abort channel interrupts the read in progress, which then answers
  // with error 23 (abort); a server without one answers at its io_timeout.
  const Deadline by = Clock::now() + std::chrono::seconds(1);
  std::string ignored;
  bool aborted = false;
  if (abortPort_ != 0 && abortPort_ <= 65535) {
    RpcClient abort(kVxi11Abort, 1, address_.shown + " (VXI-11 abort)");
    XdrOut lid;
    lid.integer(lid_);
    std::string results;
    if (abort.connect(host_, std::to_string(abortPort_), by, &ignored) == Io::kOk)
      aborted = abort.call(kDeviceAbort, lid, by, &results, &ignored) == Io::kOk;
  }
  // An abort answered ends the read at once; a server that then does not
  // answer the read is gone: what is left of the run sends it nothing
  // more, and waits for it no more.
  if (core_.finish(aborted ? by : by + kReplySlack, &results_, &ignored) != Io::kOk) lost_ = true;
  discardInput();
}

}  // namespace

std::unique_ptr<LanTransport> openVxi11(const LanAddress& address, std::string* err) {
  auto transport = std::make_unique<Vxi11Transport>(address);
  if (!transport->open(err)) return nullptr;
  return transport;
}

}  // namespace wavlift
