// The simulated oscilloscope's command interpreter: the RS-232, header,
// data, selection, acquisition, horizontal and waveform-preamble commands of
// a Tektronix digitizing oscilloscope, each a handler in one table of their
// paths, the curve transfer and the IEEE 488.2 message exchange.
#ifndef SCOPESIM_SCOPE_H
#define SCOPESIM_SCOPE_H

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "waveform.h"

namespace scopesim {

constexpr int kChannels = 5;
extern const char* const kChannelNames[kChannels];  // CH1 CH2 MATH1 REFA REFB

struct Fault {
  enum Kind {
    kNone,
    kSilent,      // never answers
    kNoNumber,    // the preamble queries answer without a number
    kCurveStall,  // the curve stops after count points, the line stays up
    kCurveShort,  // the curve holds only count points, then its terminator
    kLineDrop,    // the line drops after count points of the curve
    kStrayByte,   // a stray byte follows each speed change
    kStaleBytes,  // the start of each run finds bytes of an old curve in the line
    kDropByte,    // byte count of the curve's message (header, points, terminator) is lost
    kExtraBytes,  // a line of garbage follows the curve's terminator
    kNoUnits,     // a model without the xunit? and yunit? queries
  } kind = kNone;
  int count = 0;
};
bool parseFault(const std::string& text, Fault* fault, std::string* err);

// Something the instrument did: a line for the log and, when bytes is not
// empty, bytes to send at the given speed.
struct Event {
  std::string log;
  std::string bytes;
  int speed = 0;
  bool dropLine = false;  // close the line once these bytes are out
  bool complete = false;  // the bytes end a response message, its terminator included
};

// One command of a message as the instrument takes it from its input
// buffer: what carrying it out takes, and what it does once it is done.
struct Step {
  std::string received;  // the log's line for its arrival
  std::chrono::microseconds time{0};
  std::vector<Event> events;
  int lineSpeed = 0;     // when not 0, the line runs at this speed from then on
  bool endsRun = false;  // a preset after other commands
};

// What carrying out a command takes, with --realtime: most commands, queries
// included; the settings that reconfigure the acquisition (data:width,
// data:source, select); an RS-232 preset; stopping a running acquisition,
// which finishes the one in progress.
constexpr std::chrono::milliseconds kCommandTime{2};
constexpr std::chrono::milliseconds kSettingTime{5};
constexpr std::chrono::milliseconds kPresetTime{20};
constexpr std::chrono::milliseconds kStopTime{50};

// The most bytes one response message holds: ten million points as ASCII
// numbers fit. A message that asks for more loses the queries past it.
constexpr size_t kMaxResponse = size_t{64} << 20;

struct Config {
  bool blockFraming = true;  // the curve as an IEEE 488.2 block, or bare bytes
  Fault fault;
  size_t recordLength = kDefaultRecordLength;
  double secondsPerDiv = 1e-3;
};

// Where a message came from. The RS-232 port ends its responses with the
// terminator RS232:TRANSMIT:TERMINATOR sets; the LAN always with LF.
enum class Interface { kRs232, kLan };

class Scope {
 public:
  Scope(const std::array<Record, kChannels>& records, const Config& config);

  // One message, as it arrived up to its CR or LF: commands separated by
  // ';', each a step; the queries' responses, joined by ';', form one
  // response message that the last step sends.
  void message(const std::string& text, std::vector<Step>* steps,
               Interface from = Interface::kRs232);
  // The same, carried out at once: each step's arrival, then its events.
  void message(const std::string& text, std::vector<Event>* events);

  // The line's speed once every command taken so far has been carried out.
  int speed() const { return baud_; }
  // A preset came after other commands: the end of a run.
  bool runEnded() const { return runEnded_; }
  bool running() const { return running_; }
  size_t recordLength() const { return length_; }
  // What a new LAN client finds waiting in the output: with the stale-bytes
  // fault, the tail of an old curve with its terminator.
  void lanClient(std::vector<Event>* events);

 private:
  // What a handler made of a command: none the instrument knows (and then
  // nothing happened); carried out, or refused with its reason, as one of
  // the run's commands that the next preset ends; or taken without being
  // one, as a preset itself.
  enum Outcome { kUnknown, kDone, kUncounted };
  struct Command;
  struct Handler;
  // The handler of a path in long form, or none.
  static const Handler* handlerOf(const std::string& path);
  // Carries out one command; false when the instrument does not know it.
  bool command(const std::string& path, const std::string& args, Step* step);
  // The handlers of more than a few lines; the table holds the others.
  Outcome rs232Preset(const Command& c, Step* step);
  Outcome setBaud(const Command& c, Step* step);
  Outcome setAcquisition(const Command& c, Step* step);
  Outcome select(const Command& c, Step* step);
  Outcome preamble(const Command& c, Step* step);
  // What settings share: a refusal with its reason; ON or OFF; a whole
  // number, clamped to 1..most as the instrument clamps it; one of the
  // keywords (its index, or -1 when refused).
  static void refuse(const Command& c, const std::string& why, Step* step);
  Outcome setOnOff(const Command& c, bool* flag, Step* step);
  template <typename T>
  Outcome setWhole(const Command& c, size_t most, const char* needs, T* value, Step* step);
  static int choose(const Command& c, const std::vector<const char*>& words, const char* needs,
                    Step* step);
  // A query's response, for the message's response; a common query's (*IDN?)
  // without its header.
  void reply(const std::string& header, const std::string& value, Step* step);
  void curve(Step* step);
  void respond(Step* step, Interface from);
  // The points an interrupted transfer left behind.
  std::string staleTail();
  void preset();
  // The acquisition a curve of channel c shows now.
  unsigned acquisitionOf(int c);

  // A query's answer within the response message; a curve's is described in the
  // log rather than shown.
  struct Answer {
    std::string text;
    std::string curve;  // "curve CH1 points 1-2500 block #42500", or empty
    bool cut = false;   // the curve stalled or lost its line: nothing follows
  };

  std::array<Record, kChannels> records_;
  bool blockFraming_;
  Fault fault_;
  double secondsPerDiv_;
  // The time base of a channel's record: its own for a stored reference.
  double timebaseOf(int channel) const;
  size_t length_;
  int baud_ = 9600;
  bool header_ = true;
  std::string terminator_ = "\n";
  bool hardFlagging_ = true;
  bool softFlagging_ = false;
  enum Encoding { kRpBinary, kRiBinary, kAscii } encoding_ = kRiBinary;
  int width_ = 1;  // bytes a binary point takes, high byte first
  std::array<bool, kChannels> selected_{{true, false, false, false, false}};
  int source_ = 0;
  size_t start_ = 1;
  size_t stop_;
  bool running_ = true;
  unsigned nextAcquisition_ = 0;  // the one the next curve takes while running
  unsigned shown_ = 0;            // the one on the screen while stopped
  std::vector<Answer> response_;
  size_t responseSize_ = 0;
  bool sinceReset_ = false;
  bool runEnded_ = false;
};

// The header of an IEEE 488.2 definite-length block of this many bytes:
// "#42500"; the indefinite form "#0" for a length that nine digits cannot give.
std::string blockHeader(size_t length);

// Bytes as the log shows them: control characters and bytes from 0x7F up
// escaped.
std::string escaped(const std::string& s);

// Text of a number as the instrument writes it: "4.0E-6", "1.28E+2".
std::string formatNr3(double value);

}  // namespace scopesim

#endif
