// The serial line between the two ends, bit by bit: what a receiver that
// runs at one speed makes of characters sent at another.
#ifndef SCOPESIM_LINE_H
#define SCOPESIM_LINE_H

#include <string>

namespace scopesim {

// The characters a UART listening at heardAt baud receives when these are
// sent back to back at sentAt baud, 8N1, with the line idle before and after.
// At equal speeds they arrive as they were sent.
std::string garble(const std::string& bytes, int sentAt, int heardAt);

}  // namespace scopesim

#endif
