// The reading of the list and of the files it names into slots, one event at a time and
// in list order: the next chunk of the current file, a file that cannot be opened or
// read, or the end of the list. The reader belongs to one reading thread at a time (the
// ring's read lock passes it on); a slot it fills belongs to the thread that filled it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "collect/ScanSlots.h"
#include "collect/TextSource.h"

namespace collect {

inline constexpr std::size_t ListChunkBytes = std::size_t{1} << 16;

struct ListReader {
  std::FILE* ListFile = nullptr;
  std::uint64_t ListFileSize = 0;
  std::uint64_t ListDone = 0;
  std::size_t ListAt = 0;
  std::size_t ListFilled = 0;
  bool ListFailed = false;
  std::string Path;
  TextSource Source;  // the file being read; File is null between files
  bool Streamed = false;  // its text is read until it ends, not up to a measured size
  std::uint64_t ChunkStart = 0;
  unsigned char Carry[CarryLimit] = {};
  std::size_t CarryLength = 0;
  unsigned char List[ListChunkBytes];
};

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

// Closes the current file, if any.
void CloseListReader(ListReader& reader);

}  // namespace collect
