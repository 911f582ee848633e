// What a run has to say that is no failure: a corrected argument, an
// instrument found at another speed, a server that does not confirm, a
// record shorter than asked. One sink that whoever has something to say is
// handed, the messages in the order they were raised; the front end decides
// where they go (standard error, a script's callback).
#ifndef WAVLIFT_NOTES_H
#define WAVLIFT_NOTES_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace wavlift {

class Notes {
 public:
  using Sink = std::function<void(const std::string& note)>;

  // Without a sink the notes are kept until taken.
  Notes() = default;
  explicit Notes(Sink sink) : sink_(std::move(sink)) {}

  void add(const std::string& note) {
    if (sink_)
      sink_(note);
    else
      kept_.push_back(note);
  }
  // The notes kept so far, in order; taking them empties the list.
  std::vector<std::string> take() { return std::exchange(kept_, {}); }

 private:
  Sink sink_;
  std::vector<std::string> kept_;
};

}  // namespace wavlift

#endif
