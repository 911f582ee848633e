// Telnet (RFC 854) as serial device servers speak it, with the Com Port
// Control option of RFC 2217 that carries a serial line's settings: the
// encoding of data and requests, a decoder that takes the server's bytes in
// whatever pieces they arrive, and the session on top of it, which keeps the
// options of both sides and tells the data from the server's replies. None of
// it does I/O or reads a clock: bytes go in, and what they mean and the bytes
// to send back come out.
#ifndef WAVLIFT_TELNET_H
#define WAVLIFT_TELNET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wavlift {
namespace telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

// Com Port Control commands, client to server; the server answers each
// with the command plus kServerOffset.
enum ComPortCommand : uint8_t {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
constexpr uint8_t kServerOffset = 100;

// Values of some of them.
constexpr uint8_t kParityNone = 1;
constexpr uint8_t kStopBits1 = 1;
constexpr uint8_t kControlNoFlowControl = 1;
constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kPurgeReceiveBuffer = 1;

// Line state bits of NOTIFY-LINESTATE.
constexpr uint8_t kLineBreak = 0x10;
constexpr uint8_t kLineFramingError = 0x08;
constexpr uint8_t kLineParityError = 0x04;
constexpr uint8_t kLineOverrun = 0x02;

// Appends data bytes as they travel on the connection: 0xFF doubled.
void escape(const void* data, size_t size, std::string* out);
// Appends a negotiation: IAC verb option.
void negotiate(uint8_t verb, uint8_t option, std::string* out);
// Appends a Com Port Control request: IAC SB COM-PORT command value IAC SE,
// with 0xFF in the value doubled.
void comPort(uint8_t command, const std::string& value, std::string* out);
// A 32-bit value in network order, as SET-BAUDRATE takes the speed.
std::string bigEndian32(uint32_t value);
// The value of four bytes in network order, as SET-BAUDRATE's answer carries
// the speed the server set.
uint32_t fromBigEndian32(const char* four);

// Something other than data that the server sent.
struct Event {
  enum Kind { kNegotiation, kSubnegotiation } kind;
  uint8_t verb;         // kDo, kDont, kWill or kWont for a negotiation
  uint8_t option;       // the option it concerns
  std::string payload;  // a subnegotiation's bytes after its option, unescaped
  size_t at;            // how many data bytes of the output came before it
};

// The longest subnegotiation kept. Com Port answers are a few bytes; one
// that never ends (a server that sends IAC SB and then anything) would
// otherwise hold all that follows in memory, and is dropped whole.
constexpr size_t kMaxSubnegotiation = 256;

class Decoder {
 public:
  // Takes the next bytes from the server: data bytes are appended to *data,
  // negotiations and subnegotiations to *events. A command cut between two
  // calls is completed by the next.
  void feed(const void* bytes, size_t size, std::string* data, std::vector<Event>* events);

  // What the bytes taken completed.
  enum Step { kNothing, kDataByte, kCommand };
  // Takes bytes up to the first that completes a data byte (given in *data)
  // or a command (in *event, its at 0), or all of them; *used says how many.
  Step take(const void* bytes, size_t size, size_t* used, uint8_t* data, Event* event);

 private:
  void keep(uint8_t b);
  enum State { kData, kAfterIac, kOption, kSub, kSubIac } state_ = kData;
  uint8_t verb_ = 0;
  bool overlong_ = false;
  std::string sub_;
};

// What became of one side of an option, as RFC 1143 keeps it. We never ask
// for an option to be turned off, so of its states WANTNO and the queue bit
// never arise: kWantYes is an offer or request of ours not answered yet.
enum class OptionState : uint8_t { kNo, kYes, kWantYes };

// What the server sent that the port takes, in the order it came.
struct Received {
  enum Kind : uint8_t {
    kData,       // word: the byte, and the receive-status flags of a line
                 // error the server reported just before it (port.h)
    kSpeedSet,   // SET-BAUDRATE's answer; speed: what the server set
    kPurged,     // PURGE-DATA's answer for its receive buffer
    kLineState,  // NOTIFY-LINESTATE; lineState: its bits
  } kind = kData;
  uint16_t word = 0;
  uint32_t speed = 0;
  uint8_t lineState = 0;
};

// One Telnet connection to a serial device server, from the client's side.
// Options follow RFC 1143's Q method, each side of each option on its own:
// ours (we send WILL and WONT, the server DO and DONT) and the server's (we
// send DO and DONT, it WILL and WONT). An answer is never answered, and a
// request for an option we refuse is refused once, so no server can draw
// more bytes from us than it sends, nor more than a few per option in all.
class Session {
 public:
  // Offers what we do (BINARY, SUPPRESS-GO-AHEAD, COM-PORT) and asks for
  // what we want of the server (BINARY, SUPPRESS-GO-AHEAD).
  void open();
  // What the server made of our offer of the Com Port option.
  enum Opening { kAsked, kAgreed, kRefused };
  Opening opening() const;
  OptionState ours(uint8_t option) const { return ours_[option].state; }
  OptionState his(uint8_t option) const { return his_[option].state; }

  // Takes bytes from the server, in whatever pieces they come.
  void receive(const void* bytes, size_t size);
  // The next thing they held, in order: false once all of them are taken.
  // The answers they need are added to the output on the way.
  bool next(Received* r);
  // Forgets a line error that was reported for a character still to come:
  // that character is gone with everything else the server emptied.
  void forgetLineError() { lineFlags_ = 0; }

  // Adds our data to the output, 0xFF doubled.
  void sendData(const void* data, size_t size);
  // Adds a Com Port Control request to the output.
  void sendComPort(uint8_t command, const std::string& value);
  // The bytes for the server: requests and data in the order they were
  // added, and the answers to the server's negotiations where they arose.
  bool hasOutput() const { return !output_.empty(); }
  std::string takeOutput();

 private:
  // Each side of each option is accepted, turned off and refused at most
  // once, so that all a server can draw from us is a few bytes per option.
  struct Side {
    OptionState state = OptionState::kNo;
    bool turnedOff = false;  // the server turned it off after it was on
    bool refused = false;    // a request for it was refused once already
  };
  void hear(uint8_t verb, uint8_t option);
  void hear(Side* side, bool enable, bool accepted, uint8_t yes, uint8_t no, uint8_t option);
  bool interpret(const Event& e, Received* r);

  Decoder decoder_;
  Event event_{};  // the last command decoded, its payload's room kept
  std::string input_;
  size_t read_ = 0;
  std::array<Side, 256> ours_{}, his_{};
  uint16_t lineFlags_ = 0;
  bool opened_ = false;
  std::string output_;
};

}  // namespace telnet
}  // namespace wavlift

#endif
