// The distinct words of a cut chunk, with the record where each first appears. A chunk
// of text repeats most of its words; listing each once on the reading thread that cut it
// leaves the entering groups, each of which runs in order, a fraction of the lookups.
//
// The listing is done by the cutter, from the folded letters and hash it makes for each
// record anyway (WordCutter.h, CutListing), against the reading thread's table of the
// words it listed lately, kept from chunk to chunk. A word found there was listed before
// by this thread, earlier in the chunk or in an earlier chunk. Each entering group enters
// the chunks in list order, a word always by the group of its letter, and each thread
// takes its chunks in list order, so such a word is in the store before its group enters
// the later chunk, or the scan ended before that chunk: it is no first appearance there,
// and is not listed again. A word pushed out of the table is listed again (entering it
// finds it known). The common words of a text are soon all known to every reading
// thread, and only the rarer ones reach the entering groups.
// PERF NOTES: one lookup per record, in a table that stays in the second-level cache,
// with letters the cutter has in registers; the listing had been a pass of its own with a
// second fold of the letters and a second table (bench/RESULTS.md, "One lookup per word").
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/ScanTuning.h"
#include "collect/cut/WordCutter.h"
#include "collect/scan/ChunkRing.h"

namespace collect {

static_assert((RecentWordSets & (RecentWordSets - 1)) == 0, "a power of two");

// Owned by one reading thread.
struct DistinctTable {
  unsigned char* Recent = nullptr;  // Sets sets of two 32-byte lines; all zero bytes is empty
  std::size_t Sets = 0;
  unsigned char* Memory = nullptr;
};

// Bytes one table of `sets` sets takes.
inline constexpr std::size_t DistinctTableBytes(std::size_t sets) { return sets * 64 + 64; }

// False when the memory is refused; the table then holds nothing. `sets` is a power of
// two; the tests take small tables, where words are often pushed out.
bool CreateDistinctTable(DistinctTable& table, std::size_t sets = RecentWordSets);
void ReleaseDistinctTable(DistinctTable& table);

// Cuts a chunk that was read, and each file packed behind it up to the first that could
// not be read (a file's records follow those of the one before it), and fills
// chunk.Firsts, chunk.FirstCount and chunk.LengthsOfLetter. Without a table (or one that
// holds nothing) every record is listed.
void CutChunkWords(CutKernel kernel, DistinctTable* table, ChunkBuffer& chunk);

}  // namespace collect
