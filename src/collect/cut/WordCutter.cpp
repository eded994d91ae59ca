#include "collect/cut/WordCutter.h"

#include <cstring>

#include "collect/cut/ByteClasses.h"
#include "collect/word/WordKey.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace collect {

namespace {

// True when the word's letters are in its set of recent words; otherwise they take the
// set's first line, and the line there moves to the second. A word found in the second
// line trades places with the first, so a word that keeps coming back stays.
inline bool RecallOrKeep(CutListing& listing, const WordKey& key) {
  unsigned char* const set = listing.Recent + ((key.Hash >> 20) & listing.RecentMask) * 64;
#if defined(__SSE2__)
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(key.Letters));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(key.Letters + 16));
  auto* const line = reinterpret_cast<__m128i*>(set);
  const __m128i first0 = _mm_load_si128(line);
  const __m128i first1 = _mm_load_si128(line + 1);
  if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first0, lo), _mm_cmpeq_epi8(first1, hi))) == 0xFFFF) return true;
  const __m128i second0 = _mm_load_si128(line + 2);
  const __m128i second1 = _mm_load_si128(line + 3);
  const bool found = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(second0, lo), _mm_cmpeq_epi8(second1, hi))) == 0xFFFF;
  _mm_store_si128(line, lo);
  _mm_store_si128(line + 1, hi);
  _mm_store_si128(line + 2, first0);
  _mm_store_si128(line + 3, first1);
  return found;
#else
  if (std::memcmp(set, key.Letters, 32) == 0) return true;
  const bool found = std::memcmp(set + 32, key.Letters, 32) == 0;
  std::memcpy(set + 32, set, 32);
  std::memcpy(set, key.Letters, 32);
  return found;
#endif
}

template <bool Listing>
inline void AddRun(const CutText& text, const unsigned char* start, std::size_t length, WordRecord* records,
                   CutResult& result, CutListing* listing) {
  if (length > LongestWord) return;
  WordKey key;
  MakeWordKeyFromText(start, static_cast<std::uint32_t>(length), key);
  const std::size_t n = result.RecordCount++;
  const auto letter = static_cast<std::uint8_t>(key.Letters[0] - 'a');
  records[n] = {static_cast<std::uint32_t>(start - text.Base), static_cast<std::uint8_t>(length), letter, key.Hash};
  if constexpr (Listing) {
    listing->LengthsOfLetter[letter] |= std::uint32_t{1} << length;
    if (!RecallOrKeep(*listing, key)) listing->Firsts[listing->FirstCount++] = listing->RecordBase + static_cast<std::uint32_t>(n);
  }
}

// The reference: the class table, one byte at a time, with a bound check.
template <bool Listing>
CutResult CutPlain(const CutText& text, WordRecord* records, CutListing* listing) {
  CutResult result;
  const unsigned char* start = text.Begin;
  std::size_t run = 0;
  for (const unsigned char* p = text.Begin; p != text.End; ++p) {
    if (LowerLetter[*p] != 0) {
      if (run == 0) start = p;
      ++run;
      continue;
    }
    result.LineFeeds += *p == '\n';
    if (run != 0) AddRun<Listing>(text, start, run, records, result, listing);
    run = 0;
  }
  if (run != 0 && text.FileEnds) AddRun<Listing>(text, start, run, records, result, listing);
  return result;
}

// PERF NOTES: 64 bytes are classified at once into a letter bit mask and an LF count.
// The bits where the mask changes (mask ^ (mask << 1 | letter before the block)) are the
// starts and ends of the runs of letters, in turn; they are taken one by one with a
// count of trailing zeros, so the work per byte is a few vector instructions and the
// work per word does not depend on its length. In profiles of one thread over English
// text (text) finding the runs this way took a fraction of the time of a table loop
// (bench/RESULTS.md, "Figures behind the scan's tuning").
template <bool Listing>
CutResult CutBlocks(const CutText& text, WordRecord* records, CutListing* listing) {
  CutResult result;
  const unsigned char* const begin = text.Begin;
  const unsigned char* const end = text.End;
  const auto length = static_cast<std::size_t>(end - begin);
  std::uint64_t before = 0;  // 1 when the byte before the block is a letter
  const unsigned char* wordStart = begin;
  // The block holding the chunk's end is scanned too; the zeroed padding ends a run that
  // reaches the end there, and later blocks hold padding only.
  for (std::size_t offset = 0; offset <= length; offset += 64) {
    const ByteBlock block = Classify(begin + offset);
    result.LineFeeds += block.LineFeeds;
    std::uint64_t edges = block.Letters ^ ((block.Letters << 1) | before);
    before = block.Letters >> 63;
    while (edges != 0) {
      const unsigned char* const at = begin + offset + static_cast<unsigned>(__builtin_ctzll(edges));
      edges &= edges - 1;
      if (LowerLetter[*at] != 0) {
        wordStart = at;
      } else {
        if (at == end && !text.FileEnds) return result;
        AddRun<Listing>(text, wordStart, static_cast<std::size_t>(at - wordStart), records, result, listing);
        if (at == end) return result;
      }
    }
  }
  return result;
}

}  // namespace

CutResult CutWords(CutKernel kernel, const CutText& text, WordRecord* records, CutListing* listing) {
  std::memset(text.End, 0, PadBytes);  // no letters, no LF
  if (listing != nullptr) {
    return kernel == CutKernel::Plain ? CutPlain<true>(text, records, listing) : CutBlocks<true>(text, records, listing);
  }
  return kernel == CutKernel::Plain ? CutPlain<false>(text, records, nullptr) : CutBlocks<false>(text, records, nullptr);
}

std::size_t CarryLength(const unsigned char* begin, const unsigned char* end) {
  std::size_t run = 0;
  while (run < CarryLimit && end - run > begin && LowerLetter[*(end - run - 1)] != 0) ++run;
  return run;
}

}  // namespace collect
