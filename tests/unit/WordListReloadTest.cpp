#include "sort/WordListReload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Split {
  std::vector<std::string> Lines;
  std::string Image;  // the block after the terminators were written
};

// The block is sized exactly, so a sanitizer build sees any access outside it.
Split SplitImage(const std::string& bytes) {
  std::vector<unsigned char> block(bytes.begin(), bytes.end());
  const auto size = static_cast<std::uint32_t>(block.size());
  const std::uint32_t count = sort::CountLines(block.data(), size);
  std::vector<sort::SortEntry> index(count);
  EXPECT_EQ(sort::IndexLines(block.data(), size, index.data()), count);
  Split split;
  for (sort::SortEntry entry : index) split.Lines.emplace_back(reinterpret_cast<const char*>(entry));
  split.Image.assign(block.begin(), block.end());
  return split;
}

TEST(WordListReload, WordListLinesBecomeStringsInPlace) {
  const Split split = SplitImage("ab\r\nc\r\nxyz\r\n");
  EXPECT_EQ(split.Lines, (std::vector<std::string>{"ab", "c", "xyz"}));
  EXPECT_EQ(split.Image, std::string("ab\0\nc\0\nxyz\0\n", 12));
}

TEST(WordListReload, EmptyFileHasNoLines) { EXPECT_TRUE(SplitImage("").Lines.empty()); }

TEST(WordListReload, MalformedInputStaysInsideTheBlock) {
  struct Case {
    std::string Bytes;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"\n", {""}},                        // a first byte that is LF
      {"\n\n", {"", ""}},
      {"ab\r\n\n", {"ab", ""}},            // an empty last line
      {"ab\r\ncd", {"ab", "c"}},           // a last line without LF loses its last byte
      {"x", {""}},
      {"ab\n", {"a"}},                     // no CR: the byte before the LF is overwritten
  };
  for (const Case& c : cases) EXPECT_EQ(SplitImage(c.Bytes).Lines, c.Lines) << c.Bytes;
}


// Cut into pieces of whole lines and done side by side, the block must come out as it does
// on one thread: the same lines, the same entries in order, the same bytes written, for
// any number of pieces and threads, wherever the line feeds fall against the pieces'
// nominal ends (lines of every length, empty ones, no CR, no final LF, no LF at all).
TEST(WordListReload, PiecesGiveWhatTheWholeBlockGives) {
  std::mt19937 random(5);
  std::vector<std::string> images = {"", "\n", "\n\n\n", "a", "abc", "a\r\n", "\r\n\r\n", "ab\ncd", std::string(300, 'x')};
  for (int i = 0; i < 40; ++i) {
    std::string image;
    const std::size_t lines = random() % 200;
    for (std::size_t n = 0; n < lines; ++n) {
      image += std::string(random() % (i % 4 == 0 ? 40 : 6), static_cast<char>('a' + random() % 26));
      if (random() % 3 != 0) image += '\r';
      image += '\n';
    }
    if (random() % 2 != 0) image += "tail";
    images.push_back(image);
  }
  for (const std::string& bytes : images) {
    std::vector<unsigned char> whole(bytes.begin(), bytes.end());
    const auto size = static_cast<std::uint32_t>(whole.size());
    const std::uint32_t count = sort::CountLines(whole.data(), size);
    std::vector<sort::SortEntry> wholeIndex(count);
    sort::IndexLines(whole.data(), size, wholeIndex.data());
    for (std::size_t wanted : {1, 2, 3, 7, 64}) {
      for (unsigned threads : {1u, 4u}) {
        std::vector<unsigned char> block(bytes.begin(), bytes.end());
        sort::LinePieces pieces;
        sort::CutIntoLinePieces(block.data(), size, wanted, pieces);
        ASSERT_LE(pieces.Count, wanted);
        ASSERT_EQ(sort::CountPieceLines(block.data(), pieces, threads), count) << bytes.size() << " bytes, " << wanted;
        std::vector<sort::SortEntry> index(count);
        ASSERT_EQ(sort::IndexPieceLines(block.data(), pieces, index.data(), threads), count);
        EXPECT_EQ(block, whole) << bytes.size() << " bytes, " << wanted << " pieces";
        for (std::uint32_t n = 0; n < count; ++n) {
          ASSERT_EQ(index[n] - block.data(), wholeIndex[n] - whole.data()) << "line " << n << ", " << wanted << " pieces";
        }
      }
    }
  }
}

}  // namespace
