#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "system.h"

namespace wavlift {

TerminalProgress::TerminalProgress() : enabled_(isatty(2) != 0) {
  if (enabled_) escapes_ = standardErrorTakesEscapes();
}

TerminalProgress::~TerminalProgress() { clear(); }

namespace {

// What begins every message of the program on standard error.
constexpr char kPrefix[] = "wavlift: ";

// The characters a line may take: one fewer than the terminal is wide, since
// many terminals wrap as soon as the last column is written, and a wrapped
// line can no longer be rewritten in place.
int room() {
  const int columns = standardErrorColumns();
  return (columns > 0 ? columns : 80) - 1;
}

}  // namespace

void TerminalProgress::show(const std::vector<std::string>& forms) {
  const int fits = room();
  std::string line;
  for (const std::string& form : forms) {
    line = form;
    if (static_cast<int>(form.size()) <= fits) break;
  }
  // A cut number would be a wrong one ("4" for 43 %): rather nothing.
  if (static_cast<int>(line.size()) > fits) line.clear();
  const int n = static_cast<int>(line.size());
  // The cursor is left at the start of the line. A terminal that reflows its
  // lines when made narrower keeps it at the start of what the line became,
  // however many rows that is, so that erasing to the end of the screen
  // takes all of it; one that cuts lines instead has only the one row. The
  // "^C" a terminal echoes for Ctrl-C lands on the line, not after it.
  std::string out = "\r";
  if (escapes_) {
    out += "\x1b[J" + line;
  } else {
    // Blanks over what is left of a longer line before: every console
    // understands them, but they reach no further than this row.
    out += line + std::string(std::max(0, std::min(width_, fits) - n), ' ');
  }
  out += '\r';
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  if (n > width_) width_ = n;
  shown_ = true;
}

void TerminalProgress::status(const std::string& what) {
  if (!enabled_) return;
  show({"wavlift: " + what, what});
  last_ = std::chrono::steady_clock::now();
}

void TerminalProgress::leg(const std::string& label, long long before, long long total, int width) {
  label_ = label;
  before_ = before;
  total_ = total;
  bytesAPoint_ = width;
}

void TerminalProgress::update(int got, int total, int speed) {
  if (!enabled_ || total <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  // A few updates a second are enough to read and cost nothing.
  if (shown_ && got > 0 && got < total && now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  const long long all = total_ > 0 ? total_ : total;
  const long long done = before_ + got;
  const long long bits = (all - done) * bytesAPoint_ * 10;
  const long long left = speed > 0 ? (bits + speed - 1) / speed : 0;
  const std::string d = std::to_string(done), a = std::to_string(all);
  const std::string percent = std::to_string(100 * done / all) + " %";
  // A transport without a line speed (the LAN) gives no time to go by.
  const std::string s = speed > 0 ? ", " + std::to_string(left) + " s" : "";
  const std::string label = label_.empty() ? "" : " (" + label_ + ")";
  // The words go first, then the time left, then the name: the counts and
  // the share are what a narrow terminal keeps.
  show({"wavlift: " + d + " of " + a + " points" + label + ", " + percent + s +
            (speed > 0 ? " left" : ""),
        "wavlift: " + d + " of " + a + label + ", " + percent + s,
        "wavlift: " + d + "/" + a + label + " " + percent, d + "/" + a + label + " " + percent,
        d + "/" + a + " " + percent, percent});
}

void TerminalProgress::clear() {
  if (!shown_) return;
  if (escapes_)
    std::fputs("\r\x1b[J", stderr);
  else
    std::fprintf(stderr, "\r%*s\r", std::min(width_, room()), "");
  std::fflush(stderr);
  shown_ = false;
  width_ = 0;
}

void Messages::report(const std::string& message) {
  progress_.clear();
  std::fprintf(stderr, "%s%s\n", kPrefix, message.c_str());
}

void Messages::reportFitting(const std::vector<std::string>& forms) {
  const size_t fits = static_cast<size_t>(std::max(0, room()));
  for (const std::string& form : forms)
    if (std::strlen(kPrefix) + form.size() <= fits || &form == &forms.back()) return report(form);
}

int Messages::failed(const std::string& message) {
  report(message);
  const int sig = stopSignal();
  return sig ? 128 + sig : 1;
}

}  // namespace wavlift
