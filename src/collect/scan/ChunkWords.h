// The distinct words of a cut chunk, with the record where each first appears. A chunk
// of text repeats most of its words; listing each once on the reading thread that cut it
// leaves the entering groups, each of which runs in order, a fraction of the lookups.
//
// A reading thread also keeps the words it listed in its earlier chunks (up to
// EarlierWordCount of them). Each entering group enters the chunks in list order, a word
// always by the group of its letter, and each thread takes its chunks in list order, so
// every such word is in the store before its group enters a later chunk of the same
// thread, or the scan ended before that chunk: it is no first appearance there, and is
// not listed again. The common words of a text are soon all
// known to every reading thread, and only the rarer ones reach the entering groups.
// PERF NOTES: with the earlier words a fraction of the words reach the entering on
// 1 GB of English text (text), the gcc sources in one file (src) and as files
// (src-files) (EarlierWordCount, ScanTuning.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/ScanTuning.h"
#include "collect/scan/ChunkRing.h"

namespace collect {

// The table's sizes are in ScanTuning.h. The distinct words of one chunk leave it at most
// half full.
static_assert(DistinctTableCells >= 2 * ChunkRecords);

// The earlier words are kept compact, since every reading thread has its own: an index
// entry holds the word's number + 1 in its low bits (0 is empty) and 17 more bits of its
// hash above them; a word's place holds where its folded letters start in the letter
// store and its length (place >> 5, place & 31). Until the index, the places and the
// letters are all full, about 450 KiB of them are in use.
inline constexpr unsigned EarlierNumberBits = 15;
static_assert(EarlierWordCount < (std::size_t{1} << EarlierNumberBits));
static_assert(EarlierLetterBytes << 5 <= (std::uint64_t{1} << 32));

// Owned by one reading thread.
struct DistinctTable {
  std::uint32_t* Cells = nullptr;  // DistinctTableCells; 0 is empty, else a record index + 1
  std::uint32_t* EarlierIndex = nullptr;   // EarlierTableCells
  std::uint32_t* EarlierPlaces = nullptr;  // EarlierWordCount
  unsigned char* EarlierLetters = nullptr; // EarlierLetterBytes, and 32 readable bytes behind
  std::size_t EarlierCount = 0;
  std::size_t EarlierLettersUsed = 0;
  unsigned char* Memory = nullptr;
};

// Bytes one table takes.
inline constexpr std::size_t DistinctTableBytes = DistinctTableCells * sizeof(std::uint32_t) +
                                                  EarlierTableCells * sizeof(std::uint32_t) +
                                                  EarlierWordCount * sizeof(std::uint32_t) + EarlierLetterBytes + 32;

// False when the memory is refused; the table then holds nothing.
bool CreateDistinctTable(DistinctTable& table);
void ReleaseDistinctTable(DistinctTable& table);

// Fills chunk.Firsts, chunk.FirstCount and chunk.LengthsOfLetter from the chunk's records.
// Without a table every record is listed.
void ListFirsts(DistinctTable* table, ChunkBuffer& chunk);

}  // namespace collect
