// The distinct words of a cut chunk, with the record where each first appears. A chunk
// of text repeats most of its words; listing each once on the reading thread that cut it
// leaves the entering stage, which runs in order, a fraction of the lookups.
//
// A reading thread also keeps the words it listed in its earlier chunks (up to
// EarlierWordCount of them). The chunks are entered in list order and each thread takes
// its chunks in list order, so every such word is in the store before a later chunk of
// the same thread is entered, or the scan ended before that chunk: it is no first
// appearance there, and is not listed again. The common words of a text are soon all
// known to every reading thread, and only the rarer ones reach the entering stage.
// PERF NOTES: words that reached the entering stage, without and with the earlier words
// (13 CPUs, 9 reading threads): 1 GB of English text 15.9 M and 2.3 M, 0.56 s and 0.42 s;
// the gcc sources in one file 7.5 M and 1.7 M; the same as 115,980 files 13.0 M and
// 2.0 M (2026-12-22).
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/scan/ScanSlots.h"

namespace collect {

// Room for the distinct words of one chunk, at most half full: owned by one reading thread.
inline constexpr std::size_t DistinctTableSlots = std::size_t{1} << 17;
static_assert(DistinctTableSlots >= 2 * SlotRecords);
inline constexpr std::size_t EarlierWordCount = std::size_t{1} << 14;
inline constexpr std::size_t EarlierTableSlots = 2 * EarlierWordCount;
inline constexpr std::size_t EarlierLetterBytes = std::size_t{1} << 18;

// The earlier words are kept compact, since every reading thread has its own: an index
// entry holds the word's number + 1 in its low bits (0 is empty) and 17 more bits of its
// hash above them; a word's place holds where its folded letters start in the letter
// store and its length (place >> 5, place & 31). Until the index, the places and the
// letters are all full, about 450 KiB of them are in use.
inline constexpr unsigned EarlierNumberBits = 15;
static_assert(EarlierWordCount < (std::size_t{1} << EarlierNumberBits));
static_assert(EarlierLetterBytes << 5 <= (std::uint64_t{1} << 32));

struct DistinctTable {
  std::uint32_t* Slots = nullptr;  // DistinctTableSlots; 0 is empty, else a record index + 1
  std::uint32_t* EarlierIndex = nullptr;   // EarlierTableSlots
  std::uint32_t* EarlierPlaces = nullptr;  // EarlierWordCount
  unsigned char* EarlierLetters = nullptr; // EarlierLetterBytes, and 32 readable bytes behind
  std::size_t EarlierCount = 0;
  std::size_t EarlierLettersUsed = 0;
  unsigned char* Memory = nullptr;
};

// Bytes one table takes.
inline constexpr std::size_t DistinctTableBytes = DistinctTableSlots * sizeof(std::uint32_t) +
                                                  EarlierTableSlots * sizeof(std::uint32_t) +
                                                  EarlierWordCount * sizeof(std::uint32_t) + EarlierLetterBytes + 32;

// False when the memory is refused; the table then holds nothing.
bool CreateDistinctTable(DistinctTable& table);
void ReleaseDistinctTable(DistinctTable& table);

// Fills slot.Firsts, slot.FirstCount and slot.LengthsOfLetter from the slot's records.
// Without a table every record is listed.
void ListFirsts(DistinctTable* table, Slot& slot);

}  // namespace collect
