// The program's entry: the command line read and checked, and what it asks
// for done: the help, the port list, --identify, the usage text, or a run.
#ifndef WAVLIFT_WAVLIFT_H
#define WAVLIFT_WAVLIFT_H

#include <string>
#include <vector>

#include "notes.h"
#include "options.h"

namespace wavlift {

// The whole program; returns the exit status.
int runMain(int argc, char** argv);

// A run's words ("wavlift", options, "port chan expr [start [stop]]") read
// as the command line reads them, for a front end that builds them (a
// script): into *line, their corrections told in *notes, and every check a
// run passes before the port is touched (the outputs' too, with outputs).
// False says why in *err: what the command line refuses with status 2.
bool readRun(const std::vector<std::string>& words, bool outputs, CommandLine* line, Notes* notes,
             std::string* err);

}  // namespace wavlift

#endif
