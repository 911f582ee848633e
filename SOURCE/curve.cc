#include "curve.h"

#include <algorithm>

#include "progress.h"

namespace wavlift {

CurveStart classifyCurveStart(const uint16_t* words, size_t count) {
  CurveStart start;
  if (count == 0) return start;
  if (words[0] != '#') return start.kind = CurveStart::kRaw, start;
  if (count == 1) return start;
  if (words[1] < '1' || words[1] > '9') return start.kind = CurveStart::kRaw, start;
  const size_t digits = words[1] - '0';
  int64_t length = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (2 + i >= count) return start;
    const uint16_t w = words[2 + i];
    if (w < '0' || w > '9') return start.kind = CurveStart::kRaw, start;
    length = length * 10 + (w - '0');
  }
  if (length < 1) return start.kind = CurveStart::kRaw, start;
  start.kind = CurveStart::kBlock;
  start.headerSize = 2 + digits;
  start.length = length;
  return start;
}

CurveEnd classifyCurveEnd(bool block, const uint16_t* words, size_t count, bool quiet) {
  CurveEnd end;
  auto damaged = [&](std::string what) {
    end.kind = CurveEnd::kDamaged;
    end.damage = std::move(what);
    return end;
  };
  auto shown = [&](size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(words[i] & 0xFF);
    return quoted(bytes, 20);
  };
  // Only the first one or two words decide; once decided, what follows
  // changes nothing.
  for (size_t i = 0; i < 2; ++i) {
    if (i == count) {
      if (!quiet) return end;
      // The set-up has the instrument end every reply with a line feed, bare
      // points too: without it, a point lost on the line would make the
      // line feed the last point unseen.
      if (i == 0)
        return damaged(block ? "no line feed followed the block's last byte"
                             : "no line feed followed the last point");
      return damaged("a carriage return without its line feed followed the last point");
    }
    if (words[i] & kReceiveFlags)
      return damaged("what followed the last point arrived with " + describeReceiveFlags(words[i]));
    if (words[i] == '\n') {
      end.kind = CurveEnd::kComplete;
      return end;
    }
    if (i == 1 || words[i] != '\r')
      return damaged(shown(i + 1) + " followed the last point, not a line feed");
  }
  return end;
}

bool CurveReader::fail(Io io, const std::string& why, std::string* err) {
  const std::string counted =
      std::to_string(got_) + " of " + std::to_string(expected_) + " points" + of_;
  *err = session_.describeFailure(
      io,
      {"after " + counted, "read the curve on " + session_.name(),
       answered_ ? "the instrument sent " + counted + ", then stopped"
                 : "no reply from the instrument on " + session_.name() + " to \"curve?\""},
      why);
  return false;
}

bool CurveReader::store(uint16_t word, PointBuffer* points, std::string* err) {
  if (word & kReceiveFlags) {
    *err = "point " + std::to_string(first_ + got_) + of_ + " arrived with " +
           describeReceiveFlags(word);
    // The entry keeps the whole status word, as the port gave it.
    points->push_back(word);
    return false;
  }
  if (width_ == 2 && !half_) {
    high_ = word;
    half_ = true;
    return true;
  }
  points->push_back(width_ == 2 ? static_cast<uint16_t>(high_ << 8 | word) : word);
  half_ = false;
  ++got_;
  return true;
}

