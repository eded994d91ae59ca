// The settling of a capacity failure in a batch of chunks, done by hand on chunk buffers
// cut and listed as a reading thread lists them (a word it listed in an earlier chunk is
// left out, so a repeat that meets a full portion is never entered): the replay must find
// the failure against the use at the chunk's start, and the take-back must leave the
// store as one pass leaves it, whatever every later chunk of the batch added.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collect/scan/CapacityFailure.h"
#include "collect/scan/ChunkRing.h"
#include "collect/scan/ChunkWords.h"
#include "collect/store/WordInsertion.h"
#include "collect/store/WordKey.h"
#include "collect/store/WordStore.h"

namespace {

using collect::ChunkBuffer;
using collect::EntryAreaStart;

class CapacityFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(collect::AllocateWordStore(store_, collect::ComputeLayout(1023 * 1024))); }
  static void TearDownTestSuite() { collect::ReleaseWordStore(store_); }

  void SetUp() override {
    collect::InitialiseWordStore(store_);
    ASSERT_TRUE(collect::AllocateChunkRing(ring_, 4));
    ASSERT_TRUE(collect::CreateDistinctTable(table_));
    collect::CreateWordLookup(lookup_);
  }
  void TearDown() override {
    collect::ReleaseWordLookup(lookup_);
    collect::ReleaseDistinctTable(table_);
    collect::ReleaseChunkRing(ring_);
  }

  // Buffer `at` holding the text as one file's only chunk, cut and listed with the one
  // reading thread's table.
  ChunkBuffer& Cut(std::size_t at, const std::string& text) {
    ChunkBuffer& chunk = ring_.Buffers[at];
    chunk.Event = {};
    chunk.Event.Kind = collect::ChunkKind::Text;
    chunk.Event.Length = text.size();
    chunk.Event.Last = true;
    unsigned char* const data = collect::ChunkData(chunk);
    std::memcpy(data, text.data(), text.size());
    const collect::CutText cut{chunk.Buffer, data, data + text.size(), true};
    chunk.RecordCount = collect::CutWords(collect::CutKernel::Blocks, cut, chunk.Records).RecordCount;
    collect::ListFirsts(&table_, chunk);
    return chunk;
  }

  // Enters the chunk's listed words in order, as the only entering worker does; the first
  // record that finds no room, or RecordCount.
  std::size_t Enter(ChunkBuffer& chunk) {
    std::memset(chunk.Added, 0, chunk.FirstCount);
    for (std::size_t f = 0; f < chunk.FirstCount; ++f) {
      const collect::WordRecord& record = chunk.Records[chunk.Firsts[f]];
      collect::WordKey key;
      collect::FoldWordLetters(chunk.Buffer + record.Offset, record.Length, key);
      key.Hash = record.Hash;
      const collect::EnterResult result = collect::EnterWord(store_, lookup_, key);
      if (result == collect::EnterResult::PortionFull) return chunk.Firsts[f];
      chunk.Added[f] = result == collect::EnterResult::Added;
    }
    return chunk.RecordCount;
  }

  static std::uint32_t Use(char letter, std::uint32_t length) {
    return collect::PortionUse(store_, static_cast<std::uint32_t>(letter - 'a'), length);
  }

  // How many entries of 31 letters the portion takes.
  static std::uint32_t Fitting() {
    std::uint32_t count = 0;
    while (collect::PortionHasRoom(store_.Layout, EntryAreaStart + count * collect::EntryBytes(31), 31)) ++count;
    return count;
  }

  // Distinct words of 31 letters that start with a; word i spells i in base 26.
  static std::string LongWord(std::uint32_t i) {
    std::string word(31, 'a');
    for (std::size_t at = 30; i != 0; --at, i /= 26) word[at] = static_cast<char>('a' + i % 26);
    return word;
  }

  // Fills the a/31 portion with `count` words in one chunk, entered and settled.
  void FillLongWords(std::uint32_t count) {
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) text += LongWord(i) + ' ';
    ChunkBuffer& filler = Cut(0, text);
    ASSERT_EQ(filler.FirstCount, count);
    ASSERT_EQ(Enter(filler), filler.RecordCount);
  }

  static collect::WordStore store_;
  collect::ChunkRing ring_;
  collect::DistinctTable table_;
  collect::WordLookup lookup_;
};
collect::WordStore CapacityFailure::store_;

TEST_F(CapacityFailure, FailureInTheFirstChunkTakesBackEveryLaterChunksWords) {
  // The portion is full; the batch's first chunk repeats a stored word of it, which its
  // reading thread does not list, so every word of the batch is entered past it.
  FillLongWords(Fitting());
  ASSERT_FALSE(collect::HasRoomFor(store_, 0, 31));
  const std::uint32_t full = Use('a', 31);
  ChunkBuffer& first = Cut(1, "bee " + LongWord(5) + " dee");
  ChunkBuffer& second = Cut(2, "eel fig");
  ChunkBuffer& last = Cut(3, "gnu hay");
  ASSERT_EQ(first.FirstCount, 2u);
  for (ChunkBuffer* chunk : {&first, &second, &last}) ASSERT_EQ(Enter(*chunk), chunk->RecordCount);

  ChunkBuffer* const later[] = {&second, &last};
  ASSERT_TRUE(collect::TouchesFullPortion(store_, first));
  const std::size_t failure = collect::ReplayForFailure(store_, first, later, 2);
  EXPECT_EQ(failure, 1u);
  collect::TakeBack(store_, first, failure, later, 2);
  // As one pass leaves it: "bee" in, the repeat refused, nothing after it.
  EXPECT_EQ(Use('b', 3), EntryAreaStart + collect::EntryBytes(3));
  for (const char letter : {'d', 'e', 'f', 'g', 'h'}) {
    EXPECT_EQ(Use(letter, 3), EntryAreaStart) << letter;
  }
  EXPECT_EQ(Use('a', 31), full);
}

TEST_F(CapacityFailure, ReplayStartsFromTheUseBeforeEveryLaterChunk) {
  // One entry of room is left when the batch starts. The first chunk repeats a stored
  // word (room for it: no failure); only the batch's last chunk fills the portion, with a
  // new word that found room. No word of the batch fails.
  const std::uint32_t fitting = Fitting();
  FillLongWords(fitting - 1);
  ChunkBuffer& first = Cut(1, "zed " + LongWord(3) + " yak");
  ChunkBuffer& second = Cut(2, "cat");
  ChunkBuffer& last = Cut(3, LongWord(fitting));
  for (ChunkBuffer* chunk : {&first, &second, &last}) ASSERT_EQ(Enter(*chunk), chunk->RecordCount);
  ASSERT_FALSE(collect::HasRoomFor(store_, 0, 31));

  ChunkBuffer* const later[] = {&second, &last};
  ASSERT_TRUE(collect::TouchesFullPortion(store_, first));
  EXPECT_EQ(collect::ReplayForFailure(store_, first, later, 2), first.RecordCount);
  EXPECT_EQ(collect::ReplayForFailure(store_, second, later + 1, 1), second.RecordCount);
}

}  // namespace
