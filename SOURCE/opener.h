// From a port argument to a session with the instrument: the one place that
// tells the kinds of port apart, above all of them.
#ifndef WAVLIFT_OPENER_H
#define WAVLIFT_OPENER_H

#include <memory>
#include <string>

#include "notes.h"
#include "portchoice.h"
#include "session.h"

namespace wavlift {

// Reads a port argument as a run always has: a device of this machine by
// its name, an instrument on the LAN (a VISA resource name, vxi11://,
// socket://), a port on the network ("rfc2217://HOST:PORT", "tcp://HOST:PORT"),
// or else a number, 1 to 4 for COM1 to COM4 and any other for port 1, whose
// device is WAVLIFT_COM1..4 (which may name a network port too) or the
// platform's default.
PortChoice readPortArgument(const std::string& arg);

// Whether a run can use the port with that transfer speed: a network name
// must read as one, a line whose speed the server fixes cannot follow a
// speed change away from 9600 baud, and an instrument on the LAN has no
// speed to give (baudGiven: --baud was). Says why not (for a port chosen by
// number, also which one it is and the WAVLIFT_COMn that changes it).
bool checkPort(const PortChoice& choice, int transferSpeed, std::string* err,
               bool baudGiven = false);

// The variable that names the device of port number comNum (0 for COM1):
// "WAVLIFT_COM1".
std::string comVariable(int comNum);

// Opens the port (a serial device taken exclusively, or a connection to the
// server) and a session with the instrument over it, paced by its replies
// with sync, its notes going to *notes. On failure returns null and says
// why, naming the port as checkPort does. Nothing is sent to the
// instrument.
std::unique_ptr<Session> openSession(const PortChoice& choice, bool sync, Notes* notes,
                                     std::string* err);

}  // namespace wavlift

#endif
