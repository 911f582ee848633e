// The Telnet decoder: whatever the server sends, in whatever pieces, gives
// the same data and commands, and 0xFF data survives the way out and back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "telnet.h"

using namespace wavlift::telnet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = data[0] % size;
  const uint8_t* wire = data + 1;
  const size_t n = size - 1;

  Decoder whole, pieces;
  std::string dataWhole, dataPieces;
  std::vector<Event> eventsWhole, eventsPieces;
  whole.feed(wire, n, &dataWhole, &eventsWhole);
  const size_t cut = split < n ? split : n;
  pieces.feed(wire, cut, &dataPieces, &eventsPieces);
  pieces.feed(wire + cut, n - cut, &dataPieces, &eventsPieces);
  if (dataWhole != dataPieces || eventsWhole.size() != eventsPieces.size()) std::abort();
  for (size_t i = 0; i < eventsWhole.size(); ++i)
    if (eventsWhole[i].payload != eventsPieces[i].payload ||
        eventsWhole[i].option != eventsPieces[i].option || eventsWhole[i].at != eventsPieces[i].at)
      std::abort();

  // Escaped data decodes to itself and nothing else.
  std::string escaped, back;
  escape(wire, n, &escaped);
  std::vector<Event> none;
  Decoder d;
  d.feed(escaped.data(), escaped.size(), &back, &none);
  if (back != std::string(reinterpret_cast<const char*>(wire), n) || !none.empty()) std::abort();
  return 0;
}
