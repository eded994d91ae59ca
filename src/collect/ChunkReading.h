// The reading of the list and of the files it names into slots, one event at a time and
// in list order: the next chunk of the current file, a file that cannot be opened or
// read, or the end of the list.
//
// Files are opened and measured ahead of the list position, on any reading thread that
// has nothing else to do (OpenAhead): a corpus of many small files costs a few system
// calls per file, and those of different files overlap. The events still come in list
// order, so the first file that cannot be opened is the first in the list.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "collect/ScanSlots.h"
#include "collect/TextSource.h"

namespace collect {

inline constexpr std::size_t ListChunkBytes = std::size_t{1} << 16;
inline constexpr std::size_t OpenAheadFiles = 64;

// A listed path, opened ahead or about to be.
struct AheadFile {
  std::string Path;
  bool Claimed = false;  // a thread is opening it, or has
  bool Opened = false;   // Result and Source are set
  SourceOpened Result = SourceOpened::CannotOpen;
  TextSource Source;
};

struct ListReader {
  std::FILE* ListFile = nullptr;
  std::uint64_t ListFileSize = 0;

  // Under Lock: the list's bytes and the files ahead, from Head (the next to be read) to
  // Tail (the next path to be parsed). An entry's Path is written by the thread that
  // parses it, its Source by the one that claimed it, both before Opened is set.
  std::mutex Lock;
  std::condition_variable OpenedOne;
  std::uint64_t ListDone = 0;
  std::size_t ListAt = 0;
  std::size_t ListFilled = 0;
  bool ListEnded = false;   // no more paths
  bool ListFailed = false;  // ... because the list gave fewer bytes than measured
  std::size_t Head = 0;
  std::size_t Tail = 0;
  AheadFile Ahead[OpenAheadFiles];
  unsigned char List[ListChunkBytes];

  // The file being read: owned by the thread that fills the next slot (the ring's read
  // lock passes it on). Source.Fd is -1 between files.
  std::string Path;
  TextSource Source;
  bool Streamed = false;  // its text is read until it ends, not up to a measured size
  std::uint64_t ChunkStart = 0;
  unsigned char Carry[CarryLimit] = {};
  std::size_t CarryLength = 0;
};

// Opens and measures the next listed file that nobody has claimed yet, if the window
// ahead has room; false when there was nothing to do.
bool OpenAhead(ListReader& reader);

// A file opened by ReadNextEvent whose bytes, all in one chunk, the caller reads into the
// slot outside the read lock (ReadDeferred).
struct DeferredRead {
  TextSource Source;
};

// Fills the slot with the next event. When `deferred` is given and the file just opened
// is a plain one that fits in one chunk, its bytes are left for the caller: *deferred
// receives the open source, which ReadDeferred reads into the slot and closes.
void ReadNextEvent(ListReader& reader, Slot& slot, DeferredRead* deferred = nullptr);

// Reads a deferred file into its slot; false (and the slot a CannotRead) when it gave
// fewer bytes than measured. Closes the source.
bool ReadDeferred(DeferredRead& deferred, Slot& slot);

// Closes the current file and every file opened ahead; no other thread may use the
// reader any more.
void CloseListReader(ListReader& reader);

}  // namespace collect
