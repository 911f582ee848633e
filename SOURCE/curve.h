// Reading a curve the instrument sends in reply to "curve?": its start (an
// IEEE 488.2 definite-length block header, or bare points), its points (a
// byte or two each), and its end, which proves the points: a point lost on
// the line makes the line feed a point, and a header misread leaves bytes
// behind.
#ifndef WAVLIFT_CURVE_H
#define WAVLIFT_CURVE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "session.h"

namespace wavlift {

class Progress;

// The instrument needs a moment to gather the record before its first byte.
constexpr std::chrono::seconds kFirstCurveByteTimeout{5};
// The longest silence between two points.
constexpr std::chrono::seconds kCurveByteTimeout{3};
// How long the curve's terminator may take after its last point.
constexpr std::chrono::milliseconds kCurveEndWait{300};

// How the curve's first bytes read: still undecided, bare points, or an
// IEEE 488.2 definite-length block header ("#42500") of headerSize bytes
// announcing length bytes.
struct CurveStart {
  enum Kind { kNeedMore, kRaw, kBlock } kind = kNeedMore;
  size_t headerSize = 0;
  int64_t length = 0;
};
CurveStart classifyCurveStart(const uint16_t* words, size_t count);

// How the curve ends after its last point: a block with the instrument's
// terminator (LF, or CR LF), bare points with that too. quiet says that
// nothing more came within the wait for it.
struct CurveEnd {
  enum Kind { kNeedMore, kComplete, kDamaged } kind = kNeedMore;
  std::string damage;  // what was wrong, for kDamaged
};
CurveEnd classifyCurveEnd(bool block, const uint16_t* words, size_t count, bool quiet);

// The curve that follows a "curve?" already sent, read from the session's
// transport: asked points of width bytes each, first numbering the record's
// first point asked for, and of naming the waveform in a run of several
// (" of CH2"), both for the messages.
class CurveReader {
 public:
  CurveReader(Session& session, int asked, int width, int first, std::string of, Progress* progress)
      : session_(session),
        asked_(asked),
        width_(width),
        first_(first),
        of_(std::move(of)),
        progress_(progress) {}

  // Told as the points come: once the curve's start has said how many it
  // holds (expected), then every few thousand points and after the last,
  // so that the files can be made while the others cross. False, saying
  // why, stops the curve.
  using Progressed = std::function<bool(size_t expected, std::string* err)>;
  void onPoints(Progressed progressed) { progressed_ = std::move(progressed); }

  // Reads the whole curve into *points: every point, or those a block that
  // holds fewer announces (a record shorter than asked; see block()).
  bool read(PointBuffer* points, std::string* err);

  // Whether the curve came as a block, and the points it announced.
  bool block() const { return start_.kind == CurveStart::kBlock; }
  int expected() const { return expected_; }

 private:
  bool readStart(PointBuffer* points, std::string* err);
  bool readPoints(PointBuffer* points, std::string* err);
  bool readEnd(std::string* err);
  bool store(uint16_t word, PointBuffer* points, std::string* err);
  bool tell(std::string* err);
  bool fail(Io io, const std::string& why, std::string* err);

  Session& session_;
  int asked_, width_, first_;
  std::string of_;
  Progress* progress_;
  Progressed progressed_;
  int told_ = 0;  // the points told so far
  CurveStart start_;
  int expected_ = 0;
  int got_ = 0;
  bool answered_ = false;  // anything at all came back
  uint16_t high_ = 0;      // the first byte of a point of two
  bool half_ = false;
  // The first bytes, kept aside while they may still be a block's header;
  // what is left of them after the header and the points is the end.
  std::vector<uint16_t> opening_;
  size_t next_ = 0;
};

}  // namespace wavlift

#endif
