// Lines across the network: a serial device server that speaks RFC 2217
// (Telnet Com Port Control), which carries the speed changes of a run, and a
// raw TCP connection to a line whose speed is fixed at the server. The
// connection carries the line in the clear, like the cable it replaces.
// Over RFC 2217 a speed change and a purge wait for the server's answer; a
// server that lets one go unanswered is waited for no more and is told of
// in the port's notes. A command has left once this machine has sent it; a
// speed change waits until the server has acknowledged the data before it,
// and that data's time on the server's line from its arrival.
#ifndef WAVLIFT_NETPORT_H
#define WAVLIFT_NETPORT_H

#include <chrono>
#include <memory>
#include <string>

#include "notes.h"
#include "port.h"
#include "portchoice.h"

namespace wavlift {

// How long connecting, and agreeing on RFC 2217, may take.
constexpr std::chrono::seconds kConnectTimeout{5};

// Whether a port's name asks for the network: "rfc2217://" or "tcp://".
bool isNetworkName(const std::string& name);
// Reads "rfc2217://HOST:PORT" or "tcp://HOST:PORT", an IPv6 address in
// brackets. Says what is wrong with a name that does not have that form.
bool parseNetworkAddress(const std::string& name, NetworkAddress* address, std::string* err);

// Connects, and for RFC 2217 agrees on the Com Port option. Nothing reaches
// the instrument. A server that does not confirm is told of in *notes.
std::unique_ptr<SerialPort> openNetworkPort(const NetworkAddress& address, Notes* notes,
                                            std::string* err);

}  // namespace wavlift

#endif
