// A word of the corpus: 1 to LongestWord ASCII letters, folded to lower case, and its key
// as the store and the cutter both know it: the letters in a zero-padded 32-byte buffer,
// the length and a 64-bit hash that the word index and the hot-word cache use. The
// scanner builds keys straight from the text, 32 bytes at a time. (The slot of the word
// in its portion, WordHash, is needed only for a new word and is computed then.) This
// header includes nothing of the program: the cutter and the store both take the word
// from here and know nothing of each other.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace collect {

// The longest run of letters that is a word; a longer run is no word at all.
inline constexpr std::uint32_t LongestWord = 31;

struct alignas(32) WordKey {
  unsigned char Letters[32];  // the word, then zero bytes
  std::uint32_t Length;       // 1..LongestWord
  std::uint64_t Hash;         // for the word index and the hot-word cache
};
static_assert(LongestWord < sizeof(WordKey::Letters), "a key's letters end in a zero byte");

// The 64-bit hash of the zero-padded letters (which also fix the length).
inline std::uint64_t IndexHash(const unsigned char* letters) {
  std::uint64_t w[4];
  std::memcpy(w, letters, 32);
  std::uint64_t h = (w[0] * 0x9E3779B97F4A7C15ull) + (w[1] * 0xC2B2AE3D27D4EB4Full) + (w[2] * 0x165667B19E3779F9ull) +
                    (w[3] * 0xD6E8FEB86659FD93ull);
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 29;
  return h;
}

// From letters that are already lower case (length 1..31); the plain form.
inline WordKey MakeWordKey(const unsigned char* word, std::uint32_t length) {
  WordKey key{};
  std::memcpy(key.Letters, word, length);
  key.Length = length;
  key.Hash = IndexHash(key.Letters);
  return key;
}

// Folds a run of 1..31 ASCII letters of either case in the text into key.Letters and sets
// key.Length; reads 32 bytes from text, so at least 32 bytes must be readable there.
// OR-ing 0x20 folds a letter to lower case; bytes past the word are cleared.
inline void FoldWordLetters(const unsigned char* text, std::uint32_t length, WordKey& key) {
#if defined(__SSE2__)
  alignas(16) static constexpr unsigned char Masks[64] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i fold = _mm_set1_epi8(0x20);
  const unsigned char* mask = Masks + 32 - length;
  const __m128i lo = _mm_and_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), fold),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
  const __m128i hi = _mm_and_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), fold),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + 16)));
  _mm_store_si128(reinterpret_cast<__m128i*>(key.Letters), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(key.Letters + 16), hi);
#else
  for (std::uint32_t i = 0; i < 32; ++i) key.Letters[i] = i < length ? static_cast<unsigned char>(text[i] | 0x20) : 0;
#endif
  key.Length = length;
}

inline void MakeWordKeyFromText(const unsigned char* text, std::uint32_t length, WordKey& key) {
  FoldWordLetters(text, length, key);
  key.Hash = IndexHash(key.Letters);
}

}  // namespace collect
