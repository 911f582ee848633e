// Commands to the instrument and its reply lines: a command is sent as text
// ending in a carriage return and followed by a pause; a reply is one line
// ending in a line feed.
#ifndef WAVLIFT_EXCHANGE_H
#define WAVLIFT_EXCHANGE_H

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "port.h"

namespace wavlift {

// The longest command or reply line, as the instrument's buffers allow.
constexpr size_t kMaxLine = 2047;
// The longest silence within a reply before the instrument counts as gone.
constexpr std::chrono::seconds kReplyByteTimeout{3};
// How long a command may take to leave the port beyond its time on the line.
constexpr std::chrono::seconds kSendSlack{3};

// The port a run talks through, and what we know of the instrument behind it.
struct Link {
  std::unique_ptr<Port> port;
  std::string name;            // for messages: "COM1 (/dev/ttyS0)"
  int instrumentSpeed = 9600;  // the speed the instrument listens at
  bool lastHanded = false;     // the last command was handed to the port whole
};

// Sends s1 + s2 + s3 and a carriage return, waits until all of it has left
// the port (and no sooner than its time on the line), then pauses waitMs
// milliseconds.
bool sendString(Link& link, std::string_view s1, std::string_view s2, std::string_view s3,
                int waitMs, std::string* err);
bool sendString(Link& link, std::string_view s1, std::string_view s2, int waitMs, std::string* err);
bool sendString(Link& link, std::string_view s1, int waitMs, std::string* err);

// Reads one reply line into *line, up to its line feed, which is not stored.
// Characters are taken as 7-bit; a carriage return is kept like text.
// query names what the reply answers, for the messages. *silent (when
// given) tells a failure because nothing at all came back.
bool receiveString(Link& link, const std::string& query, std::string* line, std::string* err,
                   bool* silent = nullptr);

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
