/*
 * Works out from a chunk's records and its Added flags where a group of letters ran out of room,
 * and undoes what was entered beyond that point. The length masks give a quick test of the
 * portions concerned. The replay then rebuilds the use figures on a local copy, leaving the store
 * untouched, while taking back changes the store itself.
 */
#include "collect/scan/CapacityFailure.h"

#include <cstdint>

namespace collect {

namespace {

// Takes the words that first appear at or after record `from` back out of their
// portions' use, when entering them added them.
void TakeBackFrom(WordStore& store, const ChunkBuffer& chunk, std::size_t from) {
  for (std::size_t f = 0; f < chunk.FirstCount; ++f) {
    // A listed word that added no entry took up no room, so there is nothing to return for it.
    if (chunk.Added[f] == 0 || chunk.Firsts[f] < from) continue;
    const WordRecord& record = chunk.Records[chunk.Firsts[f]];
    TakeBackEntry(store, record.Letter, record.Length);
  }
}

}  // namespace

bool GroupMeetsFullPortion(const WordStore& store, const Grouping& grouping, std::size_t g, const ChunkBuffer& chunk) {
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    if (grouping.OfLetter[letter] != g) continue;
    // Each step clears the lowest set bit: a mask of 10100 in binary gives lengths 2 and 4.
    for (std::uint32_t lengths = chunk.LengthsOfLetter[letter]; lengths != 0; lengths &= lengths - 1) {
      const auto n = static_cast<std::uint32_t>(__builtin_ctz(lengths));
      if (!HasRoomFor(store, letter, n)) return true;
    }
  }
  return false;
}

std::size_t ReplayGroup(const WordStore& store, const Grouping& grouping, std::size_t g, const ChunkBuffer& chunk) {
  // Only the group's own portions are read: the others belong to other groups.
  std::uint32_t used[LetterCount][LongestWord + 1];
  const auto ours = [&](std::uint32_t letter) { return grouping.OfLetter[letter] == g; };
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    if (!ours(letter)) continue;
    for (std::uint32_t n = 1; n <= LongestWord; ++n) used[letter][n] = PortionUse(store, letter, n);
  }
  // Winds the copy back to the chunk's start by subtracting each entry the group added in it.
  for (std::size_t f = 0; f < chunk.FirstCount; ++f) {
    const WordRecord& record = chunk.Records[chunk.Firsts[f]];
    if (ours(record.Letter) && chunk.Added[f] != 0) used[record.Letter][record.Length] -= EntryBytes(record.Length);
  }
  std::size_t f = 0;
  for (std::size_t i = 0; i < chunk.RecordCount; ++i) {
    const WordRecord& record = chunk.Records[i];
    // Relies on Firsts ascending: with Firsts 0 and 3, f moves to 1 after record 0 and waits there
    // until record 3.
    const bool first = f < chunk.FirstCount && chunk.Firsts[f] == i;
    if (ours(record.Letter)) {
      std::uint32_t& portion = used[record.Letter][record.Length];
      // Tested before the word's own entry is counted, and for repeats as well, as EnterWord
      // checks room before looking a word up.
      if (!PortionHasRoom(store.Layout, portion, record.Length)) return i;
      if (first && chunk.Added[f] != 0) portion += EntryBytes(record.Length);
    }
    // Advances for other groups' records too; otherwise f would stick at one of them and later
    // additions would go uncounted.
    f += first;
  }
  return chunk.RecordCount;
}

void TakeBack(WordStore& store, const ChunkBuffer& chunk, std::size_t failure, ChunkBuffer* const* later,
              std::size_t laterCount) {
  // The failing record itself is included, since the comparison keeps just the records before it.
  TakeBackFrom(store, chunk, failure);
  for (std::size_t b = 0; b < laterCount; ++b) {
    if (later[b]->Event.Kind == ChunkKind::Text) TakeBackFrom(store, *later[b], 0);
  }
}

}  // namespace collect
