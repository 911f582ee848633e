// The conversation with the instrument over a transport: commands sent as
// text and followed by the pause the line wants, reply lines ending in a line
// feed and taken only whole, the waits for a quiet line after a reply went
// wrong, the commands that undo what the run changed, and the way out. What
// is particular to the line (a serial line's two speeds, its pauses, its
// presets and the hunt for an instrument left at another speed) is the
// session's line policy.
#ifndef WAVLIFT_SESSION_H
#define WAVLIFT_SESSION_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "notes.h"
#include "port.h"

namespace wavlift {

// The longest command or reply line, as the instrument's buffers allow.
constexpr size_t kMaxLine = 2047;
// The longest silence within a reply before the instrument counts as gone.
constexpr std::chrono::seconds kReplyByteTimeout{3};
// The silence allowed for a reply right after a recovery's preset.
constexpr std::chrono::seconds kRecoveryReplyTimeout{1};
// A line that has been quiet this long has nothing more on its way: 18
// characters' time at 1200 baud, 4 at 300.
constexpr std::chrono::milliseconds kSettleGap{150};
// How long to wait for that before going on regardless.
constexpr std::chrono::milliseconds kSettleLimit{3000};
// How long a command may take to leave the transport beyond its time on the
// line.
constexpr std::chrono::seconds kSendSlack{3};

// How a wait for a reply ended, for a caller that may try again.
enum class Reply {
  kAnswered,  // a whole line came
  kSilent,    // nothing at all came back
  kGarbled,   // something came, but no clean line: a character with a line
              // error, a line cut short or too long (and, to a caller, a
              // line that does not read as what the query asks for)
  kFailed,    // the line dropped, a stop signal, a system error
};

// The start of a conversation, ending in its first reply; the silence it
// allows for each character of that reply.
using Attempt = std::function<Reply(std::chrono::milliseconds timeout)>;

class Session;

// What is particular to the line under a session.
class LinePolicy {
 public:
  virtual ~LinePolicy() = default;

  // Both ends ready for a conversation, and what the transport held before
  // (the rest of a reply an interrupted run left behind) dropped.
  virtual bool start(Session& session, std::string* err) = 0;
  // What opens a run before its set-up: on a serial line the preset of the
  // instrument's interface.
  virtual bool open(Session& session, std::string* err) = 0;
  // The set-up's one message: the reply format and the points' encoding.
  virtual const char* setUp() const = 0;
  // What ends a command on this line.
  virtual const char* terminator() const = 0;
  // The silence after a command that no reply paces, in milliseconds.
  virtual int pause() const = 0;
  // Characters are handed to the transport now: the moment they will have
  // crossed the line, behind whatever was handed before them.
  virtual Deadline handing(size_t characters) = 0;
  // The time characters take on the line.
  virtual std::chrono::microseconds onLine(size_t characters) const = 0;
  // The line's speed in baud, for the time a transfer has left; 0 for none.
  virtual int speed() const = 0;
  // Has the points cross at baud.
  virtual bool changeSpeed(Session& session, int baud, std::string* err) = 0;
  // Runs attempt; when the instrument does not answer, or answers garbage,
  // finds it where it may be (at one of speeds, left there by a run that
  // never restored it) and tries again, saying so in a note that ends with
  // again. Fails as the first try did when nothing answers.
  virtual bool recover(Session& session, const std::vector<int>& speeds, const Attempt& attempt,
                       const char* again, std::string* err) = 0;
  // The way out: undo (when not empty) reaches the instrument, then
  // whatever the line needs to be left as the next run expects it. Bounded;
  // errors are ignored. What arrives in the pauses is counted in *heard
  // (when given).
  virtual void close(Session& session, const std::string& undo, size_t* heard) = 0;
};

// What a wait was for, in the words each way of failing needs.
struct Awaited {
  std::string during;    // "while sending \"x\"", "after 12 of 2500 points"
  std::string action;    // for system errors: "send \"x\" on COM1"
  std::string timedOut;  // the whole message when the deadline passed
};

class Session {
 public:
  // name: the port as messages name it ("COM1 (/dev/ttyS0)"); sync: the
  // instrument's replies pace the conversation (--sync), so that commands
  // that need no pause of their own get none; notes: where what is no
  // failure goes.
  Session(std::unique_ptr<Transport> transport, std::unique_ptr<LinePolicy> line, std::string name,
          bool sync, Notes* notes);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Leaves the line as it is: only close() undoes and presets.
  ~Session() = default;

  const std::string& name() const { return name_; }
  bool sync() const { return sync_; }
  Notes& notes() { return *notes_; }
  LinePolicy& line() { return *line_; }
  // Whether the transport is still open.
  bool isOpen() const { return transport_ != nullptr; }
  Transport& transport() { return *transport_; }

  // Both ends ready for a conversation.
  bool start(std::string* err) { return line_->start(*this, err); }
  // The pause after a command of the set-up: the line's own, or with --sync
  // none, the instrument taking commands into its input buffer and a query
  // confirming them.
  int pause() const { return sync_ ? 0 : line_->pause(); }

