// The reading of the list and of the files it names into slots, one event at a time and
// in list order: the next chunk of the current file, a file that cannot be opened or
// read, or the end of the list.
//
// Files are opened and measured ahead of the list position, on any reading thread that
// has nothing else to do (OpenAhead): a corpus of many small files costs a few system
// calls per file, and those of different files overlap. The events still come in list
// order, so the first file that cannot be opened is the first in the list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ScanLock.h"
#include "collect/scan/ScanSlots.h"
#include "collect/text/TextSource.h"

namespace collect {

inline constexpr std::size_t ListChunkBytes = std::size_t{1} << 16;
inline constexpr std::size_t OpenAheadFiles = 64;

// A small compressed file (at most SmallPackedBytes on disk) opened ahead is also decoded
// ahead, by the thread that opened it, up to DecodedAheadChunks chunks of text and while
// all the files ahead hold less than DecodedAheadBudget bytes of it: so many small
// compressed files are decoded side by side, outside the read lock, as small plain files
// are read. The chunks are cut from the text exactly as the reader in order would cut it,
// with the disk bytes taken by the end of each, so what the scan shows does not change; a
// file whose text goes on past them is decoded on from there in order. At most
// DecodersAhead decoders are at work or kept for such a file at once (one per reading
// thread, and a few kept for the rest of a longer text; a decoder's window may take
// megabytes once that much text has passed through it); a file's decoder is released as
// soon as its text is all decoded. PERF NOTES: with 6 decoders in place of 16 the 1,266
// xz files of 100 MB of text took 0.56 s where they take 0.19 s (15 CPUs, 11 reading
// threads; 1.45 s before they were decoded ahead, 2026-12-22). Decoded ahead, against in
// order under the read lock and against the stock decompressor taking the same files one
// after another in one process (medians of 3, the machine shared, 2026-12-22):
//   1,266 files, 100 MB of text: gzip 0.19 s (0.49 s; gzip -dc 0.65 s), zstd 0.21 s
//   (0.53 s; zstd -dc 0.21 s), xz 0.31 s (1.57 s; xz -dc 0.99 s), bzip2 0.34 s (3.30 s;
//   bzip2 -dc 2.24 s);
//   21,521 documentation files, 131 MB of text: gzip 0.38 s (1.34 s; 1.20 s), zstd 0.44 s
//   (2.00 s; 0.74 s), xz 0.70 s (4.26 s; 2.92 s), bzip2 1.15 s (7.47 s; 5.13 s).
// Many small zstd files are held back by what any small file costs: the plain files of
// the documentation take 0.36 s.
inline constexpr std::uint64_t SmallPackedBytes = std::uint64_t{1} << 20;
inline constexpr std::size_t DecodedAheadChunks = 16;
inline constexpr std::size_t DecodedAheadBudget = std::size_t{16} << 20;
inline constexpr unsigned DecodersAhead = 16;

struct DecodedChunk {
  unsigned char* Text = nullptr;  // ScanChunkBytes of room
  std::size_t Length = 0;
  std::uint64_t DiskRead = 0;  // the file's disk bytes taken by the end of this chunk
  bool Last = false;
};

// Owned with the TextSource it belongs to.
struct DecodedAhead {
  DecodedChunk Chunks[DecodedAheadChunks];
  std::size_t Count = 0;  // chunks decoded
  std::size_t Taken = 0;  // chunks delivered
  bool Failed = false;    // the text failed in the chunk after them
  bool HoldsDecoder = false;  // the text goes on: its decoder counts in LiveDecoders
};

// The descriptor of a plain file read by several threads: closed by whoever lets go of
// it last (the reader in order, once it has handed out the file's last chunk, or the
// thread that reads a chunk).
struct SharedFile {
  int Fd = -1;
  std::atomic<std::size_t> Holders{1};
};

// A listed path, opened ahead or about to be.
struct AheadFile {
  std::string Path;
  bool Claimed = false;  // a thread is opening it, or has
  bool Opened = false;   // Result, Source and Decoded are set
  SourceOpened Result = SourceOpened::CannotOpen;
  TextSource Source;
  DecodedAhead Decoded;
};

struct ListReader {
  std::FILE* ListFile = nullptr;
  std::uint64_t ListFileSize = 0;

  // Under Lock: the list's bytes and the files ahead, from Head (the next to be read) to
  // Tail (the next path to be parsed). An entry's Path is written by the thread that
  // parses it, its Source by the one that claimed it, both before Opened is set.
  platform::ScanMutex Lock;
  platform::ScanCondition OpenedOne;
  std::uint64_t ListDone = 0;
  std::size_t ListAt = 0;
  std::size_t ListFilled = 0;
  bool ListEnded = false;   // no more paths
  bool ListFailed = false;  // ... because the list gave fewer bytes than measured
  std::size_t Head = 0;
  std::size_t Tail = 0;
  AheadFile Ahead[OpenAheadFiles];
  // Bytes of room the decoded chunks of the files ahead hold; taken and given back by
  // whichever thread decodes or delivers them.
  std::atomic<std::size_t> DecodedBytes{0};
  std::atomic<unsigned> LiveDecoders{0};
  unsigned char List[ListChunkBytes];

  // The file being read: owned by the thread that fills the next slot (the ring's read
  // lock passes it on). Source.Fd is -1 between files.
  std::string Path;
  TextSource Source;
  SharedFile* Shared = nullptr;  // a plain file whose chunks are read outside the lock
  DecodedAhead Decoded;
  bool Streamed = false;  // its text is read until it ends, not up to a measured size
  std::uint64_t ChunkStart = 0;
  unsigned char Carry[CarryLimit] = {};
  std::size_t CarryLength = 0;
};

// Opens and measures the next listed file that nobody has claimed yet, if the window
// ahead has room; false when there was nothing to do.
bool OpenAhead(ListReader& reader);

// A chunk of a plain file that ReadNextEvent leaves for the caller to read into the slot
// outside the read lock (ReadDeferred): a whole file of one chunk, with its open source;
// or one chunk of a longer file, at its offset, with the file's descriptor shared by
// every chunk whose bytes are not read yet. A shared chunk is read with the letters in
// front of it, so that its reader finds the run carried from the previous chunk itself
// (the run of letters that ends at the chunk's start, at most CarryLimit of them, which
// is what the previous chunk's reader would have carried).
struct DeferredRead {
  TextSource Source;             // a file of one chunk; closed once read
  SharedFile* Shared = nullptr;  // or one chunk of a longer file, read at Offset
  std::uint64_t Offset = 0;
  bool Pending() const { return Source.Fd >= 0 || Shared != nullptr; }
};

// Fills the slot with the next event. When `deferred` is given, the bytes of a plain file
// of known size are left for the caller (see DeferredRead), who reads them with
// ReadDeferred; so the reading threads read many small files, or the chunks of a large
// one, side by side.
void ReadNextEvent(ListReader& reader, Slot& slot, DeferredRead* deferred = nullptr);

// Reads a deferred chunk into its slot; false (and the slot a CannotRead) when the file
// gave fewer bytes than measured. Closes the file once none of its chunks is left.
bool ReadDeferred(DeferredRead& deferred, Slot& slot);

// Closes the current file and every file opened ahead; no other thread may use the
// reader any more.
void CloseListReader(ListReader& reader);

}  // namespace collect
