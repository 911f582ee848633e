// What the program says on standard error while it runs: the progress line
// on a terminal, one line that updates in place, fitted to the terminal's
// width at each redraw, and is erased at the end (nothing at all when
// standard error is not a terminal), and the messages, each of which erases
// that line first.
#ifndef WAVLIFT_PROGRESS_H
#define WAVLIFT_PROGRESS_H

#include <chrono>
#include <string>
#include <vector>

namespace wavlift {

// What a run tells of how far it has come, to whoever shows it: the
// command line on a terminal, a script through its callback.
class Progress {
 public:
  virtual ~Progress() = default;
  // What the run is doing before the points come.
  virtual void status(const std::string& what) = 0;
  // got of total points are in; the rest comes at the given line speed (0:
  // a transport without one).
  virtual void update(int got, int total, int speed) = 0;
  // The points that follow belong to the waveform label (none for a run of
  // one) of a run of total points, of which before have crossed already, of
  // width bytes each.
  virtual void leg(const std::string& label, long long before, long long total, int width) = 0;
  // The points have all come.
  virtual void clear() = 0;
};

class TerminalProgress final : public Progress {
 public:
  // Shows progress only when standard error is a terminal.
  TerminalProgress();
  ~TerminalProgress() override;
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void status(const std::string& what) override;
  void update(int got, int total, int speed) override;
  void leg(const std::string& label, long long before, long long total, int width) override;
  // Erases the line, and what the terminal itself put after it (the "^C"
  // it echoes for Ctrl-C).
  void clear() override;

 private:
  // Draws the first of the forms, longest first, that fits the terminal.
  void show(const std::vector<std::string>& forms);

  bool shown_ = false;
  int width_ = 0;  // the longest line shown since the last erase
  bool enabled_ = false;
  bool escapes_ = false;  // the terminal takes the erase sequence
  std::chrono::steady_clock::time_point last_{};
  std::string label_;
  long long before_ = 0, total_ = 0;
  int bytesAPoint_ = 1;
};

// Messages on standard error ("wavlift: ..."), which blank the progress
// line first.
class Messages {
 public:
  TerminalProgress& progress() { return progress_; }
  void report(const std::string& message);
  // Reports the first of the forms, longest first, that fits the terminal
  // on one row (the last, when none does).
  void reportFitting(const std::vector<std::string>& forms);
  // Reports a failure and gives the exit status it means: 128 + the stop
  // signal that ended the run, or 1.
  int failed(const std::string& message);

 private:
  TerminalProgress progress_;
};

}  // namespace wavlift

#endif
