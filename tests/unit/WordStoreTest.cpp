#include "collect/store/WordStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "collect/store/WordHash.h"
#include "collect/store/WordInsertion.h"
#include "collect/store/UnsortedFlush.h"
#include "platform/FileAccess.h"

namespace {

using collect::EntryAreaStart;

TEST(WordStoreLayout, WorkedValues) {
  struct Row {
    std::uint32_t BufferSize, Portion1, Portion8, LetterBlock, Store, MB;
  };
  const Row rows[] = {
      {1023, 67584, 1351680, 14665728, 381308929, 364},
      {2048, 135300, 2706002, 29360114, 763362965, 728},
      {5400, 356748, 7134967, 77414378, 2012773829, 1920},
  };
  for (const Row& row : rows) {
    const collect::StoreLayout layout = collect::ComputeLayout(row.BufferSize * 1024);
    EXPECT_EQ(layout.PortionSize[1], row.Portion1);
    EXPECT_EQ(layout.PortionSize[8], row.Portion8);
    EXPECT_EQ(layout.LetterBlockSize, row.LetterBlock);
    EXPECT_EQ(layout.WordStoreSize, row.Store);
    EXPECT_EQ(layout.AllocatedMB, row.MB);
  }
  EXPECT_EQ(collect::ComputeLayout(1023 * 1024).PortionOffset[31], 14564352u);
  EXPECT_EQ(collect::ComputeLayout(5592 * 1024).AllocatedMB, 1988u);
}

TEST(WordStoreLayout, BudgetBackFromAPortionIsTheBudgetItCameFrom) {
  // The run log's suggestion turns a portion's size back into a budget: the largest budget
  // whose exact share for that length is no more than the portion, so never more than the
  // budget the portion came from, and short of it by less than what one unit of the
  // portion's rounding is worth. The budgets of the whole range, in KB.
  for (const std::uint64_t budget : {1ull, 30ull, 31ull, 1023ull, 2048ull, 5400ull, 11521ull, 11522ull}) {
    for (std::uint32_t n = 1; n <= collect::LongestWord; ++n) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", length " + std::to_string(n));
      const std::uint32_t weight = collect::LengthWeights[n];
      const std::uint64_t portion = collect::PortionSizeFor(budget, n);
      const std::uint64_t back = collect::BudgetForPortion(portion, n);
      EXPECT_LE(back, budget);
      EXPECT_LT(weight * (budget - back), collect::WeightsPerBudget + weight);
      EXPECT_LE(weight * back, collect::WeightsPerBudget * portion);
      EXPECT_GT(weight * (back + 1), collect::WeightsPerBudget * portion);
    }
  }
  // The split in 64 bits is the layout's, to the largest budget.
  const collect::StoreLayout layout = collect::ComputeLayout(11522 * 1024);
  for (std::uint32_t n = 1; n <= collect::LongestWord; ++n) {
    EXPECT_EQ(layout.PortionSize[n], collect::PortionSizeFor(11522 * 1024, n));
  }
}

TEST(WordHash, ReferenceValues) {
  EXPECT_EQ(collect::WordHash("a"), 6242u);
  EXPECT_EQ(collect::WordHash("ab"), 233u);
  EXPECT_EQ(collect::WordHash("abc"), 6167u);
  EXPECT_EQ(collect::WordHash("acj"), 6702u);
  EXPECT_EQ(collect::WordHash("axq"), 6702u);
  EXPECT_EQ(collect::WordHash(""), 0u);
  EXPECT_LE(collect::WordHash("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"), 8190u);
}

