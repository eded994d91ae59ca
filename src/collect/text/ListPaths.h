// The list of text files parsed into paths, in order: LF ends a line, CR is dropped
// wherever it stands, empty lines are skipped, and a last line without LF is a path too.
// A path is kept exactly as written up to its first NUL byte, that NUL included (such a
// path names no file that can exist; opening it is refused, FilesAhead.h, and the rest of
// its line is passed over unkept). Memory for a path refused ends the list, as a list
// cut short does, with MemoryRefused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace collect {

// The list's bytes are read this many at a time.
inline constexpr std::size_t ListChunkBytes = std::size_t{1} << 16;

// Owned by one thread at a time: the scan parses it under the lock of the files ahead
// (FilesAhead.h), which every field here is under.
struct ListPaths {
  std::FILE* File = nullptr;  // open at the list's start
  std::uint64_t Size = 0;     // bytes of the list to read
  std::uint64_t Done = 0;     // bytes read from it so far
  std::size_t At = 0;         // the next byte of Bytes to parse
  std::size_t Filled = 0;     // bytes of Bytes that were read
  bool Ended = false;         // no more paths
  bool Failed = false;        // ... because the list gave fewer bytes than measured
  bool MemoryRefused = false; // ... or the memory to hold a path was refused (Failed too)
  unsigned char Bytes[ListChunkBytes];
};

// Parses the next path into `path`; false at the end of the list, for good (Failed says
// whether the list was cut short).
bool NextListPath(ListPaths& list, std::string& path);

}  // namespace collect
