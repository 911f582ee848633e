// The instrument's LAN interface; see lan.h.
#include "lan.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "rs232.h"

namespace scopesim {

// Shares one output and one command queue among all LAN clients, with owner_ naming the client
// whose exchange is under way. A message makes its sender the owner and goes to the scope, whose
// steps run at once or wait in queue_ until advance() finds them due. Their events become chunks
// in output_, which read(), readWhatIs() and sent() drain through consume(). settle() frees the
// owner once output and queue are both empty. message() does not check mayTalk() itself, so the
// caller must ask first.
Lan::Lan(Scope& scope, const Options& options, LanLog log, std::function<void(int)> lineSpeed)
    : scope_(scope),
      options_(options),
      log_(std::move(log)),
      lineSpeed_(std::move(lineSpeed)),
      queue_(options.delay) {}

int Lan::join(const std::string& who, bool claims) {
  const int client = next_++;
  clients_[client] = {who, claims, false};
  if (claims && owner_ == 0 && unsent() > 0) {
    owner_ = client;
    log_("finds " + std::to_string(unsent()) + " bytes an earlier client left unsent", who);
  }
  // While another client's exchange is under way, the newcomer gets no connection events, since
  // their bytes would land in that client's output.
  if (owner_ != 0 && owner_ != client) return client;
  std::vector<Event> events;
  scope_.lanClient(&events);
  for (const Event& e : events) {
    log_(e.log, who);
    put(e, client);
    if (claims) owner_ = client;
  }
  return client;
}

void Lan::leave(int client) {
  const auto it = clients_.find(client);
  if (it == clients_.end()) return;
  // Copied because the erase destroys the original, and the log below still needs the name.
  const std::string who = it->second.who;
  clients_.erase(it);
  if (owner_ != client) return;
  // Only ownership ends here: commands this client queued still run later, logged under "?"
  // because who() no longer finds it.
  owner_ = 0;
  // A connection that was to drop mid-curve is gone already; the next
  // client only finds the curve's rest.
  for (Chunk& c : output_) c.drop = false;
  if (unsent() == 0) return;
  log_("gone, " + std::to_string(unsent()) + " bytes unsent stay in the output", who);
  // A socket client that came meanwhile and has not spoken yet is the next
  // to find them.
  for (const auto& c : clients_) {
    // Ids only grow and the map is sorted by them, so the longest-connected silent claimer gets
    // the bytes.
    if (!c.second.claims || c.second.spoke) continue;
    owner_ = c.first;
    log_("finds " + std::to_string(unsent()) + " bytes an earlier client left unsent",
         c.second.who);
    break;
  }
}

const std::string& Lan::who(int client) const {
  static const std::string kNobody = "?";
  const auto it = clients_.find(client);
  return it == clients_.end() ? kNobody : it->second.who;
}

void Lan::message(int client, const std::string& text, Time now) {
  const std::string& from = who(client);
  // Refused before anything changes, so a message that doesn't fit neither interrupts the pending
  // reply nor takes ownership.
  if (queue_.size() >= kMaxQueued) {
    log_("ignored a message of " + std::to_string(text.size()) + " bytes: the input buffer is full",
         from);
    return;
  }
  // As on the line, a new message interrupts a reply that has not gone out
  // completely, unless the connection is dropping with it.
  const bool dropping =
      std::any_of(output_.begin(), output_.end(), [](const Chunk& c) { return c.drop; });
  if (owner_ != 0 && owner_ != client)
    log_("takes over from " + who(owner_) + ", which took nothing for " +
             std::to_string(kHold.count()) + " s",
         from);
  if (unsent() > 0 && !dropping) {
    log_("reply interrupted, " + std::to_string(unsent()) + " bytes unsent", from);
    output_.clear();
  }
  owner_ = client;
  progress_ = now;
  const auto it = clients_.find(client);
  if (it != clients_.end()) it->second.spoke = true;
  std::vector<Step> steps;
  scope_.message(text, &steps, Interface::kLan);
  for (Step& step : steps) {
    log_(step.received, from);
    if (options_.realtime) {
      queue_.push(now, std::move(step));
      // queued_ runs parallel to queue_: the two must be pushed, popped and cleared together, or
      // steps are credited to the wrong client.
      queued_.push_back(client);
    } else {
      carryOut(step, client);
    }
  }
  // A message that left no output and no queued step gives up ownership right here.
  settle();
}

void Lan::advance(Time now) {
  Step step;
  while (!queue_.empty() && queue_.pop(now, &step)) {
    const int client = queued_.front();
    queued_.pop_front();
    carryOut(step, client);
    progress_ = now;
  }
  settle();
}

Lan::Time Lan::holdEnds(Time now) const {
  // With progress_ at 10 s and kHold of 2 s, this gives 12 s when asked at 11 s, but Time::max()
  // at 12 s, when mayTalk() already lets others in.
  const Time ends = progress_ + kHold;
  return owner_ != 0 && ends > now ? ends : Time::max();
}

void Lan::carryOut(Step& step, int client) {
  for (const Event& e : step.events) {
    if (!e.log.empty()) log_(e.log, who(client));
    put(e, client);
  }
  if (step.lineSpeed) lineSpeed_(step.lineSpeed);
}

void Lan::put(const Event& e, int client) {
  // Empty chunks are kept out, and consume() pops finished ones, so output_ is empty exactly when
  // unsent() is 0; settle() relies on that.
  if (e.bytes.empty()) return;
  // A response that doesn't fit is lost whole, never cut; one that fills the queue exactly still
  // goes in.
  if (unsent() + e.bytes.size() > kMaxOutput) {
    log_("output queue full: " + std::to_string(e.bytes.size()) + " bytes lost", who(client));
    return;
  }
  output_.push_back({e.bytes, 0, e.complete, e.dropLine});
}

Lan::Read Lan::read(int client, size_t most, int termChar, std::string* data, Ended* ended,
                    Time now) {
  if (!readable(client)) return Read::kWait;
  size_t total = 0;
  // Only measures until an end condition is met, so a read that must wait leaves the output
  // untouched. With most at 10 and chunks of 4 bytes (no end) and 8 (end), it takes 4, then 6:
  // count is set, end is not.
  for (const Chunk& c : output_) {
    const size_t left = c.bytes.size() - c.sent;
    size_t take = std::min(left, most - total);
    if (termChar >= 0) {
      // Only as far as this read goes: a curve of millions of points is
      // read in many pieces.
      const void* at = std::memchr(c.bytes.data() + c.sent, termChar, take);
      if (at) {
        // The added 1 takes in the terminator itself: found at offset 3 from the first unsent
        // byte, it makes take 4.
        take = static_cast<size_t>(static_cast<const char*>(at) - (c.bytes.data() + c.sent)) + 1;
        ended->chr = true;
      }
    }
    total += take;
    const bool whole = take == left;
    ended->end = whole && c.end;
    ended->count = total == most;
    if (ended->chr || ended->end || ended->count) {
      data->clear();
      consume(client, total, data, now);
      return Read::kData;
    }
    if (whole && c.drop) {
      // The connection goes down with these bytes still on their way.
      consume(client, total, nullptr, now);
      return Read::kDrop;
    }
  }
  *ended = Ended{};
  return Read::kWait;
}

std::string Lan::readWhatIs(int client, size_t most, Time now) {
  std::string data;
  if (readable(client)) consume(client, std::min(most, unsent()), &data, now);
  return data;
}

Lan::Out Lan::pending(int client) const {
  // Stricter than readable(): bytes without an owner are not offered here. The returned pointer
  // leads into the front chunk, so it holds only until the output changes.
  if (owner_ != client || output_.empty()) return {};
  const Chunk& c = output_.front();
  return {c.bytes.data() + c.sent, c.bytes.size() - c.sent, c.drop};
}

void Lan::sent(int client, size_t count, Time now) { consume(client, count, nullptr, now); }

void Lan::consume(int client, size_t count, std::string* into, Time now) {
  progress_ = now;
  while (count > 0 && !output_.empty()) {
    Chunk& c = output_.front();
    const size_t take = std::min(count, c.bytes.size() - c.sent);
    if (into) into->append(c.bytes, c.sent, take);
    c.sent += take;
    count -= take;
    if (c.sent == c.bytes.size()) output_.pop_front();
  }
  // Bytes no client held become the reader's, the rest of them too.
  if (!output_.empty()) owner_ = client;
  settle();
}

void Lan::clear(int client) {
  const size_t bytes = unsent();
  const size_t commands = queue_.size();
  output_.clear();
  queue_.clear();
  queued_.clear();
  log_("device clear: " + std::to_string(bytes) + " bytes unsent and " + std::to_string(commands) +
           " commands not yet done thrown away",
       who(client));
  // Both queues are empty by now, so this frees the owner, whichever client asked for the clear.
  settle();
}

size_t Lan::unsent() const {
  size_t n = 0;
  for (const Chunk& c : output_) n += c.bytes.size() - c.sent;
  return n;
}

void Lan::settle() {
  if (output_.empty() && queue_.empty()) owner_ = 0;
}

}  // namespace scopesim
