// The in-order cursor over the listed files' text: one event at a time, in list order:
// the next chunk of the current file, a file that cannot be opened or read, or the end of
// the list. The files come opened (and small compressed ones partly decoded) from the
// files ahead (FilesAhead.h); the cursor keeps the current file, the letters carried from
// one chunk to the next, and the descriptor of a large plain file whose chunks are read
// side by side.
//
// It hands the pipeline a ChunkEvent and reads the chunk's bytes into the buffer it is
// given; with a DeferredRead it leaves the bytes of a plain file of known size for the
// caller to read outside the read lock (ReadDeferred).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "collect/ScanTuning.h"
#include "collect/cut/WordCutter.h"
#include "collect/text/FilesAhead.h"
#include "collect/text/TextSource.h"

namespace collect {

enum class ChunkKind : std::uint8_t {
  Text,          // a chunk of a file
  CannotOpen,    // a listed file that cannot be opened: Path; ends the scan
  CannotRead,    // a file (or the list: ListFile) that gave fewer bytes than promised: Path
  FormNotBuilt,  // a listed file compressed in a form this build cannot decode: Path, Form
  ListEnd,       // every listed file scanned
};

inline bool EndsScan(ChunkKind kind) { return kind != ChunkKind::Text; }

// One event of the scan, as the cursor hands it over; written by the thread that holds
// the cursor (and, for a deferred read, by the thread that reads it), read by the
// settling.
struct ChunkEvent {
  ChunkKind Kind = ChunkKind::ListEnd;
  bool ListFile = false;  // CannotRead: the list itself failed
  bool First = false;     // the chunk starts its file: the size line and the file counts
  bool Last = false;      // the chunk ends its file: the closing progress line
  bool Streamed = false;  // the file's text size was not known at open: its text is counted per chunk
  TextForm Form = TextForm::Plain;  // Text, FormNotBuilt: how the file is stored
  std::string Path;       // CannotOpen, CannotRead, FormNotBuilt, a deferred read: the path as listed
  TextFailure Failure;    // CannotRead of a listed file: why (TextSource.h)
  // The size line's figure: the file's size measured at open.
  std::uint64_t FileSize = 0;
  // Where the chunk's bytes start in the file's text.
  std::uint64_t ChunkStart = 0;
  // The Done figure of a running progress line at text position p of this chunk:
  // p * 64 / DoneSize, or DoneFixed when DoneSize is 0 (a file of unknown text size).
  std::uint64_t DoneSize = 0;
  std::uint32_t DoneFixed = 0;
  std::size_t Length = 0;  // chunk bytes, from the data pointer given
  std::size_t Carry = 0;   // letters carried in front of the chunk
};

// The descriptor of a plain file read by several threads: closed by whoever lets go of
// it last (the cursor, once it has handed out the file's last chunk, or the thread that
// reads a chunk). Holders is the only field written after it is shared.
struct SharedFile {
  int Fd = -1;
  std::atomic<std::size_t> Holders{1};
};

// Every field is owned by the one thread that holds the cursor (the ring's read lock
// passes it on from one reading thread to the next). Source.Fd is -1 between files, and
// for a file whose text was all decoded ahead (closed then) while its chunks are taken.
struct ChunkCursor {
  FilesAhead* Files = nullptr;
  std::string Path;
  TextSource Source;
  SharedFile* Shared = nullptr;  // a plain file whose chunks are read outside the lock
  PredecodedText Predecoded;
  bool Streamed = false;  // its text is read until it ends, not up to a measured size
  std::uint64_t ChunkStart = 0;
  unsigned char Carry[CarryLimit] = {};
  std::size_t CarryLength = 0;
};

// A chunk of a plain file that NextChunkEvent leaves for the caller to read outside the
// read lock (ReadDeferred): a whole file of one chunk, with its open source; or one chunk
// of a longer file, at its offset, with the file's descriptor shared by every chunk whose
// bytes are not read yet. A shared chunk is read with the letters in front of it, so that
// its reader finds the run carried from the previous chunk itself (the run of letters
// that ends at the chunk's start, at most CarryLimit of them, which is what the previous
// chunk's reader would have carried). A file read by its units may lend a chunk's text
// instead, and a chunk decoded ahead is handed over, into the caller's Lease when it gives
// one (TextLease.h), to be copied by ReadDeferred. Owned by the thread that took the event.
struct DeferredRead {
  TextSource Source;             // a file of one chunk; closed once read
  SharedFile* Shared = nullptr;  // or one chunk of a longer file, read at Offset
  std::uint64_t Offset = 0;
  TextLease* Lease = nullptr;    // or the chunk's text lent
  bool Pending() const { return Source.Fd >= 0 || Shared != nullptr || (Lease != nullptr && Leased(*Lease)); }
};

// Sets `event` to the next event and reads a chunk's bytes to `data` (with CarryRoom
// writable bytes in front of it for the carried letters, and room for a whole chunk).
// When `deferred` is given, the bytes of a plain file of known size are left for the
// caller (see DeferredRead), who reads them with ReadDeferred; so the reading threads
// read many small files, or the chunks of a large one, side by side.
void NextChunkEvent(ChunkCursor& cursor, unsigned char* data, ChunkEvent& event, DeferredRead* deferred = nullptr);

// NextChunkEvent for a cursor between files, when the next listed file is already opened
// ahead as plain text of at most `room` bytes (TakeNextPlainFile); false, with nothing
// taken and the event untouched, otherwise.
bool NextPlainFileEvent(ChunkCursor& cursor, std::uint64_t room, unsigned char* data, ChunkEvent& event,
                        DeferredRead* deferred);

// Asks for a deferred chunk's bytes to be read into the page cache ahead of ReadDeferred.
void AdviseDeferred(const DeferredRead& deferred, std::size_t length);

// False when reading the deferred chunk will wait on the disk (its first byte is not in
// the page cache).
bool DeferredCached(const DeferredRead& deferred);

// Reads a deferred chunk to `data`; false (and the event a CannotRead) when the file gave
// fewer bytes than measured. Closes the file once none of its chunks is left. Lent text
// is copied to where it was lent to, and its lease ended.
bool ReadDeferred(DeferredRead& deferred, unsigned char* data, ChunkEvent& event);

// Closes the current file; no other thread may use the cursor any more.
void CloseChunkCursor(ChunkCursor& cursor);

}  // namespace collect
