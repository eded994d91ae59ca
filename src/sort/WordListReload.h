// Phase two's reading: the word-list file read back whole into one block, its lines made
// zero-terminated strings in place, and an index of references to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/FileAccess.h"
#include "sort/SortTuning.h"
#include "sort/StringSort.h"

namespace sort {

struct WordList {
  unsigned char* ListImage = nullptr;  // the file's bytes, terminators written in place
  std::uint32_t ImageSize = 0;
  SortEntry* LineIndex = nullptr;      // one entry per line, in file order after the reload
  std::uint32_t LineCount = 0;
};

enum class ReloadOutcome {
  Loaded,
  CannotOpen,     // the file could not be opened or measured
  ImageRefused,   // no block for the file's bytes (this includes a file too large for 32 bits)
  CannotRead,     // fewer bytes arrived than the file's size
  IndexRefused,   // no block for the line index
  OtherFile,      // another file stands at the path: not the list phase one wrote
};

// The number of lines: every LF ends one, and bytes after the last LF make one more.
std::uint32_t CountLines(const unsigned char* image, std::uint32_t size);

// Stores a reference to the first byte of every line, in order, and makes each line a
// zero-terminated string in place: the byte before its LF (the CR of a word-list line)
// becomes 0, an empty line's LF itself becomes 0, and a last line without LF loses its
// last byte. Nothing outside the block is touched. Returns the number of lines.
std::uint32_t IndexLines(unsigned char* image, std::uint32_t size, SortEntry* index);

// The block cut into pieces of whole lines, each but the last ending just after a line
// feed, so that the pieces are counted and indexed side by side and together give what
// CountLines and IndexLines give for the whole block.
struct LinePieces {
  std::uint32_t Start[MaxLinePieces + 1] = {};  // piece k is Start[k] to Start[k + 1]
  std::uint32_t Lines[MaxLinePieces] = {};      // its lines, once counted
  std::size_t Count = 0;
};

// Cuts the block into at most `wanted` pieces (1 to MaxLinePieces, SortTuning.h) of about equal size.
void CutIntoLinePieces(const unsigned char* image, std::uint32_t size, std::size_t wanted, LinePieces& pieces);

// CountLines and IndexLines over the pieces, on up to `threads` threads (fewer when
// fewer can be had): the count fills Lines; the index needs the counts.
std::uint32_t CountPieceLines(const unsigned char* image, LinePieces& pieces, unsigned threads);
std::uint32_t IndexPieceLines(unsigned char* image, const LinePieces& pieces, SortEntry* index, unsigned threads);

// Reads back the file phase one wrote, `written`, from the place it wrote it at (never
// through a symbolic link that took its place), and prints the two allocation lines as
// the blocks are obtained.
ReloadOutcome LoadWordList(const platform::FileAt& place, const platform::FileIdentity& written, WordList& list, std::FILE* console);

// Returns both blocks, once the run is over with them.
void ReleaseWordList(WordList& list);

}  // namespace sort
