// The unsorted flush's block: a line is added while fewer than its hand-over mark are
// filled, so the block must hold the mark plus the longest line. The lines before a
// 31-letter word are made to end just below, at and just past the mark of 2^20 bytes;
// bytes past the block stay untouched, and the list is the words in their order.
#include "collect/store/UnsortedFlush.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collect/store/WordInsertion.h"
#include "collect/store/WordStore.h"

namespace {

// An a-word of the length: "a", then the number in base 26.
std::string AWord(std::uint32_t number, std::size_t length) {
  std::string word(length, 'a');
  for (std::size_t i = 1; i < length; ++i, number /= 26) word[i] = static_cast<char>('a' + number % 26);
  return word;
}

std::string ReadBack(std::FILE* out) {
  std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
  return text;
}

TEST(UnsortedFlush, LinesUpToTheHandOverMarkAndALongestWordStayInTheBlock) {
  constexpr std::size_t Guard = 64;
  collect::WordStore store;
  ASSERT_TRUE(collect::AllocateWordStore(store, collect::ComputeLayout(2048 * 1024)));
  for (const std::size_t before : {std::size_t{1048575}, std::size_t{1048576}, std::size_t{1048577}}) {
    SCOPED_TRACE(before);
    collect::InitialiseWordStore(store);
    collect::WordLookup lookup;
    collect::CreateWordLookup(lookup);
    // Lines of 10 and 11 bytes (a-words of 8 and 9 letters) that add up to `before`,
    // then a 31-letter a-word, then a b-word so the flush goes on past it.
    std::size_t nines = 0;
    while ((before - 11 * nines) % 10 != 0) ++nines;
    const std::size_t eights = (before - 11 * nines) / 10;
    std::string expected;
    const auto enter = [&](const std::string& word) {
      ASSERT_EQ(collect::EnterWord(store, lookup, collect::MakeWordKey(reinterpret_cast<const unsigned char*>(word.data()),
                                                                      static_cast<std::uint32_t>(word.size()))),
                collect::EnterResult::Added);
      expected += word + "\r\n";
    };
    for (std::size_t i = 0; i < eights; ++i) enter(AWord(static_cast<std::uint32_t>(i), 8));
    for (std::size_t i = 0; i < nines; ++i) enter(AWord(static_cast<std::uint32_t>(i), 9));
    ASSERT_EQ(expected.size(), before);
    enter(std::string(31, 'a'));
    enter("bee");
    collect::ReleaseWordLookup(lookup);

    // The caller's block, with guard bytes past its end.
    auto* const lines = static_cast<unsigned char*>(std::malloc(collect::FlushBlockBytes + Guard));
    ASSERT_NE(lines, nullptr);
    std::memset(lines + collect::FlushBlockBytes, 0x5A, Guard);
    std::FILE* out = std::tmpfile();
    shared::RunTotals totals{};
    EXPECT_TRUE(collect::FlushUnsortedWords(store, totals, out, lines));
    EXPECT_EQ(ReadBack(out), expected);
    std::fclose(out);
    bool untouched = true;
    for (std::size_t i = 0; i < Guard; ++i) untouched = untouched && lines[collect::FlushBlockBytes + i] == 0x5A;
    EXPECT_TRUE(untouched) << "a line went past the flush block";
    std::free(lines);

    // Again in a block of exactly its size, which the sanitizer build guards.
    out = std::tmpfile();
    EXPECT_TRUE(collect::FlushUnsortedWords(store, totals, out));
    EXPECT_EQ(ReadBack(out), expected);
    std::fclose(out);
  }
  collect::ReleaseWordStore(store);
}

}  // namespace
