// The conversation on the line: the link (the port and both ends' speeds),
// commands sent as text ending in a carriage return and followed by a
// pause, reply lines ending in a line feed and taken only whole, and the
// waits for a quiet line after a reply went wrong.
#ifndef WAVLIFT_EXCHANGE_H
#define WAVLIFT_EXCHANGE_H

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port.h"

namespace wavlift {

// The longest command or reply line, as the instrument's buffers allow.
constexpr size_t kMaxLine = 2047;
// The longest silence within a reply before the instrument counts as gone.
constexpr std::chrono::seconds kReplyByteTimeout{3};
// A line that has been quiet this long has nothing more on its way: 18
// characters' time at 1200 baud, 4 at 300.
constexpr std::chrono::milliseconds kSettleGap{150};
// How long to wait for that before going on regardless.
constexpr std::chrono::milliseconds kSettleLimit{3000};
// How long a command may take to leave the port beyond its time on the line.
constexpr std::chrono::seconds kSendSlack{3};
// How long a speed change may wait for the port to finish sending.
constexpr std::chrono::seconds kSpeedChangeDrain{3};
// The pause after "rs232:baud" in which the instrument switches its line.
constexpr int kSwitchMs = 100;

// The line to the instrument: the port, the speed each end listens at, and
// where the conversation on it stands. Every change of speed goes through
// it, so that both ends' speeds are known at every moment, to the exit
// handler too.
class Link {
 public:
  std::unique_ptr<Port> port;
  std::string name;  // for messages: "COM1 (/dev/ttyS0)"

  int instrumentSpeed() const { return instrumentSpeed_; }
  int portSpeed() const { return port ? port->speed() : 0; }

  // Sets the port to baud, once every character handed to it has had its
  // time on the line and an instrument told to change speed has switched;
  // the instrument stays where it listens.
  bool setPortSpeed(int baud, std::string* err);
  // Both ends at 9600 baud, where a conversation starts, and the port
  // emptied: what the line held before (the rest of a curve an interrupted
  // run left behind) is no reply to anything of ours.
  bool start(std::string* err);
  // Tells the instrument to run at baud ("rs232:baud"), lets the command's
  // time on the line and the instrument's pause pass, then switches the
  // port.
  bool changeSpeed(int baud, std::string* err);
  // "rs232:preset" at the speed the port runs at, and its pause: from then
  // on the instrument listens at 9600. What arrives during the pause is
  // counted in *heard, when given.
  bool preset(std::string* err, size_t* heard = nullptr);
  // Presets an instrument that may be listening at baud, then puts the port
  // back to 9600. The lone carriage return ends whatever our 9600-baud
  // commands left in its input as garbage, so that the preset arrives as a
  // message of its own. Until it is done, the instrument may listen at baud
  // or still at 9600 (presettingAt).
  bool presetAt(int baud, std::string* err);
  // The speed of a recovery's preset that was cut short, 0 if none was.
  int presettingAt() const { return presettingAt_; }
  // Takes the instrument to listen at baud (a line set up elsewhere).
  void assumeInstrumentAt(int baud) { instrumentSpeed_ = baud; }

  bool lastHanded = false;  // the last command was handed to the port whole
  // A command was cut short before the port had all of it: the instrument
  // may hold its first characters, which the next message must not join.
  bool cutShort = false;
  // Commands went out without a pause since the last reply: the instrument
  // may still be carrying them out.
  bool unconfirmed = false;
  // When every character handed to the port so far has left the line, at
  // the speed it was handed at: a pseudo-terminal takes them at once, a
  // UART holds them for their time. Nothing may change the port's speed,
  // nor start a pause, before then.
  Deadline lineFree{};
  // After "rs232:baud": the moment the instrument has surely switched, the
  // command's time on the line and its pause later.
  Deadline switched{};
  // A wait for a reply has failed: the instrument may still send what it
  // owed then, so every later reply must be followed by a quiet line.
  bool outOfStep = false;
  std::string answered;  // the query whose reply was taken last, if any
  // The instrument's replies pace the conversation (--sync): commands that
  // need no pause of their own get none.
  bool sync = false;
  // Commands that undo what the run changed and the preset does not
  // restore, in the order they became due; the closing preset is preceded
  // by them, the last first.
  std::vector<std::string> restore;
  // What the port had to tell when it was closed (see Port::takeNotes).
  std::vector<std::string> notes;

 private:
  int instrumentSpeed_ = 9600;
  int presettingAt_ = 0;
};

// Sends s1 + s2 + s3 and a carriage return, waits until all of it has left
// the port (and no sooner than its time on the line, after whatever was
// handed before it), then pauses waitMs milliseconds.
bool sendString(Link& link, std::string_view s1, std::string_view s2, std::string_view s3,
                int waitMs, std::string* err);
bool sendString(Link& link, std::string_view s1, std::string_view s2, int waitMs, std::string* err);
bool sendString(Link& link, std::string_view s1, int waitMs, std::string* err);

// sendString for a command without a reply, whose pause is the moment to
// hear whether the instrument still sends anything after its last reply:
// what arrives then is counted in *heard (when given).
bool sendHearing(Link& link, std::string_view command, int waitMs, size_t* heard, std::string* err);

// How a wait for a reply ended, for a caller that may try again.
enum class Reply {
  kAnswered,  // a whole line came
  kSilent,    // nothing at all came back
  kGarbled,   // something came, but no clean line: a character with a line
              // error, a line cut short or too long (and, to a caller, a
              // line that does not read as what the query asks for)
  kFailed,    // the line dropped, a stop signal, a system error
};

// Reads one reply line into *line, up to its line feed, which is not stored.
// Characters are taken as 7-bit; a carriage return is kept like text. A
// character the port marks with a line error fails the reply. query names
// what the reply answers, for the messages; timeout bounds the silence
// before each character. *how (when given) tells how it ended.
bool receiveString(Link& link, const std::string& query, std::string* line, std::string* err,
                   Reply* how = nullptr, std::chrono::milliseconds timeout = kReplyByteTimeout);

// Takes and drops what the line holds and brings until it has been quiet
// for gap, or until limit has passed; *dropped (when given) counts the
// characters. Fails only
// when the line drops or a stop signal comes.
bool settleLine(Link& link, std::chrono::milliseconds gap, std::chrono::milliseconds limit,
                size_t* dropped, std::string* err);

// Makes way for a query: drops what the line holds. After a failed wait
// (link.outOfStep) it waits for the line to be quiet, and anything that
// comes after a reply was taken is a reply too many: the instrument's
// replies no longer match the queries, and the run cannot go on.
bool clearForQuery(Link& link, std::string* err);

// A text as messages show it: quoted, control characters escaped ("\n",
// "\x00"), cut to about limit characters.
std::string quoted(std::string_view text, size_t limit = 200);

// What a wait was for, in the words each way of failing needs.
struct Awaited {
  std::string during;    // "while sending \"x\"", "after 12 of 2500 points"
  std::string action;    // for system errors: "send \"x\" on COM1"
  std::string timedOut;  // the whole message when the deadline passed
};
// The message for a wait that ended with io (not kOk); why is the system's
// reason, where there is one.
std::string describeFailure(Io io, const Link& link, const Awaited& what, const std::string& why);

}  // namespace wavlift

#endif
