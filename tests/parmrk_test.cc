/*
 * Runs byte strings, cut as separate reads might deliver them, through the decoder and compares
 * the resulting 16-bit words, in which status flags are or'ed onto the data byte. A second test
 * checks how such flags are worded for messages.
 */
#include "parmrk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial.h"

namespace wavlift {
namespace {

// One decoder takes all pieces in order, so a mark begun in one piece can end in the next.
std::vector<uint16_t> decode(const std::vector<std::string>& pieces) {
  ParmrkDecoder d;
  std::deque<uint16_t> out;
  for (const std::string& p : pieces)
    d.feed(reinterpret_cast<const uint8_t*>(p.data()), p.size(), &out);
  return {out.begin(), out.end()};
}

TEST(ParmrkDecoder, TurnsMarksIntoLineStatusFlags) {
  const struct {
    // Explicit lengths keep the NUL bytes, and splitting the literal before "A" stops the hex
    // escape from swallowing it.
    std::vector<std::string> pieces;
    std::vector<uint16_t> words;
  } cases[] = {
      {{"ab"}, {'a', 'b'}},
      {{std::string("\xC8", 1)}, {200}},
      {{std::string("\xFF\xFF", 2)}, {0xFF}},
      {{std::string("\xFF\x00"
                    "A",
                    3)},
       {kFramingError | 'A'}},
      {{std::string("\xFF\x00\x00", 3)}, {kBreakDetect}},
      {{std::string("\xFF\x00\xFF", 3)}, {kFramingError | 0xFF}},
      {{std::string("\x00", 1)}, {0}},
      // A mark cut across reads is put together again.
      {{std::string("x\xFF", 2), std::string("\x00", 1), "Z"}, {'x', kFramingError | 'Z'}},
      {{std::string("\xFF", 1), std::string("\xFF", 1)}, {0xFF}},
      // The kernel never sends 0xFF before anything else; keep both bytes.
      {{std::string("\xFF"
                    "A",
                    2)},
       {0xFF, 'A'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.pieces), c.words);
}

TEST(ReceiveFlags, AreNamedInMessages) {
  // The data byte in the word adds nothing to the text.
  EXPECT_EQ(describeReceiveFlags(kFramingError | 'A'), "a framing error");
  EXPECT_EQ(describeReceiveFlags(kBreakDetect | kFramingError), "a break and a framing error");
  // A bit that is neither flag gets the general wording.
  EXPECT_EQ(describeReceiveFlags(0x8000), "a line error");
}

}  // namespace
}  // namespace wavlift
