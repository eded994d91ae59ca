// The classes of text bytes: A..Z and a..z are letters, every other byte separates words,
// and LF also ends a line. These functions classify 64 bytes at once; the plain forms
// beside them give the same results one byte at a time.
#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace collect {

// The lower-case letter for A..Z and a..z, 0 for every separator.
inline constexpr std::array<unsigned char, 256> LowerLetter = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<unsigned char>(c + 0x20);
  return table;
}();

struct ByteBlock {
  std::uint64_t Letters;    // bit i: byte i is a letter
  std::uint32_t LineFeeds;  // LF bytes among the 64
};

inline ByteBlock ClassifyPlain(const unsigned char* bytes) {
  ByteBlock block{0, 0};
  for (int i = 0; i < 64; ++i) {
    block.Letters |= std::uint64_t{LowerLetter[bytes[i]] != 0} << i;
    block.LineFeeds += bytes[i] == '\n';
  }
  return block;
}

#if defined(__SSE2__)
// A byte is a letter when (byte | 0x20) - 'a' is below 26 as an unsigned byte; SSE2 has
// only signed byte compares, so both sides are shifted by 0x80.
inline ByteBlock Classify(const unsigned char* bytes) {
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const __m128i lineFeed = _mm_set1_epi8('\n');
  std::uint64_t letters = 0;
  __m128i lineFeeds = _mm_setzero_si128();  // per byte lane: 0 to 4 LF bytes
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, fold), shift), limit);
    letters |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(letter))) << (16 * part);
    lineFeeds = _mm_sub_epi8(lineFeeds, _mm_cmpeq_epi8(v, lineFeed));
  }
  const __m128i sums = _mm_sad_epu8(lineFeeds, _mm_setzero_si128());
  return {letters, static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)))};
}
#else
inline ByteBlock Classify(const unsigned char* bytes) { return ClassifyPlain(bytes); }
#endif

}  // namespace collect
