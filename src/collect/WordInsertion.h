// Entering words into the store, so that each distinct word is kept once.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "collect/WordKey.h"
#include "collect/WordStore.h"
#include "run/RunTotals.h"

namespace collect {

// The lookup past the hot-word cache, and the append of a new word.
bool EnterWordPastCache(WordStore& store, run::RunTotals& totals, const WordKey& key);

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

// Enters a word of length 1..31. First checks that its portion has room for one more
// entry of this length, so a full portion refuses even a word that it already holds;
// then looks the word up and, when it is new, appends it at NextFree, links it into the
// chain of its slot and raises DistinctCount and HighWater. Returns false when the
// portion is full; nothing changes then.
inline bool EnterWord(WordStore& store, run::RunTotals& totals, const WordKey& key) {
  const std::uint32_t letter = key.Letters[0] - 'a';
  const std::uint32_t used = store.NextFree[letter][key.Length] - store.PortionStart[letter][key.Length];
  if (used + LinkBytes + key.Length >= store.Layout.PortionSize[key.Length]) return false;
  if (store.HotWords != nullptr && SameKeyLetters(store.HotWords + (key.Hash >> (64 - HotWordBits)) * 32, key.Letters)) {
    return true;
  }
  return EnterWordPastCache(store, totals, key);
}

}  // namespace collect
