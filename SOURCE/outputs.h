// The outputs of a run: the files in their format, to standard output or to
// -o, and the picture. Every one is opened before the port is touched, made
// from the capture once the run is complete, written completely before any
// takes its name, and committed all or none, so that a failed or stopped run
// leaves every old file as it was. A new format, picture or waveform is one
// more entry here.
#ifndef WAVLIFT_OUTPUTS_H
#define WAVLIFT_OUTPUTS_H

#include <deque>
#include <functional>
#include <string>

#include "capture.h"
#include "notes.h"
#include "outputfile.h"
#include "request.h"
#include "system.h"
#include "usrfile.h"

namespace wavlift {

class Outputs {
 public:
  // Makes an output's bytes from what the run fetched so far, into the
  // sink, from where *made says the last call got to: complete says every
  // point has crossed (the last call). An output that needs all the points
  // (the picture) makes nothing before.
  using Render = std::function<bool(const Capture& capture, bool complete, Made* made, Sink* sink,
                                    std::string* err)>;
  // Whether the output can hold the waveforms with their preambles, asked
  // before the points cross.
  using Fits = std::function<bool(const Capture& capture, std::string* err)>;

  // Opens one more output (see OutputFile::open).
  bool add(const std::string& path, Render render, Fits fits, std::string* err);

  // Whether every output can hold the waveforms.
  bool fit(const Capture& capture, std::string* err) const;

  // Writes what the points that have crossed so far make of the temporary
  // files, while the others cross: when the run ends, only the rest is
  // left to write. What goes straight through waits for the whole run.
  Io stream(const Capture& capture, std::string* err);

  // Makes and writes the temporary files first, then what goes straight
  // through (only if every temporary file is complete and can still be
  // committed), and commits the files last, unless a stop signal came in the
  // meantime.
  Io writeAndCommit(const Capture& capture, std::string* err);

  // writeAndCommit's two halves. writeAll makes and writes every output,
  // the temporary files first and what goes straight through only once they
  // are complete and can still be committed.
  Io writeAll(const Capture& capture, std::string* err);
  // Gives every temporary file its name, all or none: should one fail, those
  // already in place give their names back to the old files, which stay as
  // they were.
  bool commit(std::string* err);

 private:
  struct Entry {
    OutputFile file;
    Render render;
    Fits fits;
    Made made;
    Sink sink;  // hands the bytes to the file
    Io io = Io::kOk;
    std::string error;  // what the file said when it failed
  };
  // The render of e failed: why, as the file or the render says it.
  static Io failed(const Entry& e, std::string* err);
  bool allReady(std::string* err) const;
  Io write(Entry& e, const Capture& capture, std::string* err);

  std::deque<Entry> entries_;  // an OutputFile stays where it is
};

// The name of a file that holds one waveform: "{chan}" in the name becomes
// the channel in lower case ("cap-ch1.pwl", as ngspice, which lower-cases
// the names in its decks, opens it), "{CHAN}" in upper case ("cap-CH1.pwl").
std::string fileFor(const std::string& name, const std::string& chan);

// Whether the settings' outputs can be made at all: usr and pwl hold one
// waveform a file, so several waveforms need -o with {chan} or {CHAN} in the
// name; a file that holds several (a csv file, the picture) has no channel
// for its name to take; and no two outputs may name one place (see
// OutputPlace), however they spell it. A -o whose extension names another
// format than --format's is written as --format says, with a note.
bool checkOutputs(const Request& request, std::string* err, Notes* notes = nullptr);

// Opens the outputs the settings ask for: the file (to -o, or standard
// output) in the format --format names or -o's extension says, one a
// waveform for usr and pwl, one for all for csv; and the picture for
// --plot, with every waveform in it.
bool openOutputs(const Request& request, Outputs* outputs, std::string* err);

}  // namespace wavlift

#endif
