// One run on the line to the instrument: the port opened, the instrument set
// up and its preamble read, the points fetched, and the closing preset,
// which the run sends on every way out: at its end, after an error, after a
// stop signal.
#ifndef WAVLIFT_RUN_H
#define WAVLIFT_RUN_H

#include <string>
#include <vector>

#include "exchange.h"
#include "progress.h"
#include "settings.h"

namespace wavlift {

class Run {
 public:
  Run(const Settings& settings, Progress* progress) : settings_(settings), progress_(progress) {}
  // The exit handler: restores and presets the instrument if the run has
  // not, also while an exception unwinds the run.
  ~Run() { exitProc(); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Opens the port and sets the instrument up, reading every waveform's
  // preamble, and ends with both ends at the transfer speed. *note tells
  // of a recovery, *notes of corrections to the range once the record's
  // length is known.
  bool setUp(std::string* note, std::vector<std::string>* notes, std::string* err);
  // Fetches the points of every waveform in turn.
  bool transfer(std::string* err);
  // Undoes the run's changes and sends the closing preset now, and checks
  // that the instrument sent nothing after the last curve's end, which
  // would mean its points were not the curve it sent.
  bool finish(std::string* err);

  const Capture& capture() const { return capture_; }
  // The settings as the run carried them out (the range, once the record's
  // length is known).
  const Settings& settings() const { return settings_; }
  // What the port has to tell that is no failure.
  std::vector<std::string> takeNotes();

 private:
  void exitProc();

  Settings settings_;
  Progress* progress_;
  Link link_;
  Capture capture_;
};

// What a run on a terminal says at its end: "2500 points of CH1 in 21.98 s,
// 0 s to 9.996 ms, -1.02 V to 1.02 V"; values without a unit the
// instrument named are plain numbers ("-1.02 to 1.02").
std::string summary(const Capture& capture, Clock::duration took);

// A whole run, from the outputs' opening to their commit, saying what
// happens through messages; returns the exit status.
int runCapture(const Settings& settings, Messages& messages);

}  // namespace wavlift

#endif
