// The simulated oscilloscope's command interpreter: the RS-232, header,
// data, selection and waveform-preamble commands of a Tektronix digitizing
// oscilloscope, and the curve transfer.
#ifndef SCOPESIM_SCOPE_H
#define SCOPESIM_SCOPE_H

#include <array>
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
};

class Scope {
 public:
  Scope(const std::array<Record, kChannels>& records, bool blockFraming, Fault fault);

  // One message, as it arrived up to its CR or LF: commands separated by ';'.
  void message(const std::string& text, std::vector<Event>* events);

  int speed() const { return baud_; }
  // A preset came after other commands: the end of a run.
  bool runEnded() const { return runEnded_; }

 private:
  // Carries out one command; false when the instrument does not know it.
  bool command(const std::string& path, const std::string& args, std::vector<Event>* events);
  void reply(const std::string& header, const std::string& value, std::vector<Event>* events);
  void curve(std::vector<Event>* events);
  void preset();

  std::array<Record, kChannels> records_;
  bool blockFraming_;
  Fault fault_;
  int baud_ = 9600;
  bool header_ = true;
  std::string terminator_ = "\n";
  bool hardFlagging_ = true;
  bool softFlagging_ = false;
  enum Encoding { kRpBinary, kRiBinary, kAscii } encoding_ = kRiBinary;
  int width_ = 1;  // bytes a binary point takes, high byte first
  std::array<bool, kChannels> selected_{{true, false, false, false, false}};
  int source_ = 0;
  int start_ = 1;
  int stop_ = kRecordLength;
  bool sinceReset_ = false;
  bool runEnded_ = false;
};

// Bytes as the log shows them: control characters and bytes from 0x7F up
// escaped.
std::string escaped(const std::string& s);

// Text of a number as the instrument writes it: "4.0E-6", "1.28E+2".
std::string formatNr3(double value);

}  // namespace scopesim

#endif
