#include "rawsocket.h"

#include <algorithm>

#include "socket.h"

namespace wavlift {
namespace {

// A connection that has been quiet this long has nothing more of an old
// reply on its way: the LAN carries a reply in a moment.
constexpr std::chrono::milliseconds kStaleGap{100};
// How long an old reply may keep coming before the run goes on regardless.
constexpr std::chrono::seconds kStaleLimit{2};

class RawSocket final : public LanTransport {
 public:
  explicit RawSocket(const LanAddress& address) : address_(address) {}

  bool open(std::string* err) {
    const Io io = socket_.connect(address_.host, address_.port, address_.shown,
                                  Clock::now() + kLanOpenTimeout, err);
    if (io == Io::kTimeout) *err = noAnswerWithin(address_.shown, kLanOpenTimeout);
    return io == Io::kOk;
  }

  Io send(const void* data, size_t size, Deadline by, std::string* err) override {
    return socket_.send(data, size, by, err);
  }
  // What the system took, the instrument takes: a socket has no line to
  // wait for.
  Io drain(Deadline, std::string*) override { return Io::kOk; }
  Io receive(Deadline by, uint16_t* word, std::string* err, size_t) override {
    while (!takeArrived(word)) {
      std::string piece, why;
      const Io io = socket_.receive(&piece, by, &why);
      arrived(std::move(piece));
      if (io == Io::kOk) continue;
      *err = io == Io::kHangup ? address_.shown + " closed the connection" : why;
      // What came before the end is still good.
      if (io == Io::kHangup && takeArrived(word)) return Io::kOk;
      return io;
    }
    return Io::kOk;
  }
  void discardInput() override {
    dropArrived();
    std::string stale, ignored;
    socket_.receiveNow(&stale, &ignored);
  }
  bool clear(std::string* err) override {
    const Deadline limit = Clock::now() + kStaleLimit;
    for (;;) {
      std::string stale, why;
      const Io io = socket_.receive(&stale, std::min(limit, Clock::now() + kStaleGap), &why);
      if (io == Io::kTimeout || (io == Io::kOk && Clock::now() >= limit)) return true;
      if (io != Io::kOk) {
        *err = io == Io::kHangup        ? address_.shown + " closed the connection"
               : io == Io::kInterrupted ? "interrupted while waiting for " + address_.shown
                                        : "cannot read from " + address_.shown + ": " + why;
        return false;
      }
    }
  }
  void endRead() override {}

 private:
  LanAddress address_;
  Socket socket_;
};

}  // namespace

std::unique_ptr<LanTransport> openRawSocket(const LanAddress& address, std::string* err) {
  auto transport = std::make_unique<RawSocket>(address);
  if (!transport->open(err)) return nullptr;
  return transport;
}

}  // namespace wavlift
