#include "line.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace scopesim {

std::string garble(const std::string& bytes, int sentAt, int heardAt) {
  if (sentAt == heardAt || sentAt <= 0 || heardAt <= 0) return bytes;
  // The line's level in ticks of a sixteenth of the faster end's bit, as a
  // UART's sixteen-times clock sees it.
  const long tick = 16L * std::max(sentAt, heardAt);
  const size_t sentBit = static_cast<size_t>((tick + sentAt / 2) / sentAt);
  const size_t heardBit = static_cast<size_t>((tick + heardAt / 2) / heardAt);
  std::vector<bool> mark;  // true: the idle level, a 1 bit
  auto put = [&mark](bool level, size_t ticks) { mark.insert(mark.end(), ticks, level); };
  put(true, 2 * heardBit);
  for (unsigned char c : bytes) {
    put(false, sentBit);  // start bit
    for (int i = 0; i < 8; ++i) put(((c >> i) & 1) != 0, sentBit);
    put(true, sentBit);  // stop bit
  }
  put(true, 12 * heardBit);

  // The receiver: a falling edge that is still low at the middle of its bit
  // starts a character; each bit is sampled at its middle; after the stop
  // bit it looks for the next falling edge.
  std::string heard;
  size_t p = 1;
  while (p < mark.size()) {
    if (!(mark[p - 1] && !mark[p])) {
      ++p;
      continue;
    }
    const size_t middle = p + heardBit / 2;
    if (middle + 9 * heardBit >= mark.size()) break;
    if (mark[middle]) {
      p = middle;  // a glitch, not a start bit
      continue;
    }
    uint8_t value = 0;
    for (size_t i = 0; i < 8; ++i)
      if (mark[middle + (i + 1) * heardBit]) value = static_cast<uint8_t>(value | 1u << i);
    heard += static_cast<char>(value);
    p = middle + 9 * heardBit;
  }
  return heard;
}

std::chrono::microseconds charTime(int speed) {
  return std::chrono::microseconds(10 * 1000000 / (speed > 0 ? speed : 9600));
}

Line::Line(bool realtime, size_t maxOutput, Logger log)
    : realtime_(realtime), maxOutput_(maxOutput), log_(std::move(log)) {}

void Line::fromPc(const std::string& bytes, int pc, Time now, End& end) {
  if (!realtime_) {
    std::deque<Inbound> arrived;
    for (char c : bytes) arrived.push_back({c, now});
    deliver(arrived, pc, now, end);
    return;
  }
  // A pseudo-terminal passes the PC's characters on at once; on a line each
  // takes its ten bits' time, one after the other.
  const auto each = charTime(pc);
  inFree_ = std::max(inFree_, now);
  for (char c : bytes) {
    inFree_ += each;
    in_.push_back({c, inFree_});
  }
}

void Line::advance(int pc, Time now, End& end) {
  // They crossed at the speed the PC's port runs at now: a port switched
  // before they were out sent the rest at the new speed.
  if (!in_.empty() && in_.front().due <= now) {
    std::deque<Inbound> arrived;
    while (!in_.empty() && in_.front().due <= now) {
      arrived.push_back(in_.front());
      in_.pop_front();
    }
    deliver(arrived, pc, now, end);
  }
  while (end.nextDue() <= now) end.carryOutNext(now, pc);
}

void Line::deliver(const std::deque<Inbound>& chars, int pc, Time now, End& end) {
  // Those that reach the instrument at another speed than it listens at
  // arrive as what its receiver makes of them, a run of them at once; a
  // speed change the instrument carries out between two characters holds
  // from the second.
  std::string noise;
  Time noiseAt{};
  auto heardNoise = [&]() {
    if (noise.empty()) return;
    const std::string heard = garble(noise, pc, listen_);
    log_("garbled " + std::to_string(noise.size()) + " bytes into " + std::to_string(heard.size()),
         pc, listen_);
    noise.clear();
    for (char g : heard) end.receive(g, true, noiseAt, pc);
  };
  for (const Inbound& ch : chars) {
    while (end.nextDue() <= ch.due) {
      heardNoise();
      end.carryOutNext(now, pc);
    }
    if (pc != listen_) {
      noise += ch.c;
      noiseAt = ch.due;
      continue;
    }
    heardNoise();
    end.receive(ch.c, false, ch.due, pc);
  }
  heardNoise();
}

void Line::send(std::string bytes, int speed, bool dropAfter, int pc, Time now) {
  if (unsent() + bytes.size() > maxOutput_) {
    log_("output queue full: " + std::to_string(bytes.size()) + " bytes lost", pc, listen_);
    return;
  }
  // A reply on an idle line starts now, not in the past.
  if (out_.empty() && wire_.empty()) outFree_ = std::max(outFree_, now);
  out_.push_back({std::move(bytes), 0, speed, dropAfter, false});
}

size_t Line::unsent() const {
  size_t n = wire_.size();
  for (const Chunk& c : out_) n += c.bytes.size() - c.sent;
  return n;
}

void Line::interrupt(int pc) {
  if (unsent() == 0 || dropping_) return;
  log_("reply interrupted, " + std::to_string(unsent()) + " bytes unsent", pc, listen_);
  out_.clear();
  wire_.clear();
}

bool Line::wantsToWrite(Time now) const {
  return !wire_.empty() || (!out_.empty() && (!realtime_ || outFree_ <= now));
}

const std::string& Line::toPc(int pc, Time now) {
  if (out_.empty() || dropping_ || (!realtime_ && wire_.size() >= kChunk)) return wire_;
  Chunk& c = out_.front();
  const size_t left = c.bytes.size() - c.sent;
  size_t count = std::min(left, kChunk);
  if (realtime_) {
    // A character is due every 10 bit times; after a late wake-up the ones
    // that fell due meanwhile go out together, so that lateness does not
    // add up over a long transfer.
    const auto each = charTime(c.speed);
    count = outFree_ > now ? 0 : std::min(left, static_cast<size_t>((now - outFree_) / each) + 1);
    outFree_ += static_cast<long>(count) * each;
  }
  const std::string piece = c.bytes.substr(c.sent, count);
  c.sent += count;
  if (pc == c.speed) {
    wire_ += piece;
  } else {
    // Sent at one speed, heard at another, as on a real line.
    if (!c.garbled) log_("garbled reply: sent at " + std::to_string(c.speed), pc, listen_);
    c.garbled = true;
    wire_ += garble(piece, c.speed, pc);
  }
  if (c.sent == c.bytes.size()) {
    dropping_ = c.dropLine;
    out_.pop_front();
  }
  return wire_;
}

void Line::drop(int pc) { log_("line dropped", pc, listen_); }

Line::Time Line::nextWake(Time now) const {
  Time next = Time::max();
  if (!in_.empty()) next = in_.front().due;
  if (realtime_ && !out_.empty() && outFree_ > now) next = std::min(next, outFree_);
  return next;
}

}  // namespace scopesim
