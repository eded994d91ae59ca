#include "collect/scan/WordEntering.h"

#include <algorithm>

#include "collect/ScanTuning.h"
#include "collect/scan/CapacityFailure.h"
#include "collect/word/WordKey.h"

namespace collect {

namespace {

// Enters the chunk's distinct words of group g's letters, in order, up to the first that
// finds no room; *failure is its record then. Counts the words added.
bool EnterRecords(EnteringCrew& crew, std::size_t g, ChunkBuffer& chunk, std::size_t* failure, std::uint32_t* added) {
  WordStore& store = *crew.Store;
  WordLookup& lookup = crew.Group[g].Lookup;
  // With one group the distinct words are taken as they stand, with several through the
  // group's list.
  const bool grouped = crew.Groups.Count > 1;
  const std::size_t first = grouped ? chunk.GroupStart[g] : 0;
  const std::size_t last = grouped ? chunk.GroupStart[g + 1] : chunk.FirstCount;
  const auto firstAt = [&](std::size_t k) { return grouped ? chunk.Grouped[k] : k; };
  const auto recordAt = [&](std::size_t k) -> const WordRecord& { return chunk.Records[chunk.Firsts[firstAt(k)]]; };
  std::uint32_t count = 0;
  for (std::size_t k = first; k < last; ++k) {
    // The lookups of the words ahead are started early, in two steps: far ahead their
    // letters, hot-word line and first index chunk are fetched; nearer, that index chunk
    // names the entry to compare, which is fetched in turn. A corpus of millions of
    // distinct words misses the caches at every step, and this overlaps the misses.
    if (k + PrefetchFar < last) {
      const WordRecord& ahead = recordAt(k + PrefetchFar);
      __builtin_prefetch(chunk.Buffer + ahead.Offset);
      if (lookup.HotWords != nullptr) __builtin_prefetch(HotWordLine(lookup, ahead.Hash));
      if (lookup.Index.Cells != nullptr) __builtin_prefetch(lookup.Index.Cells + (ahead.Hash & lookup.Index.Mask));
    }
    if (k + PrefetchNear < last && lookup.Index.Cells != nullptr) {
      const std::uint64_t entry = lookup.Index.Cells[recordAt(k + PrefetchNear).Hash & lookup.Index.Mask];
      if (entry != 0) __builtin_prefetch(store.Block + static_cast<std::uint32_t>(entry));
    }
    const std::size_t f = firstAt(k);
    const WordRecord& record = chunk.Records[chunk.Firsts[f]];
    WordKey key;
    FoldWordLetters(chunk.Buffer + record.Offset, record.Length, key);
    key.Hash = record.Hash;
    const EnterResult result = EnterWord(store, lookup, key);
    if (result == EnterResult::PortionFull) {
      *failure = chunk.Firsts[f];
      *added = count;
      return false;
    }
    const bool isNew = result == EnterResult::Added;
    chunk.Added[f] = isNew;
    count += isNew;
  }
  *added = count;
  return true;
}

}  // namespace

void GroupRecords(const Grouping& grouping, ChunkBuffer& chunk) {
  if (grouping.Count <= 1) return;
  const auto groupOf = [&](std::size_t f) { return grouping.OfLetter[chunk.Records[chunk.Firsts[f]].Letter]; };
  std::size_t counts[MaxGroups] = {};
  for (std::size_t f = 0; f < chunk.FirstCount; ++f) ++counts[groupOf(f)];
  std::size_t next[MaxGroups];
  chunk.GroupStart[0] = 0;
  for (std::size_t g = 0; g < grouping.Count; ++g) {
    next[g] = chunk.GroupStart[g];
    chunk.GroupStart[g + 1] = chunk.GroupStart[g] + counts[g];
  }
  for (std::size_t f = 0; f < chunk.FirstCount; ++f) chunk.Grouped[next[groupOf(f)]++] = static_cast<std::uint32_t>(f);
}

void CreateGroups(EnteringCrew& crew, WordStore& store, std::size_t count) {
  crew.Store = &store;
  count = std::clamp<std::size_t>(count, 1, MaxGroups);
  crew.Groups.Count = count;
  // Letters dealt out in turn: a, and the letter count places on, to the first group.
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    crew.Groups.OfLetter[letter] = static_cast<std::uint8_t>(letter % count);
  }
  for (std::size_t g = 0; g < count; ++g) {
    EnterGroup& group = crew.Group[g];
    if (count <= FullLookupGroups) CreateWordLookup(group.Lookup);
    else CreateWordLookup(group.Lookup, GroupHotWordBits, GroupIndexStartCells);
    group.Next = 0;
    group.Busy.store(false, std::memory_order_relaxed);
    group.Entered.store(0, std::memory_order_relaxed);
  }
}

void ReleaseGroups(EnteringCrew& crew) {
  for (std::size_t g = 0; g < crew.Groups.Count; ++g) ReleaseWordLookup(crew.Group[g].Lookup);
  crew.Groups.Count = 1;
}

bool EnterGroupChunk(EnteringCrew& crew, std::size_t g, ChunkBuffer& chunk) {
  chunk.GroupFailure[g] = static_cast<std::uint32_t>(chunk.RecordCount);
  chunk.GroupAdded[g] = 0;
  if (chunk.Event.Kind != ChunkKind::Text) return true;
  std::size_t failure = chunk.RecordCount;
  std::uint32_t added = 0;
  const bool met = !EnterRecords(crew, g, chunk, &failure, &added);
  chunk.GroupAdded[g] = added;
  // When every record was entered, entering met every full portion itself, in order.
  // Otherwise a repeat that was not entered may have met one first.
  if (chunk.FirstCount != chunk.RecordCount && (met || GroupMeetsFullPortion(*crew.Store, crew.Groups, g, chunk))) {
    failure = ReplayGroup(*crew.Store, crew.Groups, g, chunk);
  }
  chunk.GroupFailure[g] = static_cast<std::uint32_t>(failure);
  return failure == chunk.RecordCount;
}

std::size_t FirstFailure(const EnteringCrew& crew, const ChunkBuffer& chunk) {
  std::size_t failure = chunk.RecordCount;
  for (std::size_t g = 0; g < crew.Groups.Count; ++g) failure = std::min<std::size_t>(failure, chunk.GroupFailure[g]);
  return failure;
}

std::uint64_t AddedWords(const EnteringCrew& crew, const ChunkBuffer& chunk) {
  std::uint64_t added = 0;
  for (std::size_t g = 0; g < crew.Groups.Count; ++g) added += chunk.GroupAdded[g];
  return added;
}

}  // namespace collect
