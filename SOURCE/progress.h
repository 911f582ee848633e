// The transfer's progress on a terminal: one line on standard error that
// updates in place and is erased at the end. Nothing at all when standard
// error is not a terminal.
#ifndef WAVLIFT_PROGRESS_H
#define WAVLIFT_PROGRESS_H

#include <chrono>
#include <string>

namespace wavlift {

class Progress {
 public:
  // Shows progress only when standard error is a terminal.
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // What the run is doing before the points come.
  void status(const std::string& what);
  // got of total points are in; the rest comes at the given line speed.
  void update(int got, int total, int speed);
  // Erases the line, and what the terminal itself put after it (the "^C"
  // it echoes for Ctrl-C).
  void clear();

 private:
  void show(const std::string& line);

  bool shown_ = false;
  int width_ = 0;  // the longest line shown so far
  bool enabled_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace wavlift

#endif
