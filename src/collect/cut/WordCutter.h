// The word cutter: one chunk of a text file, already in memory, cut into word records.
// It knows nothing of files, threads or the store, so it can be run on any buffer.
//
// A chunk lies in a buffer with room in front of it and padding behind it:
//
//   [ carry room ][ chunk bytes ............ ][ padding ]
//         ^ begin: the letters carried from the previous chunk's end, then the chunk
//
// A run of letters that reaches a chunk's end goes on in the next chunk: CarryLength
// says how many of its last letters the caller moves in front of that chunk (as many as
// can still make a word, and one more, so that a run that is already too long stays too
// long). At the end of a file the run reaching the end is a word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/word/WordKey.h"

namespace collect {

// Room in front of a chunk for carried letters, and padding behind it: no kernel needs a
// bound check in its inner loop, and a word's 32-byte load stays in the buffer.
inline constexpr std::size_t CarryRoom = 64;
inline constexpr std::size_t PadBytes = 128;
inline constexpr std::size_t CarryLimit = LongestWord + 1;

struct WordRecord {
  std::uint32_t Offset;  // of the word's first letter, from the buffer's base
  std::uint8_t Length;   // 1..31; the separator that ends the word follows it
  std::uint8_t Letter;   // the first letter's index, 0 for a
  std::uint64_t Hash;    // IndexHash of the folded letters
};

// The most records a chunk of `chunkBytes` bytes can give (with its carried letters).
inline constexpr std::size_t MaxRecordsFor(std::size_t chunkBytes) { return (CarryLimit + chunkBytes) / 2 + 2; }

// Plain: one byte at a time through the class table, the reference the block kernel must
// equal. Blocks: 64 bytes classified at once.
enum class CutKernel : std::uint8_t { Plain, Blocks };

struct CutText {
  const unsigned char* Base;  // record offsets count from here
  const unsigned char* Begin; // the carried letters, then the chunk
  unsigned char* End;         // the chunk's end; PadBytes writable bytes follow
  bool FileEnds;              // the chunk is its file's last
};

struct CutResult {
  std::size_t RecordCount = 0;
  std::uint64_t LineFeeds = 0;  // LF bytes from Begin to End
};

// The distinct words listed while cutting, from the key the cutter makes for each record
// anyway. Recent holds the folded letters (32 zero-padded bytes, so equal lines are equal
// words) of the words the caller listed lately, in sets of two lines; a record whose word
// is in its set is a repeat and is not listed, any other is listed and takes the set's
// first line. A word pushed out of its set is listed again at its next record, so a word
// may be listed more than once, even in one chunk. The caller keeps the table from chunk
// to chunk (ChunkWords.h says why a repeat of an earlier chunk may be left out).
struct CutListing {
  unsigned char* Recent = nullptr;  // RecentMask + 1 sets of 64 bytes, 64-byte aligned
  std::uint64_t RecentMask = 0;
  std::uint32_t* Firsts = nullptr;  // out: the listed records, as indexes from RecordBase
  std::size_t FirstCount = 0;       // in and out
  std::uint32_t RecordBase = 0;     // the index of records[0]
  std::uint32_t* LengthsOfLetter = nullptr;  // out: bit n of entry l or-ed in for each word of letter l, length n
};

// Writes the records of the words from Begin to End, in order, into `records` (room for
// MaxRecordsFor(End - Begin) of them) and counts the LF bytes. A run of letters that
// reaches End is a word only when FileEnds. Overwrites the padding. With a listing, also
// lists the records' distinct words there.
CutResult CutWords(CutKernel kernel, const CutText& text, WordRecord* records, CutListing* listing = nullptr);

// The letters at the end of [begin, end) that the next chunk must see in front of its own
// bytes: the run of letters that reaches end, at most CarryLimit of them.
std::size_t CarryLength(const unsigned char* begin, const unsigned char* end);

}  // namespace collect
