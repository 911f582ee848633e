#include "run.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "instrument.h"
#include "outputs.h"
#include "plot.h"
#include "usrfile.h"

namespace wavlift {

bool Run::setUp(std::string* note, std::vector<std::string>* notes, std::string* err) {
  return openLink(settings_, &link_, err) &&
         setupInstrument(link_, settings_, &capture_, err, note, notes, progress_);
}

namespace {

// Bytes heard after a curve's end mean its points were not the curve the
// instrument sent.
bool nothingFollowed(size_t heard, std::string* err) {
  if (heard == 0) return true;
  *err = "the curve was damaged on the line: " + std::to_string(heard) +
         " more bytes followed its end";
  return false;
}

}  // namespace

bool Run::transfer(std::string* err) {
  const bool several = capture_.waves.size() > 1;
  const long long total = static_cast<long long>(capture_.waves.size()) *
                          (settings_.dataStop - settings_.dataStart + 1);
  long long before = 0;
  for (const Wave& wave : capture_.waves)
    if (!scaleFits(wave, settings_.width, settings_.dataStop - settings_.dataStart + 1, err))
      return false;
  // Every waveform's room before the first curve: memory that cannot hold
  // the last one says so before the others have crossed.
  for (Wave& wave : capture_.waves)
    if (!reservePoints(&wave.points, settings_.dataStop - settings_.dataStart + 1,
                       several ? " of " + wave.source.chanName : "", err))
      return false;
  for (Wave& wave : capture_.waves) {
    const std::string& chan = wave.source.chanName;
    if (several) {
      // The pause after the source's command is where the last curve's end
      // is heard: nothing may follow it. With --sync the command needs no
      // pause, and a few characters' time will do to hear it.
      size_t heard = 0;
      const auto hear = std::max<long long>(
          5, std::chrono::duration_cast<std::chrono::milliseconds>(lineTime(4, link_.portSpeed()))
                 .count());
      if (!sendHearing(link_, "data:source " + chan, settings_.sync ? static_cast<int>(hear) : 100,
                       &heard, err) ||
          !nothingFollowed(heard, err))
        return false;
    }
    if (progress_) progress_->leg(several ? chan : "", before, total, settings_.width);
    if (!getBinaryData(link_, settings_, &wave.points, &wave.transfer, err, progress_))
      return false;
    before += settings_.dataStop - settings_.dataStart + 1;
  }
  return true;
}

bool Run::finish(std::string* err) {
  size_t heard = 0;
  restoreInstrument(link_, &heard);
  return nothingFollowed(heard, err);
}

std::vector<std::string> Run::takeNotes() {
  std::vector<std::string> notes = std::move(link_.notes);
  link_.notes.clear();
  if (link_.port)
    for (std::string& note : link_.port->takeNotes()) notes.push_back(std::move(note));
  return notes;
}

void Run::exitProc() {
  // Memory that ran out for the run may run out here too; nothing may
  // escape a destructor, least of all while another exception unwinds.
  try {
    restoreInstrument(link_);
  } catch (...) {
  }
}

std::string summary(const Capture& capture, Clock::duration took) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(took).count());
  long long points = 0;
  std::string chans;
  bool any = false;
  double t0 = 0, t1 = 0, lo = 0, hi = 0;
  // A unit only where every waveform has the same: the range spans them all.
  std::string xunit, yunit;
  for (size_t i = 0; i < capture.waves.size(); ++i) {
    const Wave& w = capture.waves[i];
    xunit = i == 0 || w.units.x == xunit ? w.units.x : "";
    yunit = i == 0 || w.units.y == yunit ? w.units.y : "";
    points += w.transfer.count;
    chans += (i == 0 ? "" : i + 1 == capture.waves.size() ? " and " : ", ") + w.source.chanName;
    const Scale scale(w.preamble, capture.width);
    for (size_t j = 0; j < static_cast<size_t>(w.transfer.count); ++j) {
      const ScaledPoint p = scale.at(j, w.points[j]);
      if (!any) t0 = t1 = p.t, lo = hi = p.y, any = true;
      t1 = p.t;
      lo = std::min(lo, p.y), hi = std::max(hi, p.y);
    }
  }
  std::string text = std::to_string(points) + (points == 1 ? " point of " : " points of ") + chans +
                     " in " + seconds + " s";
  if (!any) return text;
  // One point spans no range: its time and value once.
  auto span = [](double from, double to, const std::string& unit, int digits) {
    const std::string a = quantity(from, unit, digits), b = quantity(to, unit, digits);
    return a == b ? a : a + " to " + b;
  };
  return text + ", " + span(t0, t1, xunit, 4) + ", " + span(lo, hi, yunit, 3);
}

namespace {

int capture(const Settings& settings, Messages& messages);

}  // namespace

int runCapture(const Settings& settings, Messages& messages) {
  // What is thrown ends the run as any failure does: the run's destructors
  // undo and preset the instrument and remove the temporary files on the
  // way out of capture().
  try {
    return capture(settings, messages);
  } catch (const std::bad_alloc&) {
    return messages.failed("out of memory");
  } catch (const std::exception& e) {
    return messages.failed(std::string("internal error: ") + e.what());
  }
}

namespace {

int capture(const Settings& settings, Messages& messages) {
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
  std::vector<std::string> corrections;
  const bool setUp = run.setUp(&note, &corrections, &err);
  tell(run.takeNotes());
  // The recovery came first, then the record's length and its corrections.
  if (!note.empty()) messages.report(note);
  tell(corrections);
  if (!setUp) return messages.failed(err);
  if (!outputs.fit(run.capture(), &err) || !run.transfer(&err) || !run.finish(&err)) {
    tell(run.takeNotes());
    return messages.failed(err);
  }
  tell(run.takeNotes());
  if (stopSignal()) return messages.failed("interrupted before writing the output");
  const Io written = outputs.writeAndCommit(run.capture(), &err);
  if (written == Io::kInterrupted) return messages.failed("interrupted while writing the output");
  if (written != Io::kOk) return messages.failed(err);
  for (const Wave& w : run.capture().waves)
    if (!w.transfer.warning.empty())
      messages.report(run.capture().waves.size() > 1 ? w.source.chanName + ": " + w.transfer.warning
                                                     : w.transfer.warning);
  if (standardErrorIsTerminal()) messages.report(summary(run.capture(), Clock::now() - started));
  return 0;
}

}  // namespace

}  // namespace wavlift
