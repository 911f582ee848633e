#include "progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "system.h"

namespace wavlift {

Progress::Progress() : enabled_(isatty(2) != 0) {}

Progress::~Progress() { clear(); }

void Progress::show(const std::string& line) {
  const int n = static_cast<int>(line.size());
  // Blanks rather than an erase sequence: every console understands them.
  std::fprintf(stderr, "\r%s%*s", line.c_str(), width_ > n ? width_ - n : 0, "");
  std::fflush(stderr);
  if (n > width_) width_ = n;
  shown_ = true;
}

void Progress::status(const std::string& what) {
  if (!enabled_) return;
  show("wavlift: " + what);
  last_ = std::chrono::steady_clock::now();
}

void Progress::leg(const std::string& label, long long before, long long total, int width) {
  label_ = label;
  before_ = before;
  total_ = total;
  bytesAPoint_ = width;
}

void Progress::update(int got, int total, int speed) {
  if (!enabled_ || total <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  // A few updates a second are enough to read and cost nothing.
  if (shown_ && got > 0 && got < total && now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  const long long all = total_ > 0 ? total_ : total;
  const long long done = before_ + got;
  const long long bits = (all - done) * bytesAPoint_ * 10;
  const long long left = speed > 0 ? (bits + speed - 1) / speed : 0;
  char line[160];
  std::snprintf(line, sizeof line, "wavlift: %lld of %lld points%s%s%s, %d %%, %lld s left", done,
                all, label_.empty() ? "" : " (", label_.c_str(), label_.empty() ? "" : ")",
                static_cast<int>(100 * done / all), left);
  show(line);
}

void Progress::clear() {
  if (!shown_) return;
  // The terminal echoes Ctrl-C as "^C" right after the line.
  std::fprintf(stderr, "\r%*s\r", width_ + 2, "");
  std::fflush(stderr);
  shown_ = false;
  width_ = 0;
}

void Messages::report(const std::string& message) {
  progress_.clear();
  std::fprintf(stderr, "wavlift: %s\n", message.c_str());
}

int Messages::failed(const std::string& message) {
  report(message);
  const int sig = stopSignal();
  return sig ? 128 + sig : 1;
}

}  // namespace wavlift