  // A set-up command, with the set-up's pause (see sendString).
  bool command(std::string_view command, std::string* err);
  // send() for a command without a reply, whose pause is the moment to
  // hear whether the instrument still sends anything after its last reply:
  // what arrives then is counted in *heard (when given).
  bool sendHearing(std::string_view command, int waitMs, size_t* heard, std::string* err);
  // Sends a command whose effect the line's closing does not undo, and
  // remembers the one that does, for every way out.
  bool sendUndone(std::string_view command, const std::string& undo, std::string* err);
  // Queues a command for the way out (each once), before the line's
  // closing.
  void undoLater(const std::string& undo);

  // Sends a query (after what came before it is dropped) and reads its reply.
  Reply ask(const std::string& query, std::string* reply, std::string* err,
            std::chrono::milliseconds timeout = kReplyByteTimeout);

  // Takes and drops what the line holds and brings until it has been quiet
  // for gap, or until limit has passed; *dropped (when given) counts the
  // characters. Fails only when the line drops or a stop signal comes.
  bool settle(std::chrono::milliseconds gap, std::chrono::milliseconds limit, size_t* dropped,
              std::string* err);
  // Makes way for a query: drops what the line holds. After a failed wait
  // (outOfStep) it waits for the line to be quiet, and anything that comes
  // after a reply was taken is a reply too many: the instrument's replies no
  // longer match the queries, and the run cannot go on.
  bool clearForQuery(std::string* err);

  // Runs attempt, and when it is not answered lets the line find the
  // instrument (see LinePolicy::recover).
  bool withRecovery(const std::vector<int>& speeds, const Attempt& attempt, const char* again,
                    std::string* err);
  bool changeSpeed(int baud, std::string* err) { return line_->changeSpeed(*this, baud, err); }

  // The way out: the undo of the run's changes, the last one first, in one
  // message, and the line's closing; then the transport is closed. Bounded;
  // the waits finish what they start even after a stop signal. What
  // arrives in the pauses is counted in *heard, when given: after a complete
  // curve, nothing should.
  void close(size_t* heard = nullptr);

  // The message for a wait that ended with io (not kOk); why is the
  // system's reason, where there is one.
  std::string describeFailure(Io io, const Awaited& what, const std::string& why) const;

  // Where the conversation stands, for the line policy and the set-up.
  // Whether the last command was handed to the transport whole.
  bool handedWhole() const { return lastHanded_; }
  // Whether a command was cut short before the transport had all of it:
  // the instrument may hold its first characters, which the next message
  // must not join.
  bool cutShort() const { return cutShort_; }
  // Whether commands went out without a pause since the last reply: the
  // instrument may still be carrying them out.
  bool unconfirmed() const { return unconfirmed_; }
  // Whether a wait for a reply has failed: the instrument may still send
  // what it owed then, so every later reply must be followed by a quiet line.
  bool outOfStep() const { return outOfStep_; }
  void expectLateReplies() { outOfStep_ = true; }
  // A preset ends whatever the instrument was still answering.
  void forgetAnswered() { answered_.clear(); }

 private:
  friend bool sendString(Session&, std::string_view, std::string_view, std::string_view, int,
                         std::string*);
  friend bool receiveString(Session&, const std::string&, std::string*, std::string*, Reply*,
                            std::chrono::milliseconds);

  std::unique_ptr<Transport> transport_;
  std::unique_ptr<LinePolicy> line_;
  std::string name_;
  bool sync_;
  Notes* notes_;
  // Commands that undo what the run changed and the line's closing does not
  // restore, in the order they became due.
  std::vector<std::string> undo_;
  bool lastHanded_ = false;
  bool cutShort_ = false;
  bool unconfirmed_ = false;
  bool outOfStep_ = false;
  std::string answered_;  // the query whose reply was taken last, if any
};

// Sends s1 + s2 + s3 and the line's terminator, waits until all of it has
// left the transport (and no sooner than its time on the line, after
// whatever was handed before it), then pauses waitMs milliseconds.
bool sendString(Session& session, std::string_view s1, std::string_view s2, std::string_view s3,
                int waitMs, std::string* err);
bool sendString(Session& session, std::string_view s1, std::string_view s2, int waitMs,
                std::string* err);
bool sendString(Session& session, std::string_view s1, int waitMs, std::string* err);

// Reads one reply line into *line, up to its line feed, which is not stored.
// A carriage return is kept like text. A character the transport marks with
// a line error, or one with its eighth bit set, fails the reply. query names
// what the reply answers, for the messages; timeout bounds the silence
// before each character. *how (when given) tells how it ended.
bool receiveString(Session& session, const std::string& query, std::string* line, std::string* err,
                   Reply* how = nullptr, std::chrono::milliseconds timeout = kReplyByteTimeout);

// A text as messages show it: quoted, control characters escaped ("\n",
// "\x00"), cut to about limit characters.
std::string quoted(std::string_view text, size_t limit = 200);

}  // namespace wavlift

#endif