// A store at the smallest budget, allocated once for all cases of this suite.
class WordStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(collect::AllocateWordStore(store_, collect::ComputeLayout(1023 * 1024))); }
  static void TearDownTestSuite() { collect::ReleaseWordStore(store_); }
  void SetUp() override {
    collect::InitialiseWordStore(store_);
    collect::CreateWordLookup(lookup_);
    totals_ = {};
  }
  void TearDown() override { collect::ReleaseWordLookup(lookup_); }

  // Enters the word as the scanner does; false when its portion is full.
  bool Enter(const std::string& word) {
    const collect::EnterResult result = collect::EnterWord(
        store_, lookup_, collect::MakeWordKey(reinterpret_cast<const unsigned char*>(word.data()), static_cast<std::uint32_t>(word.size())));
    totals_.DistinctCount += result == collect::EnterResult::Added;
    collect::RaiseHighWater(store_);
    return result != collect::EnterResult::PortionFull;
  }
  std::uint32_t Link(std::uint32_t offset) const {
    std::uint32_t link;
    std::memcpy(&link, store_.Block + offset, 4);
    return link;
  }
  std::uint32_t Start(char letter, std::uint32_t length) const { return store_.PortionStart[letter - 'a'][length]; }
  std::uint32_t Used(char letter, std::uint32_t length) const {
    return store_.NextFree[letter - 'a'][length] - Start(letter, length);
  }
  std::string Flush() {
    std::FILE* out = std::tmpfile();
    EXPECT_TRUE(collect::FlushUnsortedWords(store_, totals_, out));
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    return text;
  }

  static collect::WordStore store_;
  collect::WordLookup lookup_;
  shared::RunTotals totals_;
};
collect::WordStore WordStoreTest::store_;

TEST_F(WordStoreTest, InitialisedPortionsAreEmpty) {
  for (std::uint32_t n = 1; n <= 31; ++n) EXPECT_EQ(store_.HighWater[n], EntryAreaStart);
  for (char letter : {'a', 'm', 'z'}) {
    for (std::uint32_t n : {1u, 8u, 31u}) {
      EXPECT_EQ(Used(letter, n), EntryAreaStart);
      for (std::uint32_t slot = 0; slot <= 8192; slot += 1024) EXPECT_EQ(Link(Start(letter, n) + 4 * slot), 0u);
    }
  }
  EXPECT_EQ(Start('b', 1), store_.Layout.LetterBlockSize);
  EXPECT_EQ(Start('a', 8), store_.Layout.PortionOffset[8]);
}

TEST_F(WordStoreTest, FirstWordGoesToTheEntryAreaAndHeadsItsSlot) {
  ASSERT_TRUE(Enter("abc"));
  const std::uint32_t entry = Start('a', 3) + EntryAreaStart;
  EXPECT_EQ(Link(Start('a', 3) + 4 * 6167), entry);
  EXPECT_EQ(Link(entry), 0u);
  EXPECT_EQ(std::memcmp(store_.Block + entry + 4, "abc", 3), 0);
  EXPECT_EQ(store_.HighWater[3], EntryAreaStart + 4 + 3);
  EXPECT_EQ(totals_.DistinctCount, 1u);
}

TEST_F(WordStoreTest, RepeatsChangeNothing) {
  ASSERT_TRUE(Enter("word"));
  const std::uint32_t used = Used('w', 4);
  const std::uint32_t high = store_.HighWater[4];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Enter("word"));
  EXPECT_EQ(Used('w', 4), used);
  EXPECT_EQ(store_.HighWater[4], high);
  EXPECT_EQ(totals_.DistinctCount, 1u);
}

// Both words of one slot are on its chain (the newest at its head) and each is stored
// once; the entry area keeps them in order of first sight.
TEST_F(WordStoreTest, EqualHashesShareAChainAndAreStoredOnce) {
  for (const char* word : {"acj", "axq", "axq", "acj"}) ASSERT_TRUE(Enter(word));
  const std::uint32_t entries = Start('a', 3) + EntryAreaStart;
  EXPECT_EQ(std::memcmp(store_.Block + entries + 4, "acj", 3), 0);
  EXPECT_EQ(std::memcmp(store_.Block + entries + 4 + 7, "axq", 3), 0);
  const std::uint32_t head = Link(Start('a', 3) + 4 * 6702);
  EXPECT_EQ(head, entries + 7);
  EXPECT_EQ(Link(head), entries);
  EXPECT_EQ(Link(entries), 0u);
  EXPECT_EQ(totals_.DistinctCount, 2u);
  EXPECT_EQ(Used('a', 3), EntryAreaStart + 14);
}

