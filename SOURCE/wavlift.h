// The program's entry: the command line read and checked, and what it asks
// for done: the help, the port list, --identify, the usage text, or a run.
#ifndef WAVLIFT_WAVLIFT_H
#define WAVLIFT_WAVLIFT_H

#include <string>
#include <vector>

#include "settings.h"

namespace wavlift {

// Fills the settings from "port chan expr [start [stop]]", replacing what is
// out of range by defaults; each replacement is told in *notes, when given.
// Returns false when the argument count is not one of a run (argc 4 to 6):
// the usage text is then due.
bool parseArgs(int argc, const char* const* argv, Settings* settings,
               std::vector<std::string>* notes = nullptr);

// An expression the file's header line can hold: at most kMaxExpression
// bytes, none of them a control character.
bool checkExpression(const std::string& expr, std::string* err);

// Waveforms a run can fetch: every expression one the file can hold, no
// channel twice.
bool checkWaveforms(const Settings& settings, std::string* err);

// The whole program; returns the exit status.
int runMain(int argc, char** argv);

}  // namespace wavlift

#endif
