#include "sort/WordListReload.h"

#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