// Without the word index the chains alone find every word.
TEST_F(WordStoreTest, ChainsServeWhenTheIndexIsGone) {
  for (const char* word : {"acj", "axq"}) ASSERT_TRUE(Enter(word));
  collect::ReleaseWordLookup(lookup_);
  for (const char* word : {"acj", "axq", "acj", "new"}) ASSERT_TRUE(Enter(word));
  EXPECT_EQ(totals_.DistinctCount, 3u);
}

// The index doubles many times over; every word is still found exactly once.
TEST_F(WordStoreTest, IndexGrowthKeepsEveryWord) {
  std::uint32_t distinct = 0;
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t i = 0; i < 200000; ++i) {
      std::string word(1, static_cast<char>('a' + i % 26));
      for (std::uint32_t v = i / 26; v != 0; v /= 26) word += static_cast<char>('a' + v % 26);
      ASSERT_TRUE(Enter(word));
      if (round == 0) distinct = totals_.DistinctCount;
    }
  }
  EXPECT_EQ(distinct, 200000u);
  EXPECT_EQ(totals_.DistinctCount, 200000u);
  EXPECT_GE(lookup_.Index.Mask + 1, 262144u);
}

TEST_F(WordStoreTest, SameHashOtherFirstLetterNeverMeet) {
  // Find a word of another first letter with the hash of "acj".
  std::string other;
  for (char a = 'b'; a <= 'z' && other.empty(); ++a) {
    for (char b = 'a'; b <= 'z' && other.empty(); ++b) {
      for (char c = 'a'; c <= 'z' && other.empty(); ++c) {
        const std::string candidate = std::string(1, a) + b + c;
        if (collect::WordHash(candidate.c_str()) == 6702u) other = candidate;
      }
    }
  }
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(Enter("acj"));
  ASSERT_TRUE(Enter(other));
  EXPECT_EQ(Link(Start('a', 3) + EntryAreaStart), 0u);
  EXPECT_EQ(Link(Start(other[0], 3) + EntryAreaStart), 0u);
  EXPECT_EQ(Link(Start(other[0], 3) + 4 * 6702), Start(other[0], 3) + EntryAreaStart);
  EXPECT_EQ(totals_.DistinctCount, 2u);
}

TEST_F(WordStoreTest, CapacityBoundary) {
  // Fill the portion (a, 31) until exactly one more entry fits before its last byte.
  const std::uint32_t portion = store_.Layout.PortionSize[31];
  std::uint32_t& nextFree = store_.NextFree[0][31];
  const std::uint32_t start = Start('a', 31);
  // Leave used + 4 + 31 == PortionSize - 1: accepted.
  nextFree = start + portion - 1 - 35;
  const std::string word(31, 'a');
  ASSERT_TRUE(Enter(word));
  EXPECT_EQ(nextFree - start, portion - 1);
  EXPECT_EQ(store_.HighWater[31], portion - 1);
  // Now used + 4 + 31 == PortionSize + 34: refused, and a stored word is refused too.
  EXPECT_FALSE(Enter(word));
  // Exactly at the end: used + 4 + 31 == PortionSize is refused, the store unchanged.
  nextFree = start + portion - 35;
  const std::uint32_t distinct = totals_.DistinctCount;
  EXPECT_FALSE(Enter(std::string(30, 'a') + "b"));
  EXPECT_EQ(nextFree, start + portion - 35);
  EXPECT_EQ(totals_.DistinctCount, distinct);
}

