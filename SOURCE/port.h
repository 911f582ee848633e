// The line to the instrument, whatever carries it: a serial port of this
// machine, or one on a serial device server across the network; the run
// talks to it only through these calls. Line times and the receive-status
// flags of a character.
#ifndef WAVLIFT_PORT_H
#define WAVLIFT_PORT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "system.h"

namespace wavlift {

// The line always runs with 8 data bits, no parity and one stop bit, as the
// PC BIOS line parameter bytes 0xE3 (9600 baud) and 0x83 (1200 baud) set it;
// only the speed changes. The instrument listens at kSetUpSpeed after its
// preset, and takes the points at kDefaultTransferSpeed unless told otherwise.
constexpr int kSetUpSpeed = 9600;
constexpr int kDefaultTransferSpeed = 1200;

// The speeds the instruments of this family accept on their RS-232 port.
constexpr int kInstrumentSpeeds[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
bool isInstrumentSpeed(int baud);

// The time characters take on a line of the given speed, 10 bits each (a
// speed of 0, not set yet, counts as 9600).
std::chrono::microseconds lineTime(size_t characters, int speed);

// Receive-status flags: the high byte of a received character word carries
// the UART's line status bits for that character, zero when it arrived clean.
constexpr uint16_t kOverrunError = 0x0200;
constexpr uint16_t kParityError = 0x0400;
constexpr uint16_t kFramingError = 0x0800;
constexpr uint16_t kBreakDetect = 0x1000;
constexpr uint16_t kReceiveFlags = 0xFF00;

// Names the receive-status flags of a word ("a framing error").
std::string describeReceiveFlags(uint16_t word);

// The bytes to and from the instrument, whatever carries them.
class Transport {
 public:
  virtual ~Transport() = default;

  // Hands the bytes to the transport.
  virtual Io send(const void* data, size_t size, Deadline by, std::string* err) = 0;
  // Waits until everything handed to it has left.
  virtual Io drain(Deadline by, std::string* err) = 0;
  // Waits for a received character and takes it: the byte in the low 8 bits,
  // the receive-status flags in the high 8 bits. A caller that expects more
  // characters right behind it says how many, so that the transport can let
  // them gather for their time on the line instead of waking up for each.
  virtual Io receive(Deadline by, uint16_t* word, std::string* err, size_t expected = 1) = 0;
  // Takes a character that has already arrived and is waiting in this
  // process, without a system call; false when there is none. A record of
  // millions of points crosses a LAN in large pieces, and most of its
  // characters are taken this way.
  virtual bool takeArrived(uint16_t* /*word*/) { return false; }
  // Drops whatever has arrived and was not received yet.
  virtual void discardInput() = 0;
};

// A serial line: a port of this machine, or one on a serial device server.
class SerialPort : public Transport {
 public:
  // Lets what was sent leave the port (by drainBy at the latest), then runs
  // the line at the given speed in baud, 8N1, from now on.
  virtual Io initialise(int baud, Deadline drainBy, std::string* err) = 0;
  // Speed in baud the line currently runs at; 0 before the first initialise.
  virtual int speed() const = 0;
  // Whether the line's speed is fixed by whatever is at its far end, so that
  // initialise() cannot change it.
  virtual bool fixedSpeed() const { return false; }
};

}  // namespace wavlift

#endif
