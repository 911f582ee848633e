/*
 * Checks how the first bytes of a curve reply are told apart: a block header, bare points, or too
 * few bytes to decide. Each case goes through classify(), which widens the bytes to the 16-bit
 * words classifyCurveStart() reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curve.h"

namespace wavlift {
namespace {

CurveStart classify(const std::string& bytes, uint16_t flags = 0) {
  std::vector<uint16_t> words;
  // Going through unsigned char keeps 0x80 from being sign-extended into the bits where flags go.
  for (unsigned char c : bytes) words.push_back(static_cast<uint16_t>(c | flags));
  return classifyCurveStart(words.data(), words.size());
}

// In "#42500" the 4 announces four digits, so the header takes 2 + 4 = 6 bytes and the length is
// 2500.
TEST(CurveStart, TellsABlockHeaderFromBarePoints) {
  const struct {
    std::string bytes;
    CurveStart::Kind kind;
    size_t headerSize;
    int64_t length;
  } cases[] = {
      {"", CurveStart::kNeedMore, 0, 0},
      {"#", CurveStart::kNeedMore, 0, 0},
      {"#4", CurveStart::kNeedMore, 0, 0},
      {"#425", CurveStart::kNeedMore, 0, 0},
      {"#42500", CurveStart::kBlock, 6, 2500},
      {"#11", CurveStart::kBlock, 3, 1},
      {"#3100", CurveStart::kBlock, 5, 100},
      {"#9000002500", CurveStart::kBlock, 11, 2500},
      {"#40000", CurveStart::kRaw, 0, 0},  // an empty block is no curve
      {"#0", CurveStart::kRaw, 0, 0},
      {"#\n", CurveStart::kRaw, 0, 0},  // one point 0x23 and the terminator
      {"#42x", CurveStart::kRaw, 0, 0},
      {"\x80#42500", CurveStart::kRaw, 0, 0},
      {"A", CurveStart::kRaw, 0, 0},
  };
  for (const auto& c : cases) {
    const CurveStart s = classify(c.bytes);
    EXPECT_EQ(s.kind, c.kind) << c.bytes;
    EXPECT_EQ(s.headerSize, c.headerSize) << c.bytes;
    EXPECT_EQ(s.length, c.length) << c.bytes;
  }
}

TEST(CurveStart, ACorruptedByteIsNoHeader) {
  EXPECT_EQ(classify("#", kFramingError).kind, CurveStart::kRaw);
}

}  // namespace
}  // namespace wavlift
