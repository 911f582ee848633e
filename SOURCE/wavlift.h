// The program's entry: the command line read and checked, and what it asks
// for done: the help, the port list, --identify, the usage text, or a run.
#ifndef WAVLIFT_WAVLIFT_H
#define WAVLIFT_WAVLIFT_H

namespace wavlift {

// The whole program; returns the exit status.
int runMain(int argc, char** argv);

}  // namespace wavlift

#endif
