// An instrument's raw socket server (port 4000 on many): its messages end
// with a line feed, its replies too. Whatever an earlier client left in
// the instrument (a reply it never read) comes first on a new connection,
// and is let go by before the first query.
#ifndef WAVLIFT_RAWSOCKET_H
#define WAVLIFT_RAWSOCKET_H

#include <memory>
#include <string>

#include "lanline.h"
#include "portchoice.h"

namespace wavlift {

// Connects to the socket server; on failure says why, naming it, within
// kLanOpenTimeout.
std::unique_ptr<LanTransport> openRawSocket(const LanAddress& address, std::string* err);

}  // namespace wavlift

#endif
