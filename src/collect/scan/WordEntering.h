// The entering of cut chunks into the store, shared among entering groups by first
// letter: the portions of different letters never meet, and within a portion the order
// of the entries is the order in which its words first appear, which only the words of
// its own letter decide. So each group enters its letters' distinct words chunk by chunk
// in list order, with a lookup of its own, on whichever thread is free, while the other
// groups enter the same chunk or later ones. What each word did (added or known), where
// the group's first word with no room is, and how many words it added go into the
// chunk's buffer; the counts of one pass in order are derived from them by the settling
// (ScanSettling.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "collect/scan/ChunkRing.h"
#include "collect/store/WordInsertion.h"

namespace collect {

// Which entering group takes the words of each first letter. Fixed before any thread
// starts; read by every thread.
struct Grouping {
  std::size_t Count = 1;
  std::uint8_t OfLetter[LetterCount] = {};
};

// Lists each group's distinct words of a cut chunk (chunk.Grouped, chunk.GroupStart); done
// by the thread that cut it. With one group nothing is listed.
void GroupRecords(const Grouping& grouping, ChunkBuffer& chunk);

// One entering group. Busy is taken with an exchange and given back with a store; its
// holder owns Lookup, Next and the group's letters in the store. Entered is the number of
// chunks the group has entered (Next, stored with release after each chunk it finishes),
// or NoMoreChunks once the group found a word with no room and enters no more; the
// settling reads it with acquire.
struct alignas(64) EnterGroup {
  WordLookup Lookup;
  std::uint64_t Next = 0;
  std::atomic<bool> Busy{false};
  alignas(64) std::atomic<std::uint64_t> Entered{0};
};

inline constexpr std::uint64_t NoMoreChunks = ~std::uint64_t{0};

struct EnteringCrew {
  WordStore* Store = nullptr;
  Grouping Groups;
  EnterGroup Group[MaxGroups];
};

// Sets up `count` groups (1 to MaxGroups), each with a lookup; one group has the lookup
// sizes of one for every letter, many the smaller ones of ScanTuning.h.
void CreateGroups(EnteringCrew& crew, WordStore& store, std::size_t count);
void ReleaseGroups(EnteringCrew& crew);

// Enters group g's distinct words of the chunk in order, up to the first of its records
// where one pass finds no room (a repeat of a stored word included, CapacityFailure.h),
// and writes chunk.GroupFailure[g] and chunk.GroupAdded[g]. False at such a record. The
// caller holds the group's Busy, and the group has entered every earlier chunk.
bool EnterGroupChunk(EnteringCrew& crew, std::size_t g, ChunkBuffer& chunk);

// The first record of the chunk where one pass finds no room, across every group; its
// RecordCount when none. Every group has entered the chunk.
std::size_t FirstFailure(const EnteringCrew& crew, const ChunkBuffer& chunk);

// The words the chunk's distinct words added, across every group.
std::uint64_t AddedWords(const EnteringCrew& crew, const ChunkBuffer& chunk);

}  // namespace collect
