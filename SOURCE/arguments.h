// The command line's positional arguments, "port chan expr [start [stop]]",
// read and corrected as the tool always has, each correction told; and the
// checks of the waveforms a run is asked for.
#ifndef WAVLIFT_ARGUMENTS_H
#define WAVLIFT_ARGUMENTS_H

#include <string>

#include "notes.h"
#include "request.h"

namespace wavlift {

// Fills the request from "port chan expr [start [stop]]", replacing what is
// out of range by defaults; each replacement is told in *notes, when given.
// Returns false when the argument count is not one of a run (argc 4 to 6):
// the usage text is then due.
bool parseArgs(int argc, const char* const* argv, Request* request, Notes* notes = nullptr);

// An expression the file's header line can hold: at most kMaxExpression
// bytes, none of them a control character.
bool checkExpression(const std::string& expr, std::string* err);

// Waveforms a run can fetch: every expression one the file can hold, no
// channel twice.
bool checkWaveforms(const Request& request, std::string* err);

}  // namespace wavlift

#endif
