// One run with the instrument: the session opened, the instrument set up and
// its preamble read, the points fetched, and the way out (the undo and the
// closing preset), which the run takes on every way out: at its end, after
// an error, after a stop signal.
#ifndef WAVLIFT_RUN_H
#define WAVLIFT_RUN_H

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "notes.h"
#include "progress.h"
#include "request.h"
#include "session.h"

namespace wavlift {

class Run {
 public:
  // The request, the notes and the progress (when given) outlive the run.
  Run(const Request& request, Notes* notes, Progress* progress)
      : request_(request), notes_(notes), progress_(progress) {}
  // The exit handler: restores and presets the instrument if the run has
  // not, also while an exception unwinds the run.
  ~Run() { exitProc(); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Opens the session and sets the instrument up, reading every waveform's
  // preamble, and ends with both ends at the transfer speed. With identity,
  // the instrument's "*IDN?" reply is asked for first.
  bool setUp(std::string* err, std::string* identity = nullptr);
  // Fetches the points of every waveform in turn; more (when given) is told
  // as they come (see CurveReader::onPoints).
  bool transfer(std::string* err, const std::function<bool(std::string* err)>& more = nullptr);
  // Undoes the run's changes and sends the closing preset now, and checks
  // that the instrument sent nothing after the last curve's end, which
  // would mean its points were not the curve it sent.
  bool finish(std::string* err);

  // What the run fetched: the range and the record's length once known,
  // the preambles, the points.
  const Capture& capture() const { return capture_; }
  // The same, taken away: a long record's points are not copied.
  Capture takeCapture() { return std::move(capture_); }

 private:
  void exitProc();

  const Request& request_;
  Notes* notes_;
  Progress* progress_;
  std::unique_ptr<Session> session_;
  Capture capture_;
};

// What a run on a terminal says at its end: "2500 points of CH1 in 21.98 s,
// 0 s to 9.996 ms, -1.02 V to 1.02 V"; values without a unit the
// instrument named are plain numbers ("-1.02 to 1.02"). Then shorter forms
// of it, for a narrow terminal.
std::vector<std::string> summary(const Capture& capture, Clock::duration took);

// A whole run, from the outputs' opening to their commit, saying what
// happens through messages; returns the exit status.
int runCapture(const Request& request, Messages& messages);

// A run for a front end that keeps what it fetched (a script): no outputs,
// the instrument undone and preset on every way out, *IDN? first when
// identity is given. False says why in *err; *stopped tells the stop signal
// that ended it, 0 for none. Memory that runs out is a failure like any
// other.
bool fetch(const Request& request, Notes* notes, Progress* progress, Capture* capture,
           std::string* identity, int* stopped, std::string* err);

}  // namespace wavlift

#endif
