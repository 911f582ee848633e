// The serial ports of this machine: open one, set its speed, send, wait for
// "transmitter empty", receive with the line-status flags. One
// implementation per platform sits behind it.
#ifndef WAVLIFT_SERIAL_H
#define WAVLIFT_SERIAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "port.h"

namespace wavlift {

// Opens the serial device and takes it exclusively. On failure returns null
// and says why in *err, naming the device. Nothing is sent.
std::unique_ptr<Port> openSerialPort(const std::string& device, std::string* err);

// The device that port number comNum (0 for COM1) opens by default.
std::string defaultDevice(int comNum);
// Whether a port argument names a device itself rather than a port number.
bool isDeviceName(const std::string& portArg);

}  // namespace wavlift

#endif
