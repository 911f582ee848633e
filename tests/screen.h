// A small model of a terminal's screen, for what a program writes on one:
// printable characters, CR, LF, and the erase-below sequence (ESC [ J);
// anything else is recorded as unknown. A character written into the last
// column moves the cursor to the next row at once, as the terminals do that
// wrap eagerly (the Windows console among them), so that a line exactly as
// wide as the screen shows as the stacked line it becomes there. A resize
// reflows the lines, as most terminals now do, the cursor staying at its
// place in the text.
#ifndef WAVLIFT_TESTS_SCREEN_H
#define WAVLIFT_TESTS_SCREEN_H

#include <algorithm>
#include <string>
#include <vector>

namespace e2e {

class Screen {
 public:
  explicit Screen(int columns) : columns_(columns) {}

  void resize(int columns) { columns_ = columns; }

  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      std::string& line = lines_[row_];
      if (c == '\r') {
        at_ -= at_ % columns_;
      } else if (c == '\n') {
        if (++row_ == lines_.size()) lines_.emplace_back();
        at_ %= columns_;
      } else if (c == '\x1b') {
        if (bytes.compare(i, 3, "\x1b[J") == 0) {
          line.resize(std::min(line.size(), at_));
          lines_.resize(row_ + 1);
          i += 2;
        } else {
          unknown_ += bytes.substr(i, 4);
        }
      } else if (static_cast<unsigned char>(c) < 0x20) {
        unknown_ += c;
      } else {
        if (line.size() <= at_) line.resize(at_ + 1, ' ');
        line[at_++] = c;
      }
    }
  }

  // The rows as they show now, blanks at their ends and empty rows after the
  // last text left out.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      size_t from = 0;
      do {
        std::string row = line.substr(from, columns_);
        row.erase(row.find_last_not_of(' ') + 1);
        out.push_back(row);
        from += columns_;
      } while (from < line.size());
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

  // Control bytes and sequences the model does not know.
  const std::string& unknown() const { return unknown_; }

 private:
  size_t columns_;
  std::vector<std::string> lines_{std::string()};  // the text, each line unwrapped
  size_t row_ = 0;                                 // the cursor: its line
  size_t at_ = 0;                                  // and its place in that line
  std::string unknown_;
};

}  // namespace e2e

#endif
