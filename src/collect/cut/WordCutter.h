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

// Writes the records of the words from Begin to End, in order, into `records` (room for
// MaxRecordsFor(End - Begin) of them) and counts the LF bytes. A run of letters that
// reaches End is a word only when FileEnds. Overwrites the padding.
CutResult CutWords(CutKernel kernel, const CutText& text, WordRecord* records);

// The letters at the end of [begin, end) that the next chunk must see in front of its own
// bytes: the run of letters that reaches end, at most CarryLimit of them.
std::size_t CarryLength(const unsigned char* begin, const unsigned char* end);

}  // namespace collect
