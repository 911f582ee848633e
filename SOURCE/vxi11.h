// An instrument's VXI-11 server (the VXIbus TCP/IP Instrument Protocol, ONC
// RPC over TCP): the core channel found through the portmapper, a link to
// one of its devices, each message written with END on its last piece, the
// replies read in large pieces up to END, the device cleared at the start,
// a read a stop cut short ended on the abort channel, the link destroyed at
// the end. Every error the server names is named in the message.
#ifndef WAVLIFT_VXI11_H
#define WAVLIFT_VXI11_H

#include <cstdint>
#include <memory>
#include <string>

#include "lanline.h"
#include "portchoice.h"

namespace wavlift {

// The VXI-11 programs and the portmapper's.
constexpr uint32_t kVxi11Core = 395183;   // 0x0607AF
constexpr uint32_t kVxi11Abort = 395184;  // 0x0607B0
constexpr uint32_t kPortmapper = 100000;
// The most one read asks for: a record of ten million points crosses in
// ten reads, however little the server takes in a write.
constexpr uint32_t kVxi11ReadSize = 1u << 20;

// The server's words for an error code of a VXI-11 reply.
std::string vxi11Error(int32_t code);

// Asks the portmapper for the core channel, links to the device and clears
// it. On failure says why, naming the host or the device; within
// kLanOpenTimeout.
std::unique_ptr<LanTransport> openVxi11(const LanAddress& address, std::string* err);

}  // namespace wavlift

#endif
