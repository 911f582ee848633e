#include "run.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "instrument.h"
#include "opener.h"
#include "outputs.h"
#include "text.h"

namespace wavlift {

bool Run::setUp(std::string* err, std::string* identity) {
  session_ = openSession(request_.port, request_.sync, notes_, err);
  return session_ && (!identity || identifyInstrument(*session_, identity, err)) &&
         setupInstrument(*session_, request_, &capture_, err, progress_);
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

bool Run::transfer(std::string* err, const std::function<bool(std::string* err)>& more) {
  const bool several = capture_.waves.size() > 1;
  const int count = capture_.range.count();
  const long long total = static_cast<long long>(capture_.waves.size()) * count;
  long long before = 0;
  for (const Wave& wave : capture_.waves)
    if (!scaleFits(wave, request_.width, count, err)) return false;
  // Every waveform's room before the first curve: memory that cannot hold
  // the last one says so before the others have crossed.
  for (Wave& wave : capture_.waves)
    if (!reservePoints(&wave.points, count, several ? " of " + wave.source.chanName : "", err))
      return false;
  for (Wave& wave : capture_.waves) {
    const std::string& chan = wave.source.chanName;
    if (several) {
      // After a curve, the pause after the next source's command is where
      // that curve's end is heard: a byte lost from its points leaves the
      // terminator and more behind, a header misread leaves bytes. With
      // --sync the command needs no pause of its own, and a few characters'
      // time will do to hear them; before the first curve there is nothing
      // to hear.
      const bool afterCurve = &wave != &capture_.waves.front();
      size_t heard = 0;
      const auto hear = std::max<long long>(
          5, std::chrono::duration_cast<std::chrono::milliseconds>(session_->line().onLine(4))
                 .count());
      const int pause = !request_.sync ? session_->line().pause()
                        : afterCurve   ? static_cast<int>(hear)
                                       : 0;
      if (!session_->sendHearing("data:source " + chan, pause, afterCurve ? &heard : nullptr,
                                 err) ||
          !nothingFollowed(heard, err))
        return false;
    }
    if (progress_) progress_->leg(several ? chan : "", before, total, request_.width);
    if (!getBinaryData(*session_, request_, capture_.range, &wave, several, err, progress_, more))
      return false;
    before += count;
  }
  return true;
}

bool Run::finish(std::string* err) {
  size_t heard = 0;
  if (session_) session_->close(&heard);
  return nothingFollowed(heard, err);
}

void Run::exitProc() {
  // Memory that ran out for the run may run out here too; nothing may
  // escape a destructor, least of all while another exception unwinds.
  try {
    if (session_) session_->close();
  } catch (...) {
  }
}

std::vector<std::string> summary(const Capture& capture, Clock::duration took) {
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
    points += static_cast<long long>(w.points.size());
    chans += (i == 0 ? "" : i + 1 == capture.waves.size() ? " and " : ", ") + w.source.chanName;
    const Scale scale(w.preamble, capture.width);
    for (size_t j = 0; j < w.points.size(); ++j) {
      const ScaledPoint p = scale.at(j, w.points[j]);
      if (!any) t0 = t1 = p.t, lo = hi = p.y, any = true;
      t1 = p.t;
      lo = std::min(lo, p.y), hi = std::max(hi, p.y);
    }
  }
  const std::string count = std::to_string(points) + (points == 1 ? " point" : " points");
  const std::string text = count + " of " + chans + " in " + seconds + " s";
  if (!any) return {text, count + " in " + seconds + " s"};
  // One point spans no range: its time and value once.
  auto span = [](double from, double to, const std::string& unit, int digits) {
    const std::string a = quantity(from, unit, digits), b = quantity(to, unit, digits);
    return a == b ? a : a + " to " + b;
  };
  // The values' range first when a terminal cannot take it all, then the
  // times', then the waveforms' names: the count and the time stay.
  const std::string values = span(lo, hi, yunit, 3);
  return {text + ", " + span(t0, t1, xunit, 4) + ", " + values, text + ", " + values, text,
          count + " in " + seconds + " s"};
}

bool fetch(const Request& request, Notes* notes, Progress* progress, Capture* capture,
           std::string* identity, int* stopped, std::string* err) {
  bool fetched = false;
  try {
    Run run(request, notes, progress);
    fetched = run.setUp(err, identity) && run.transfer(err) && run.finish(err);
    if (fetched) *capture = run.takeCapture();
  } catch (const std::bad_alloc&) {
    *err = "out of memory";
    fetched = false;
  }
  *stopped = stopSignal();
  if (fetched && *stopped) *err = "interrupted";
  return fetched && !*stopped;
}

namespace {

int capture(const Request& request, Messages& messages);

}  // namespace

int runCapture(const Request& request, Messages& messages) {
  // What is thrown ends the run as any failure does: the run's destructors
  // undo and preset the instrument and remove the temporary files on the
  // way out of capture().
  try {
    return capture(request, messages);
  } catch (const std::bad_alloc&) {
    return messages.failed("out of memory");
  } catch (const std::exception& e) {
    return messages.failed(std::string("internal error: ") + e.what());
  }
}

namespace {

int capture(const Request& request, Messages& messages) {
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
  if (!openOutputs(request, &outputs, &err)) {
    messages.report(err);
    return 1;
  }
  // What the run has to say goes out as it is said.
  Notes notes([&messages](const std::string& note) { messages.report(note); });
  // Declared after the outputs, the run presets the instrument before they
  // are taken away.
  Run run(request, &notes, &messages.progress());
  // The files are made while the points cross; when the line's work is
  // done, the rest is soon written.
  const auto stream = [&](std::string* e) { return outputs.stream(run.capture(), e) == Io::kOk; };
  if (!run.setUp(&err) || !outputs.fit(run.capture(), &err) || !run.transfer(&err, stream) ||
      !run.finish(&err))
    return messages.failed(err);
  if (stopSignal()) return messages.failed("interrupted before writing the output");
  const Io written = outputs.writeAndCommit(run.capture(), &err);
  if (written == Io::kInterrupted) return messages.failed("interrupted while writing the output");
  if (written != Io::kOk) return messages.failed(err);
  if (standardErrorIsTerminal())
    messages.reportFitting(summary(run.capture(), Clock::now() - started));
  return 0;
}

}  // namespace

}  // namespace wavlift
