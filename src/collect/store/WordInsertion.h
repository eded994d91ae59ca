// Entering words into the store, so that each distinct word is kept once.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "collect/ScanTuning.h"
#include "collect/store/WordIndex.h"
#include "collect/word/WordKey.h"
#include "collect/store/WordStore.h"

namespace collect {

// A direct-mapped cache of words already in the store, 32 zero-padded bytes each, in
// front of the index: most words of a text are a few thousand frequent ones, and their
// lines stay in the processor's caches.
// HotWordBits and GroupHotWordBits are in ScanTuning.h.
inline constexpr std::uint32_t HotWordCount = 1u << HotWordBits;

// What finds a stored word: the hot-word cache, then the index, or the chains of the slot
// tables when there is no index. Each thread that enters words has its own, for the
// letters it enters.
struct WordLookup {
  WordIndex Index;
  unsigned char* HotWords = nullptr;
  std::uint32_t HotBits = HotWordBits;  // the cache holds 2^HotBits lines
};

// Starts empty; without memory for them the lookups fall back to the chains. The sizes
// default to those of a lookup for every letter.
void CreateWordLookup(WordLookup& lookup, std::uint32_t hotBits = HotWordBits,
                      std::uint64_t indexCells = IndexStartCells);
void ReleaseWordLookup(WordLookup& lookup);

enum class EnterResult { Known, Added, PortionFull };

// The lookup past the hot-word cache, and the append of a new word.
EnterResult EnterWordPastCache(WordStore& store, WordLookup& lookup, const WordKey& key);

inline bool SameKeyLetters(const unsigned char* a, const unsigned char* b) {
#if defined(__SSE2__)
  const __m128i lo = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  const __m128i hi = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)));
  return _mm_movemask_epi8(_mm_and_si128(lo, hi)) == 0xFFFF;
#else
  return std::memcmp(a, b, 32) == 0;
#endif
}

inline const unsigned char* HotWordLine(const WordLookup& lookup, std::uint64_t hash) {
  return lookup.HotWords + (hash >> (64 - lookup.HotBits)) * 32;
}

// Enters a word of length 1..31. First checks that its portion has room for one more
// entry of this length, so a full portion refuses even a word that it already holds;
// then looks the word up and, when it is new, appends it at NextFree and links it into
// the chain of its slot. The caller counts the words added (DistinctCount) and has the
// store's HighWater raised when it needs it.
inline EnterResult EnterWord(WordStore& store, WordLookup& lookup, const WordKey& key) {
  const std::uint32_t letter = key.Letters[0] - 'a';
  if (!HasRoomFor(store, letter, key.Length)) return EnterResult::PortionFull;
  if (lookup.HotWords != nullptr && SameKeyLetters(HotWordLine(lookup, key.Hash), key.Letters)) return EnterResult::Known;
  return EnterWordPastCache(store, lookup, key);
}

}  // namespace collect
