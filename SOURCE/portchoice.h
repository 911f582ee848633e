// What a port argument names, read once: how to open the port and how
// messages name it. Plain data, which the run's request carries.
#ifndef WAVLIFT_PORTCHOICE_H
#define WAVLIFT_PORTCHOICE_H

#include <string>

namespace wavlift {

// A serial device server's address, from "rfc2217://HOST:PORT" or
// "tcp://HOST:PORT".
struct NetworkAddress {
  bool rfc2217 = false;  // or a raw TCP connection
  std::string host;      // a name or an address, without brackets
  std::string port;
  std::string shown;  // "lab-pi:3001", "[::1]:3001"
  // A raw connection cannot change the line's speed: the server fixes it.
  bool fixedSpeed() const { return !rfc2217; }
};

// An instrument on the LAN: its VXI-11 server (a device of it), or its raw
// socket server.
struct LanAddress {
  bool vxi11 = true;             // or the socket server
  std::string host;              // a name or an address, without brackets
  std::string device = "inst0";  // for VXI-11: the device the server serves
  std::string port;              // for the socket server
  std::string shown;             // "scope7.lab", "[::1]:4000"
};

struct PortChoice {
  enum Kind {
    kSerial,   // a serial device of this machine
    kNetwork,  // a port on a serial device server
    kLan,      // an instrument on the LAN
    kInvalid,  // a network name that does not read as one
  } kind = kSerial;
  // The argument was no name but a number: one of 1 to 4 (inRange) or any
  // other, which stands for port 1.
  bool byNumber = true;
  bool inRange = true;
  int comNum = 0;             // 0 to 3 for COM1 to COM4, for a number
  bool fromVariable = false;  // for a number: the device is WAVLIFT_COMn's, not the default
  std::string target;         // what is opened: "/dev/ttyS0", "COM7", "rfc2217://lab-pi:3001"
  NetworkAddress address;     // for kNetwork
  LanAddress lan;             // for kLan
  std::string shown;          // as messages name it: "COM1 (/dev/ttyS0)", "/dev/ttyUSB0"
  std::string problem;        // for kInvalid: what is wrong with the name
};

}  // namespace wavlift

#endif
