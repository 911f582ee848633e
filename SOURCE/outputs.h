// The outputs of a run: the file in its format, to standard output or to
// -o, and the picture. Every one is opened before the port is touched, made
// from the capture once the run is complete, and written completely before
// any takes its name, so that a failure before the commits leaves every old
// file as it was. A new format or picture is one more entry here.
#ifndef WAVLIFT_OUTPUTS_H
#define WAVLIFT_OUTPUTS_H

#include <deque>
#include <functional>
#include <string>

#include "settings.h"
#include "system.h"

namespace wavlift {

class Outputs {
 public:
  // Makes an output's bytes from what the run fetched.
  using Render = std::function<bool(const Capture& capture, std::string* bytes, std::string* err)>;
  // Whether the output can hold a waveform with this preamble, asked before
  // the points cross.
  using Fits = std::function<bool(const Preamble& preamble, std::string* err)>;

  // Opens one more output (see OutputFile::open).
  bool add(const std::string& path, Render render, Fits fits, std::string* err);

  // Whether every output can hold the waveform.
  bool fit(const Preamble& preamble, std::string* err) const;

  // Makes every output's bytes, writes the temporary files first, then what
  // goes straight through (only if every temporary file is complete and can
  // still be committed), and commits the files last, unless a stop signal
  // came in the meantime.
  Io writeAndCommit(const Capture& capture, std::string* err);

 private:
  bool allReady(std::string* err) const;

  struct Entry {
    OutputFile file;
    Render render;
    Fits fits;
    std::string bytes;
  };
  std::deque<Entry> entries_;  // an OutputFile stays where it is
};

// Opens the outputs the settings ask for: the file (to -o, or standard
// output) in the format --format names or -o's extension says, and the
// picture for --plot.
bool openOutputs(const Settings& settings, Outputs* outputs, std::string* err);

}  // namespace wavlift

#endif
