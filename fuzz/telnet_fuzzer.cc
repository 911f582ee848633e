// The Telnet session: whatever the server sends, in whatever pieces, gives
// the same data, replies, answers and option states; it never draws more
// bytes from us than it sends, nor more than a few per option in all; and
// our own data survives the way out and back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "telnet.h"

using namespace wavlift::telnet;

namespace {

struct Outcome {
  std::vector<Received> items;
  std::string answers;
  Session::Opening opening;
  std::vector<OptionState> states;
};

// Feeds the bytes in pieces of the given sizes (the last piece takes the
// rest), taking everything decoded after each as the port does: a purge's
// answer forgets a line error still waiting for its character.
Outcome hear(const uint8_t* wire, size_t n, const std::vector<size_t>& pieces) {
  Session s;
  s.open();
  s.takeOutput();
  Outcome out;
  size_t at = 0;
  auto take = [&] {
    Received r;
    while (s.next(&r)) {
      out.items.push_back(r);
      if (r.kind == Received::kPurged) s.forgetLineError();
    }
  };
  for (size_t piece : pieces) {
    const size_t size = piece < n - at ? piece : n - at;
    s.receive(wire + at, size);
    take();
    at += size;
  }
  s.receive(wire + at, n - at);
  take();
  out.answers = s.takeOutput();
  out.opening = s.opening();
  for (int o = 0; o < 256; ++o) {
    out.states.push_back(s.ours(static_cast<uint8_t>(o)));
    out.states.push_back(s.his(static_cast<uint8_t>(o)));
  }
  return out;
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.items.size() != b.items.size() || a.answers != b.answers || a.opening != b.opening ||
      a.states != b.states)
    return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    const Received &x = a.items[i], &y = b.items[i];
    if (x.kind != y.kind || x.word != y.word || x.speed != y.speed || x.lineState != y.lineState)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = data[0] % size;
  const uint8_t* wire = data + 1;
  const size_t n = size - 1;

  const Outcome whole = hear(wire, n, {});
  const Outcome cut = hear(wire, n, {split});
  const Outcome bytes = hear(wire, n, std::vector<size_t>(n, 1));
  if (!same(whole, cut) || !same(whole, bytes)) std::abort();
  // Each negotiation of 3 bytes draws at most one of 3; each side of each
  // option is accepted, turned off and refused at most once.
  if (whole.answers.size() > n || whole.answers.size() > 2 * 256 * 3 * 3) std::abort();

  // Escaped data decodes to itself, clean, and draws nothing.
  Session ours, theirs;
  ours.sendData(wire, n);
  const std::string escaped = ours.takeOutput();
  theirs.receive(escaped.data(), escaped.size());
  Received r;
  size_t i = 0;
  while (theirs.next(&r))
    if (r.kind != Received::kData || i >= n || r.word != wire[i++]) std::abort();
  if (i != n || theirs.hasOutput()) std::abort();
  return 0;
}
