// The command line's options. A word that begins with "--" is an option
// wherever it stands ("--name=value" or "--name value"), and so is one of a
// single dash and a letter ("-o FILE", "-oFILE"); a lone "--" ends them.
// Every other word, a negative number and a lone "-" included, is
// positional.
#ifndef WAVLIFT_OPTIONS_H
#define WAVLIFT_OPTIONS_H

#include <string>
#include <vector>

#include "request.h"

namespace wavlift {

// What the command line asks for: a run's request, or one of the program's
// other answers.
struct CommandLine : Request {
  std::string identify;    // a port to ask for the instrument's name (--identify)
  bool listPorts = false;  // --list-ports
  bool help = false;       // --help
  bool version = false;    // --version
};

// Takes the options out of argv into the command line and leaves the other
// words, the program's name first, in *positional. On a word it cannot take
// says why in *err, naming the option and what it accepts (for an option
// there is not, the one it is likely to mean); so too for a
// second value of an option that takes one (--also takes many; a flag may
// stand twice), and for a word beside --list-ports or --identify that they
// would not use (but with --help or --version, which answer whatever else is
// there).
bool readOptions(int argc, const char* const* argv, CommandLine* line,
                 std::vector<const char*>* positional, std::string* err);

// Every option as its long form spells it ("--baud"), in the table's order.
std::vector<std::string> optionNames();

}  // namespace wavlift

#endif
