// Names of instruments on the LAN: the VISA resource names every LAN
// instrument's documentation and pyvisa's users write, keywords in any case
// and the board number optional
//   TCPIP[board]::HOST[::DEVICE]::INSTR   VXI-11, device inst0 unless named
//   TCPIP[board]::HOST::PORT::SOCKET      the instrument's socket server
// and their URL forms, vxi11://HOST[/DEVICE] and socket://HOST:PORT. A host
// is a name, an IPv4 address or an IPv6 address in brackets.
#ifndef WAVLIFT_RESOURCE_H
#define WAVLIFT_RESOURCE_H

#include <string>

#include "portchoice.h"

namespace wavlift {

// Whether a port argument is meant as an instrument on the LAN (or as a
// VISA resource of a kind not supported yet): "TCPIP", "USB", "GPIB" and
// the like followed by "::", or "vxi11://" and "socket://".
bool isLanName(const std::string& name);
// Reads such a name into *address; says what is wrong with one that does
// not read as one of the forms.
bool parseLanName(const std::string& name, LanAddress* address, std::string* err);

}  // namespace wavlift

#endif
