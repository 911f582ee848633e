// The outputs of a run: the files in their format, to standard output or to
// -o, and the picture. Every one is opened before the port is touched, made
// from the capture once the run is complete, and written completely before
// any takes its name, so that a failure before the commits leaves every old
// file as it was. A new format, picture or waveform is one more entry here.
#ifndef WAVLIFT_OUTPUTS_H
#define WAVLIFT_OUTPUTS_H

#include <deque>
#include <functional>
#include <string>

#include "settings.h"
#include "system.h"
#include "usrfile.h"

namespace wavlift {

class Outputs {
 public:
  // Makes an output's bytes from what the run fetched, into the sink.
  using Render = std::function<bool(const Capture& capture, Sink* sink, std::string* err)>;
  // Whether the output can hold the waveforms with their preambles, asked
  // before the points cross.
  using Fits = std::function<bool(const Capture& capture, std::string* err)>;

  // Opens one more output (see OutputFile::open).
  bool add(const std::string& path, Render render, Fits fits, std::string* err);

  // Whether every output can hold the waveforms.
  bool fit(const Capture& capture, std::string* err) const;

  // Makes and writes the temporary files first, then what goes straight
  // through (only if every temporary file is complete and can still be
  // committed), and commits the files last, unless a stop signal came in the
  // meantime.
  Io writeAndCommit(const Capture& capture, std::string* err);

 private:
  struct Entry {
    OutputFile file;
    Render render;
    Fits fits;
  };
  bool allReady(std::string* err) const;
  Io write(Entry& e, const Capture& capture, std::string* err);

  std::deque<Entry> entries_;  // an OutputFile stays where it is
};

// The name of a waveform's file: -o's name with "{chan}" replaced by the
// channel.
std::string fileFor(const std::string& output, const std::string& chan);

// Whether the settings' outputs can be made at all: usr and pwl hold one
// waveform a file, so several waveforms need -o with {chan} in the name.
bool checkOutputs(const Settings& settings, std::string* err);

// Opens the outputs the settings ask for: the file (to -o, or standard
// output) in the format --format names or -o's extension says, one a
// waveform for usr and pwl, one for all for csv; and the picture for
// --plot, with every waveform in it.
bool openOutputs(const Settings& settings, Outputs* outputs, std::string* err);

}  // namespace wavlift

#endif
