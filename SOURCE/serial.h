// The serial port service: open a port, set its line parameters, send,
// wait for "transmitter empty", receive with the line-status flags. One
// implementation per platform sits behind it.
#ifndef WAVLIFT_SERIAL_H
#define WAVLIFT_SERIAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// Receive-status flags: the high byte of a received character word carries
// the UART's line status bits for that character, zero when it arrived clean.
constexpr uint16_t kOverrunError = 0x0200;
constexpr uint16_t kParityError = 0x0400;
constexpr uint16_t kFramingError = 0x0800;
constexpr uint16_t kBreakDetect = 0x1000;
constexpr uint16_t kReceiveFlags = 0xFF00;

// Names the receive-status flags of a word ("a framing error").
std::string describeReceiveFlags(uint16_t word);

class SerialPort {
 public:
  // Opens the device and takes it exclusively. On failure returns null and
  // says why in *err, naming the device. Nothing is sent.
  static std::unique_ptr<SerialPort> open(const std::string& device, std::string* err);
  virtual ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Lets what was sent leave the port (by drainBy at the latest), then runs
  // the port at the given speed in baud, 8N1, from now on.
  virtual Io initialise(int baud, Deadline drainBy, std::string* err);
  // Speed in baud the port currently runs at; 0 before the first initialise.
  virtual int speed() const;

  // Hands the bytes to the port.
  virtual Io send(const void* data, size_t size, Deadline by, std::string* err);
  // Waits until everything handed to the port has left it.
  virtual Io drain(Deadline by, std::string* err);
  // Waits for a received character and takes it: the byte in the low 8 bits,
  // the receive-status flags in the high 8 bits. A caller that expects more
  // characters right behind it says how many, so that the port can let them
  // gather for their time on the line instead of waking up for each.
  virtual Io receive(Deadline by, uint16_t* word, std::string* err, size_t expected = 1);
  // Drops whatever has arrived and was not received yet.
  virtual void discardInput();

  struct Impl;

 protected:
  // For ports that stand in for a line a test cannot make, such as one that
  // delivers characters with line errors.
  SerialPort();

 private:
  explicit SerialPort(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The device that port number comNum (0 for COM1) opens by default.
std::string defaultDevice(int comNum);
// Whether a port argument names a device itself rather than a port number.
bool isDeviceName(const std::string& portArg);

}  // namespace wavlift

#endif
