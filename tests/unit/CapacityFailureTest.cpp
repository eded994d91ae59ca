// A capacity failure found by the entering groups, done by hand on chunk buffers cut and
// listed as a reading thread lists them (a word it listed in an earlier chunk is left
// out, so a repeat that meets a full portion is never entered): the group of the full
// portion must find the failure against the use at the chunk's start while the other
// group has run chunks ahead, and the take-back must leave the store as one pass leaves
// it, whatever every later chunk added.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collect/scan/CapacityFailure.h"
#include "collect/scan/ChunkRing.h"
#include "collect/scan/ChunkWords.h"
#include "collect/scan/WordEntering.h"
#include "collect/store/WordInsertion.h"
#include "collect/word/WordKey.h"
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
    // Two groups: the letter a, whose portion of 31 letters fills, and every other letter.
    collect::CreateGroups(crew_, store_, 2);
    for (std::uint32_t letter = 0; letter < collect::LetterCount; ++letter) crew_.Groups.OfLetter[letter] = letter == 0 ? 0 : 1;
  }
  void TearDown() override {
    collect::ReleaseGroups(crew_);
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
    chunk.PackedCount = 0;
    collect::CutChunkWords(collect::CutKernel::Blocks, &table_, chunk);
    collect::GroupRecords(crew_.Groups, chunk);
    std::memset(chunk.Added, 0, chunk.FirstCount);
    return chunk;
  }

  // Enters group g's listed words of the chunk, as the group does; the first of its
  // records where one pass finds no room, or RecordCount.
  std::size_t Enter(std::size_t g, ChunkBuffer& chunk) {
    collect::EnterGroupChunk(crew_, g, chunk);
    return chunk.GroupFailure[g];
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
    ASSERT_EQ(Enter(0, filler), filler.RecordCount);
    ASSERT_EQ(Enter(1, filler), filler.RecordCount);
  }

  static collect::WordStore store_;
  collect::ChunkRing ring_;
  collect::DistinctTable table_;
  collect::EnteringCrew crew_;
};
collect::WordStore CapacityFailure::store_;

TEST_F(CapacityFailure, FailureInTheFirstChunkTakesBackEveryLaterChunksWords) {
  // The portion is full; the first chunk repeats a stored word of it, which its reading
  // thread does not list. The other group has entered all three chunks before the group
  // of a enters the first, and every word of theirs after the repeat must go again.
  FillLongWords(Fitting());
  ASSERT_FALSE(collect::HasRoomFor(store_, 0, 31));
  const std::uint32_t full = Use('a', 31);
  ChunkBuffer& first = Cut(1, "bee " + LongWord(5) + " dee");
  ChunkBuffer& second = Cut(2, "eel fig");
  ChunkBuffer& last = Cut(3, "gnu hay");
  ASSERT_EQ(first.FirstCount, 2u);
  for (ChunkBuffer* chunk : {&first, &second, &last}) ASSERT_EQ(Enter(1, *chunk), chunk->RecordCount);

  ASSERT_TRUE(collect::GroupMeetsFullPortion(store_, crew_.Groups, 0, first));
  EXPECT_EQ(Enter(0, first), 1u);
  EXPECT_EQ(collect::FirstFailure(crew_, first), 1u);
  ChunkBuffer* const later[] = {&second, &last};
  collect::TakeBack(store_, first, 1, later, 2);
  // As one pass leaves it: "bee" in, the repeat refused, nothing after it.
  EXPECT_EQ(Use('b', 3), EntryAreaStart + collect::EntryBytes(3));
  for (const char letter : {'d', 'e', 'f', 'g', 'h'}) {
    EXPECT_EQ(Use(letter, 3), EntryAreaStart) << letter;
  }
  EXPECT_EQ(Use('a', 31), full);
}

TEST_F(CapacityFailure, ReplayStartsFromTheUseBeforeTheChunk) {
  // One entry of room is left. The first chunk repeats a stored word (room for it: no
  // failure); the last fills the portion with a new word that found room, after a repeat
  // of its own: no word of them fails. A chunk after them that only repeats a stored word
  // fails at that repeat.
  const std::uint32_t fitting = Fitting();
  FillLongWords(fitting - 1);
  ChunkBuffer& first = Cut(1, "zed " + LongWord(3) + " yak");
  ChunkBuffer& second = Cut(2, "cat");
  ChunkBuffer& last = Cut(3, LongWord(2) + " " + LongWord(fitting));
  for (ChunkBuffer* chunk : {&first, &second, &last}) ASSERT_EQ(Enter(1, *chunk), chunk->RecordCount);
  for (ChunkBuffer* chunk : {&first, &second, &last}) EXPECT_EQ(Enter(0, *chunk), chunk->RecordCount);
  ASSERT_FALSE(collect::HasRoomFor(store_, 0, 31));
  EXPECT_EQ(collect::FirstFailure(crew_, last), last.RecordCount);

  ChunkBuffer& repeat = Cut(0, "owl " + LongWord(1) + " elk");
  ASSERT_EQ(Enter(1, repeat), repeat.RecordCount);
  EXPECT_EQ(Enter(0, repeat), 1u);
  EXPECT_EQ(collect::FirstFailure(crew_, repeat), 1u);
}

}  // namespace
