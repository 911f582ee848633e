#include "run.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>

#include "instrument.h"
#include "outputs.h"
#include "plot.h"
#include "usrfile.h"

namespace wavlift {

bool Run::setUp(std::string* note, std::string* err) {
  return openLink(settings_, &link_, err) &&
         setupInstrument(link_, settings_, &capture_.preamble, err, note, progress_);
}

bool Run::transfer(std::string* err) {
  const bool ok =
      getBinaryData(link_, settings_, &capture_.buffer, &capture_.transfer, err, progress_);
  if (progress_) progress_->clear();
  return ok;
}

bool Run::finish(std::string* err) {
  std::vector<uint16_t> heard;
  restoreInstrument(link_, &heard);
  if (heard.empty()) return true;
  *err = "the curve was damaged on the line: " + std::to_string(heard.size()) +
         " more bytes followed its end";
  return false;
}

std::vector<std::string> Run::takeNotes() {
  std::vector<std::string> notes = std::move(link_.notes);
  link_.notes.clear();
  if (link_.port)
    for (std::string& note : link_.port->takeNotes()) notes.push_back(std::move(note));
  return notes;
}

void Run::exitProc() { restoreInstrument(link_); }

namespace {

// What a run on a terminal says at its end: "2500 points of CH1 in 21.98 s,
// 0 s to 9.996 ms, -1.02 to 1.02".
std::string summary(const Settings& s, const std::vector<ScaledPoint>& points,
                    Clock::duration took) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(took).count());
  std::string text =
      std::to_string(points.size()) + " points of " + s.chanName + " in " + seconds + " s";
  if (points.empty()) return text;
  double lo = points.front().y, hi = lo;
  for (const ScaledPoint& p : points) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
  return text + ", " + engineering(points.front().t, "s", 4) + " to " +
         engineering(points.back().t, "s", 4) + ", " + engineering(lo, "", 3) + " to " +
         engineering(hi, "", 3);
}

}  // namespace

int runCapture(const Settings& settings, Messages& messages) {
  // Stops are watched before any output is made, so that a stop at any
  // moment leaves no temporary file behind.
  watchStopSignals();
  // A reader that goes away must give an error message, not kill the run
  // before the instrument is preset again.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const Deadline started = Clock::now();
  std::string err;
  // No point in a run whose outputs have nowhere to go.
  Outputs outputs;
  if (!openOutputs(settings, &outputs, &err)) {
    messages.report(err);
    return 1;
  }
  // Declared after the outputs, the run presets the instrument before they
  // are taken away.
  Run run(settings, &messages.progress());
  auto tell = [&](const std::vector<std::string>& notes) {
    for (const std::string& note : notes) messages.report(note);
  };
  std::string note;
  const bool setUp = run.setUp(&note, &err);
  tell(run.takeNotes());
  if (!setUp) return messages.failed(err);
  if (!note.empty()) messages.report(note);
  if (!outputs.fit(run.capture().preamble, &err) || !run.transfer(&err) || !run.finish(&err)) {
    tell(run.takeNotes());
    return messages.failed(err);
  }
  tell(run.takeNotes());
  if (stopSignal()) return messages.failed("interrupted before writing the output");
  const Io written = outputs.writeAndCommit(run.capture(), &err);
  if (written == Io::kInterrupted) return messages.failed("interrupted while writing the output");
  if (written != Io::kOk) return messages.failed(err);
  const Capture& c = run.capture();
  if (!c.transfer.warning.empty()) messages.report(c.transfer.warning);
  if (standardErrorIsTerminal())
    messages.report(summary(settings, scalePoints(settings, c.preamble, c.buffer, c.transfer.count),
                            Clock::now() - started));
  return 0;
}

}  // namespace wavlift
