// What a session needs on an RS-232 line: the speed each end listens at and
// the one way to change them, the time characters take on the line, the
// pause after a command, the preset that leaves the instrument's interface
// at 9600 baud, and the hunt for an instrument a run left at another speed.
#ifndef WAVLIFT_SERIALLINE_H
#define WAVLIFT_SERIALLINE_H

#include <chrono>
#include <string>
#include <vector>

#include "port.h"
#include "session.h"

namespace wavlift {

// How long a speed change may wait for the port to finish sending.
constexpr std::chrono::seconds kSpeedChangeDrain{3};
// The pause after a command: the instrument takes it in, and with an older
// interface's small input buffer, carries it out.
constexpr int kCommandPauseMs = 100;
// The pause after "rs232:baud" in which the instrument switches its line.
constexpr int kSwitchMs = 100;

// The four set-up commands that go out in one message.
extern const char init_cmd[84];

class SerialLine final : public LinePolicy {
 public:
  // The port stays the session's; this only drives its speed.
  explicit SerialLine(SerialPort* port) : port_(port) {}

  bool start(Session& session, std::string* err) override;
  // "rs232:preset" at the speed the port runs at, and its pause.
  bool open(Session& session, std::string* err) override { return preset(session, err); }
  const char* setUp() const override { return init_cmd; }
  const char* terminator() const override { return "\r"; }
  int pause() const override { return kCommandPauseMs; }
  Deadline handing(size_t characters) override;
  std::chrono::microseconds onLine(size_t characters) const override;
  int speed() const override { return port_->speed(); }
  // Tells the instrument to run at baud ("rs232:baud"), lets the command's
  // time on the line and the instrument's pause pass, then switches the
  // port.
  bool changeSpeed(Session& session, int baud, std::string* err) override;
  // A line whose speed the server fixes was never at another one; on any
  // other, once the line is quiet the instrument is preset at each speed it
  // may be at and the attempt starts again. A preset instrument answers at
  // once, so those attempts wait less.
  bool recover(Session& session, const std::vector<int>& speeds, const Attempt& attempt,
               const char* again, std::string* err) override;
  // The undo and the preset at the speed the instrument listens at, then
  // the port back at 9600.
  void close(Session& session, const std::string& undo, size_t* heard) override;

  int instrumentSpeed() const { return instrumentSpeed_; }
  int portSpeed() const { return port_->speed(); }

  // Sets the port to baud, once every character handed to it has had its
  // time on the line and an instrument told to change speed has switched;
  // the instrument stays where it listens.
  bool setPortSpeed(Session& session, int baud, std::string* err);
  // "rs232:preset" at the speed the port runs at, and its pause: from then
  // on the instrument listens at 9600. What arrives during the pause is
  // counted in *heard, when given.
  bool preset(Session& session, std::string* err, size_t* heard = nullptr);
  // Presets an instrument that may be listening at baud, then puts the port
  // back to 9600. The lone carriage return ends whatever our 9600-baud
  // commands left in its input as garbage, so that the preset arrives as a
  // message of its own. Until it is done, the instrument may listen at baud
  // or still at 9600 (presettingAt).
  bool presetAt(Session& session, int baud, std::string* err);
  // The speed of a recovery's preset that was cut short, 0 if none was.
  int presettingAt() const { return presettingAt_; }

 private:
  SerialPort* port_;
  int instrumentSpeed_ = kSetUpSpeed;
  int presettingAt_ = 0;
  // When every character handed to the port so far has left the line, at
  // the speed it was handed at: a pseudo-terminal takes them at once, a
  // UART holds them for their time. Nothing may change the port's speed,
  // nor start a pause, before then.
  Deadline lineFree_{};
  // After "rs232:baud": the moment the instrument has surely switched, the
  // command's time on the line and its pause later.
  Deadline switched_{};
};

}  // namespace wavlift

#endif
