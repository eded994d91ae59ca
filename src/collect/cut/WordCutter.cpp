#include "collect/cut/WordCutter.h"

#include <cstring>

#include "collect/cut/ByteClasses.h"
#include "collect/word/WordKey.h"

namespace collect {

namespace {

inline void AddRun(const CutText& text, const unsigned char* start, std::size_t length, WordRecord* records,
                   CutResult& result) {
  if (length > LongestWord) return;
  WordKey key;
  MakeWordKeyFromText(start, static_cast<std::uint32_t>(length), key);
  records[result.RecordCount++] = {static_cast<std::uint32_t>(start - text.Base), static_cast<std::uint8_t>(length),
                                   static_cast<std::uint8_t>(key.Letters[0] - 'a'), key.Hash};
}

// The reference: the class table, one byte at a time, with a bound check.
CutResult CutPlain(const CutText& text, WordRecord* records) {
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
    if (run != 0) AddRun(text, start, run, records, result);
    run = 0;
  }
  if (run != 0 && text.FileEnds) AddRun(text, start, run, records, result);
  return result;
}

// PERF NOTES: 64 bytes are classified at once into a letter bit mask and an LF count.
// The bits where the mask changes (mask ^ (mask << 1 | letter before the block)) are the
// starts and ends of the runs of letters, in turn; they are taken one by one with a
// count of trailing zeros, so the work per byte is a few vector instructions and the
// work per word does not depend on its length. In profiles of one thread over English
// text (text) finding the runs this way took a fraction of the time of a table loop
// (bench/RESULTS.md, "Figures behind the scan's tuning").
CutResult CutBlocks(const CutText& text, WordRecord* records) {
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
        AddRun(text, wordStart, static_cast<std::size_t>(at - wordStart), records, result);
        if (at == end) return result;
      }
    }
  }
  return result;
}

}  // namespace

CutResult CutWords(CutKernel kernel, const CutText& text, WordRecord* records) {
  std::memset(text.End, 0, PadBytes);  // no letters, no LF
  return kernel == CutKernel::Plain ? CutPlain(text, records) : CutBlocks(text, records);
}

std::size_t CarryLength(const unsigned char* begin, const unsigned char* end) {
  std::size_t run = 0;
  while (run < CarryLimit && end - run > begin && LowerLetter[*(end - run - 1)] != 0) ++run;
  return run;
}

}  // namespace collect