bool CurveReader::readStart(PointBuffer* points, std::string* err) {
  const long long bytesAsked = static_cast<long long>(asked_) * width_;
  // The first bytes tell a definite-length block from bare points. While
  // they are undecided they are kept aside, then taken as what they are.
  std::string why;
  while (start_.kind == CurveStart::kNeedMore) {
    uint16_t word = 0;
    const auto wait = opening_.empty() ? kFirstCurveByteTimeout : kCurveByteTimeout;
    const Io io = session_.transport().receive(Clock::now() + wait, &word, &why);
    if (io == Io::kTimeout && static_cast<long long>(opening_.size()) >= bytesAsked) {
      start_.kind = CurveStart::kRaw;
      break;
    }
    if (io != Io::kOk) {
      // Bytes that may still be a block's header are no points yet.
      const long long bare =
          opening_.empty() || opening_[0] == '#' ? 0 : static_cast<long long>(opening_.size());
      got_ = static_cast<int>(std::min(bare, bytesAsked) / width_);
      return fail(io, why, err);
    }
    opening_.push_back(word);
    answered_ = true;
    start_ = classifyCurveStart(opening_.data(), opening_.size());
  }
  if (start_.kind == CurveStart::kBlock) {
    next_ = start_.headerSize;
    if (start_.length > bytesAsked) {
      // Those bytes cannot be our points one to one: most likely another
      // program left the instrument sending two bytes a point.
      *err = "the instrument announced " + std::to_string(start_.length) + " bytes for " +
             std::to_string(asked_) +
             (width_ == 1 ? " points (are its points two bytes wide?)" : " points of two bytes");
      return false;
    }
    if (start_.length % width_ != 0) {
      *err = "the instrument announced " + std::to_string(start_.length) +
             " bytes, which are no whole number of two-byte points";
      return false;
    }
    expected_ = static_cast<int>(start_.length / width_);
  }
  for (; next_ < opening_.size() && got_ < expected_; ++next_)
    if (!store(opening_[next_], points, err)) return false;
  return true;
}

bool CurveReader::tell(std::string* err) {
  told_ = got_;
  return !progressed_ || progressed_(static_cast<size_t>(expected_), err);
}

bool CurveReader::readPoints(PointBuffer* points, std::string* err) {
  // Points a batch: far more than one wake-up brings, few enough that the
  // files keep up with the line.
  constexpr int kBatch = 4096;
  if (!tell(err)) return false;
  std::string why;
  while (got_ < expected_) {
    if (got_ - told_ >= kBatch) {
      if (!tell(err)) return false;
      if (progress_) progress_->update(got_, expected_, session_.line().speed());
    }
    uint16_t word = 0;
    // What has already arrived needs no deadline: the clock is read only
    // before a wait, and the progress drawn then or at a batch's end.
    if (!session_.transport().takeArrived(&word)) {
      if (progress_) progress_->update(got_, expected_, session_.line().speed());
      const long long left = static_cast<long long>(expected_ - got_) * width_ - (half_ ? 1 : 0);
      const Io io = session_.transport().receive(Clock::now() + kCurveByteTimeout, &word, &why,
                                                 static_cast<size_t>(left));
      if (io != Io::kOk) return fail(io, why, err);
    }
    if (!store(word, points, err)) return false;
  }
  if (progress_) progress_->clear();
  return tell(err);
}

bool CurveReader::readEnd(std::string* err) {
  std::vector<uint16_t> tail(opening_.begin() + static_cast<long>(next_), opening_.end());
  const Deadline by = Clock::now() + kCurveEndWait + session_.line().onLine(2);
  CurveEnd end;
  std::string why;
  for (;;) {
    end = classifyCurveEnd(block(), tail.data(), tail.size(), false);
    if (end.kind != CurveEnd::kNeedMore) break;
    uint16_t word = 0;
    const Io io = session_.transport().receive(by, &word, &why);
    if (io == Io::kTimeout) {
      end = classifyCurveEnd(block(), tail.data(), tail.size(), true);
      break;
    }
    if (io != Io::kOk) return fail(io, why, err);
    tail.push_back(word);
  }
  if (end.kind != CurveEnd::kDamaged) return true;
  *err = "the curve was damaged on the line: " + end.damage;
  return false;
}

bool CurveReader::read(PointBuffer* points, std::string* err) {
  points->clear();
  expected_ = asked_;
  return readStart(points, err) && readPoints(points, err) && readEnd(err);
}

}  // namespace wavlift
