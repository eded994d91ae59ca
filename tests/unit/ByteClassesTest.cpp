#include "collect/cut/ByteClasses.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The 64-byte classifier against the byte-at-a-time form, on every byte value at every
// position of a block and on random blocks.
TEST(ByteClasses, BlockClassifierAgreesWithThePlainForm) {
  unsigned char block[64];
  for (int value = 0; value < 256; ++value) {
    for (int i = 0; i < 64; ++i) block[i] = static_cast<unsigned char>((value + i * 97) % 256);
    const collect::ByteBlock fast = collect::Classify(block);
    const collect::ByteBlock plain = collect::ClassifyPlain(block);
    EXPECT_EQ(fast.Letters, plain.Letters) << value;
    EXPECT_EQ(fast.LineFeeds, plain.LineFeeds) << value;
  }
  std::mt19937 random(11);
  for (int round = 0; round < 1000; ++round) {
    for (unsigned char& byte : block) byte = static_cast<unsigned char>(random() % 4 == 0 ? '\n' : random() % 256);
    EXPECT_EQ(collect::Classify(block).Letters, collect::ClassifyPlain(block).Letters);
    EXPECT_EQ(collect::Classify(block).LineFeeds, collect::ClassifyPlain(block).LineFeeds);
  }
}

}  // namespace