TEST_F(WordStoreTest, FlushGroupsByLetterThenLengthThenFirstSight) {
  const std::string words[] = {"b", "ab", "a", "ba", "tin", "ten", "tan", "tin", std::string(31, 'z')};
  for (const std::string& word : words) ASSERT_TRUE(Enter(word));
  EXPECT_EQ(Flush(), "a\r\nab\r\nb\r\nba\r\ntin\r\nten\r\ntan\r\n" + std::string(31, 'z') + "\r\n");
  EXPECT_EQ(totals_.FlushedBytes, 1u + 2 + 1 + 2 + 9 + 31);
  // Every link is cut.
  EXPECT_EQ(Link(Start('t', 3) + EntryAreaStart), 0u);
  EXPECT_EQ(Link(Start('t', 3) + 4 * collect::WordHash("tin")), Start('t', 3) + EntryAreaStart);
}

TEST_F(WordStoreTest, FlushOfAnEmptyStoreWritesNothing) {
  EXPECT_EQ(Flush(), "");
  EXPECT_EQ(totals_.FlushedBytes, 0u);
}

}  // namespace

// A store whose list takes many blocks: gathered on a helper thread while the other block
// is written, or gathered and written in turn without one, the same lines, letters counted
// and chains cut; a failed write is reported, and the whole store is still walked.
namespace {
std::atomic<int> flushWrites{0};
bool FailSecondWrite(platform::FileCall call, const char*) {
  return call == platform::FileCall::Write && flushWrites.fetch_add(1) == 1;
}
bool NoThreads(platform::FileCall call, const char*) { return call == platform::FileCall::Thread; }
}  // namespace

TEST_F(WordStoreTest, FlushOfManyBlocksIsTheSameWithAndWithoutItsHelper) {
  std::mt19937 random(9);
  for (int i = 0; i < 120000; ++i) {
    std::string word = std::to_string(i);
    for (char& c : word) c = static_cast<char>('a' + (c - '0') + random() % 16);
    word = static_cast<char>('a' + random() % 26) + word + std::string(random() % 24, 'q');
    ASSERT_TRUE(Enter(word));
  }
  const std::string withHelper = Flush();
  const std::uint64_t flushed = totals_.FlushedBytes;
  ASSERT_GT(withHelper.size(), 2u * collect::FlushBlockBytes);
  for (const auto& hook : {NoThreads, FailSecondWrite}) {
    SCOPED_TRACE(hook == NoThreads ? "no helper thread" : "the second write fails");
    // The same words again, entered into a fresh store.
    collect::InitialiseWordStore(store_);
    collect::ReleaseWordLookup(lookup_);
    collect::CreateWordLookup(lookup_);
    totals_ = {};
    std::istringstream lines(withHelper);
    for (std::string line; std::getline(lines, line);) ASSERT_TRUE(Enter(line.substr(0, line.size() - 1)));
    flushWrites = 0;
    platform::SetFaultHook(hook);
    std::FILE* out = std::tmpfile();
    const bool written = collect::FlushUnsortedWords(store_, totals_, out);
    platform::SetFaultHook(nullptr);
    std::fflush(out);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    EXPECT_EQ(totals_.FlushedBytes, flushed);
    if (hook == NoThreads) {
      EXPECT_TRUE(written);
      EXPECT_TRUE(text == withHelper);
    } else {
      EXPECT_FALSE(written);
      EXPECT_LT(text.size(), withHelper.size());
    }
    // Every entry's link is cut, to the last portion's last entry.
    for (std::uint32_t letter = 0; letter < 26; ++letter) {
      for (std::uint32_t n = 1; n <= 31; ++n) {
        for (std::uint32_t entry = store_.PortionStart[letter][n] + EntryAreaStart; entry < store_.NextFree[letter][n];
             entry += collect::LinkBytes + n) {
          ASSERT_EQ(Link(entry), 0u) << "letter " << letter << ", length " << n;
        }
      }
    }
  }
}
