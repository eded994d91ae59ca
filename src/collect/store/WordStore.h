// The word store: one block holding every distinct word of the run, cut into 26 letter
// blocks of 31 portions (first letter a..z, word length 1..31). Each portion is a table of
// 8192 chain heads, a guard word, then its entries packed one after another:
// a 4-byte link to the next entry of the same chain (0 ends it) and the word's letters.
#pragma once

#include <cstdint>

#include "collect/word/WordKey.h"

namespace collect {

inline constexpr std::uint32_t LetterCount = 26;
inline constexpr std::uint32_t PortionCount = LetterCount * LongestWord;  // 806
inline constexpr std::uint32_t SlotCount = 8192;
inline constexpr std::uint32_t SlotTableBytes = SlotCount * 4;            // 32768
inline constexpr std::uint32_t EntryAreaStart = SlotTableBytes + 4;       // after the guard word
inline constexpr std::uint32_t LinkBytes = 4;

// Relative share of each word length (index 1..31; index 0 unused).
inline constexpr std::uint32_t LengthWeights[LongestWord + 1] = {
    0,                                   // no word has length 0
    2,  2,  4,  5,  9,  18, 34, 40,      // 1..8
    40, 40, 34, 24, 20, 20, 15, 15,      // 9..16
    10, 10, 10, 10, 10, 10, 8,  8,       // 17..24
    8,  7,  6,  5,  4,  3,  3,           // 25..31
};

// The weight of a portion as large as the whole budget: a portion of words of length n
// takes LengthWeights[n] / WeightsPerBudget of it. The weights add up to 14 of these, so
// a letter block is 14 budgets and the store 26 x 14 = 364 budgets.
inline constexpr std::uint32_t WeightsPerBudget = 31;
inline constexpr std::uint32_t BudgetsPerLetterBlock = 14;
static_assert([] {
  std::uint32_t sum = 0;
  for (const std::uint32_t weight : LengthWeights) sum += weight;
  return sum == BudgetsPerLetterBlock * WeightsPerBudget;
}(), "the length weights make whole budgets");

// The budget's split, both ways, the only place it is written. From a budget to the
// bytes of one portion of words of `length` letters, rounded down; and back, from the
// size of such a portion (in any unit: the run log uses KB) to the budget in that unit
// whose portion it would be, rounded down.
inline constexpr std::uint64_t PortionSizeFor(std::uint64_t bufferBytes, std::uint32_t length) {
  return LengthWeights[length] * bufferBytes / WeightsPerBudget;
}
inline constexpr std::uint64_t BudgetForPortion(std::uint64_t portionSize, std::uint32_t length) {
  return portionSize * WeightsPerBudget / LengthWeights[length];
}

struct StoreLayout {
  std::uint32_t PortionSize[LongestWord + 1];    // index 1..31
  std::uint32_t PortionOffset[LongestWord + 1];  // start of each length inside a letter block
  std::uint32_t LetterBlockSize;
  std::uint32_t WordStoreSize;                   // 26 letter blocks and one spare byte
  std::uint32_t AllocatedMB;
};

// Sizes from the budget in bytes, each length rounded down by itself (PortionSizeFor).
// Valid for budgets up to shared::MaximumBufferSize KB, whose store fits in 32 bits.
StoreLayout ComputeLayout(std::uint32_t bufferBytes);

// The store size that a budget would need, computed without wrapping.
std::uint64_t WordStoreSizeNeeded(std::uint64_t bufferBytes);

// Positions in the block are 32-bit byte offsets from its start. A link is the offset of
// the entry it names; no entry lies below EntryAreaStart, so 0 never names one.
// NextFree is written by the store's own functions only (the append of a new word, the
// take-back of a capacity failure, the start values); everything else reads it. While
// the scan runs, a letter's portions, their rows here and their bytes of the block belong
// to the entering group of that letter (WordEntering.h) and are read by nobody else.
struct WordStore {
  unsigned char* Block = nullptr;
  StoreLayout Layout{};
  std::uint32_t PortionStart[LetterCount][LongestWord + 1]{};  // offsets, for locating
  // First free byte of each portion. Each letter's row is two cache lines of its own, so
  // that entering groups of different letters, each writing its own rows, never share one.
  alignas(64) std::uint32_t NextFree[LetterCount][LongestWord + 1]{};
  std::uint32_t HighWater[LongestWord + 1]{};                  // fullest use of any letter's portion
};

// The bytes one entry of a word of `length` letters takes: its link and its letters.
inline constexpr std::uint32_t EntryBytes(std::uint32_t length) { return LinkBytes + length; }

// The room rule, the only place it is written: a portion of words of `length` letters
// whose use is `used` bytes is full once one more entry would reach its size, not only
// pass it (so the last byte of a portion never holds a letter).
inline bool PortionHasRoom(const StoreLayout& layout, std::uint32_t used, std::uint32_t length) {
  const bool full = used + EntryBytes(length) >= layout.PortionSize[length];
  return !full;
}

// The bytes a portion uses: its chain heads, guard word and entries.
inline std::uint32_t PortionUse(const WordStore& store, std::uint32_t letter, std::uint32_t length) {
  return store.NextFree[letter][length] - store.PortionStart[letter][length];
}

// Whether the portion of the letter (0 for a) and length takes one more entry now.
inline bool HasRoomFor(const WordStore& store, std::uint32_t letter, std::uint32_t length) {
  return PortionHasRoom(store.Layout, PortionUse(store, letter, length), length);
}

// Takes the last entry of the portion back out of its use: for a word that one pass in
// order would never have entered (the words behind a capacity failure). Its bytes and
// its chain link stay, past NextFree, where nothing reads them.
inline void TakeBackEntry(WordStore& store, std::uint32_t letter, std::uint32_t length) {
  store.NextFree[letter][length] -= EntryBytes(length);
}

// Bytes allocated behind the block so that 8-byte reads of the last entry stay inside.
inline constexpr std::uint32_t BlockSpareBytes = 32;

// One allocation of Layout.WordStoreSize bytes; false when it is refused. The block's
// contents are undefined until InitialiseWordStore.
bool AllocateWordStore(WordStore& store, const StoreLayout& layout);

// Zeroes every slot table and guard word (nothing else of the block), and sets NextFree
// and HighWater to their start values.
void InitialiseWordStore(WordStore& store);

// Sets HighWater[n] to the use of the fullest portion of length n. Use only grows, so
// this is the largest use any of them has reached.
void RaiseHighWater(WordStore& store);

// Returns the block; the sizes and HighWater stay for the run log.
void ReleaseWordStore(WordStore& store);

}  // namespace collect
