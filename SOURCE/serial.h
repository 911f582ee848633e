// The serial ports of this machine: open one, set its speed, send, wait for
// "transmitter empty", receive with the line-status flags. One
// implementation per platform sits behind it.
#ifndef WAVLIFT_SERIAL_H
#define WAVLIFT_SERIAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port.h"

namespace wavlift {

// Opens the serial device and takes it exclusively. On failure returns null
// and says why in *err, naming the device. Nothing is sent.
std::unique_ptr<SerialPort> openSerialPort(const std::string& device, std::string* err);

// A serial port of this machine, as --list-ports shows it.
struct SerialPortInfo {
  std::string device;       // what a port argument opens: "/dev/ttyUSB0", "COM3"
  std::string description;  // what else is known: the adapter, the driver
};
// The serial ports there are: on Linux the UARTs that exist (not every
// ttyS), USB adapters and modems, with their names under /dev/serial/by-id,
// all looked up under root; on Windows the COM ports the system knows.
std::vector<SerialPortInfo> listSerialPorts(const std::string& root = "/");

// The device that port number comNum (0 for COM1) opens by default.
std::string defaultDevice(int comNum);
// Whether a port argument names a device itself rather than a port number.
bool isDeviceName(const std::string& portArg);

}  // namespace wavlift

#endif
