// Telnet (RFC 854) as serial device servers speak it, with the Com Port
// Control option of RFC 2217 that carries a serial line's settings: the
// encoding of data and requests, and a decoder that takes the server's bytes
// in whatever pieces they arrive.
#ifndef WAVLIFT_TELNET_H
#define WAVLIFT_TELNET_H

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

class Decoder {
 public:
  // Takes the next bytes from the server: data bytes are appended to *data,
  // negotiations and subnegotiations to *events. A command cut between two
  // calls is completed by the next.
  void feed(const void* bytes, size_t size, std::string* data, std::vector<Event>* events);

 private:
  enum State { kData, kCommand, kOption, kSub, kSubIac } state_ = kData;
  uint8_t verb_ = 0;
  std::string sub_;
};

}  // namespace telnet
}  // namespace wavlift

#endif
