// What a session needs on the LAN, where the instrument takes whole messages
// (VXI-11, or its raw socket server): no line speeds, no RS-232 commands, no
// pauses, no presets, no hunt for another speed; the protocol paces the
// messages. What an earlier client left in the instrument is made sure never
// to be read as this run's, and a read a stop cut short is ended so that
// the undo gets through.
#ifndef WAVLIFT_LANLINE_H
#define WAVLIFT_LANLINE_H

#include <chrono>
#include <string>
#include <vector>

#include "port.h"
#include "session.h"

namespace wavlift {

// How long reaching an instrument on the LAN may take, every step of it
// (the name looked up, the portmapper asked, the link made) within it.
constexpr std::chrono::seconds kLanOpenTimeout{8};

// A transport that carries the instrument's messages on the LAN.
class LanTransport : public Transport {
 public:
  // Makes sure that nothing an earlier client left in the instrument is
  // read as this run's reply.
  virtual bool clear(std::string* err) = 0;
  // Ends a read that a stop signal cut short, so that the link is free for
  // the undo. Bounded; errors are ignored.
  virtual void endRead() = 0;

  // A message comes in large pieces; its characters are taken from here.
  bool takeArrived(uint16_t* word) final {
    if (at_ == arrived_.size()) return false;
    *word = static_cast<unsigned char>(arrived_[at_++]);
    return true;
  }

 protected:
  // Puts a piece that came behind what was not taken yet.
  void arrived(std::string piece);
  bool nothingArrived() const { return at_ == arrived_.size(); }
  void dropArrived() {
    arrived_.clear();
    at_ = 0;
  }

 private:
  std::string arrived_;  // received and not yet taken, from at_
  size_t at_ = 0;
};

class LanLine final : public LinePolicy {
 public:
  // The transport stays the session's.
  explicit LanLine(LanTransport* lan) : lan_(lan) {}

  bool start(Session& session, std::string* err) override;
  bool open(Session&, std::string*) override { return true; }
  // The reply format and the points' encoding, in one message: a message
  // ends at its line feed here, so the commands are joined.
  const char* setUp() const override { return "header off;:data:encdg rpbinary"; }
  const char* terminator() const override { return "\n"; }
  int pause() const override { return 0; }
  Deadline handing(size_t) override { return Clock::now(); }
  std::chrono::microseconds onLine(size_t) const override { return {}; }
  int speed() const override { return 0; }
  bool changeSpeed(Session&, int, std::string*) override { return true; }
  // Nothing to hunt for: an instrument that does not answer is not at
  // another speed.
  bool recover(Session& session, const std::vector<int>& speeds, const Attempt& attempt,
               const char* again, std::string* err) override;
  // The undo, once a cut-short read is ended; no preset.
  void close(Session& session, const std::string& undo, size_t* heard) override;

 private:
  LanTransport* lan_;
};

}  // namespace wavlift

#endif
