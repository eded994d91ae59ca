// The chunk buffers the scan's stages hand each other: a buffer holds one event of the
// scan (ChunkCursor.h: a chunk of text, a file that cannot be opened or read, the end of
// the list) with the chunk's bytes, its word records and what entering them did. The
// buffers' memory is owned by the scan and allocated when it starts: a ring of them for
// the threaded layouts, one for the one-thread layout.
//
// Who owns a buffer when (Seq is the chunk's place in list order; the buffer holds chunk
// Seq while its settling has not freed it):
//   - free: nobody; a thread claims it (under the ring's lock, in list order);
//   - claimed: every field belongs to the one thread that claimed it, which takes the
//     event from the cursor and reads its bytes, cuts them and lists the distinct words
//     as it does (CutChunkWords), groups them by entering group (GroupRecords) and clears
//     Added;
//   - cut (CutSeq set to Seq + 1, with release): the records, the lists and the event are
//     read-only for every thread. Entering group g, in list order, writes only Added for
//     the distinct words of its own letters, GroupFailure[g] and GroupAdded[g], and then
//     says so in its Entered count (WordEntering.h); the settling reads them only after
//     every group has counted the chunk;
//   - free again once the settling has taken it (the ring's Taken, under its lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "collect/ScanTuning.h"
#include "collect/cut/WordCutter.h"
#include "collect/scan/ChunkCursor.h"
#include "collect/store/WordStore.h"

namespace collect {

inline constexpr std::size_t ChunkBufferBytes = CarryRoom + ScanChunkBytes + PadBytes;
inline constexpr std::size_t ChunkRecords = MaxRecordsFor(ScanChunkBytes);

// A whole small file packed into a buffer behind its first file, at Start bytes from
// ChunkData; its records run from the previous file's RecordEnd to its own. Its event is
// a chunk that starts and ends its file, or the file's CannotRead, which is then the
// buffer's last (ChunkCursor.h). Owned with the buffer.
struct ChunkPiece {
  ChunkEvent Event;
  DeferredRead Deferred;  // its bytes, until they are read
  std::size_t Start = 0;
  std::size_t RecordEnd = 0;
  std::uint64_t LineFeeds = 0;
};

struct ChunkBuffer {
  ChunkEvent Event;
  std::uint64_t Seq = 0;                // the chunk's place in list order
  std::atomic<std::uint64_t> CutSeq{0};  // Seq + 1 once the chunk is cut
  std::uint64_t LineFeeds = 0;
  std::size_t RecordCount = 0;
  // The files packed behind the event's file (ScanTuning.h: MaxPackedFiles), and when
  // there are some, the records and LF bytes of the event's file alone.
  std::size_t PackedCount = 0;
  std::size_t FirstRecords = 0;
  std::uint64_t FirstLineFeeds = 0;
  ChunkPiece Packed[MaxPackedFiles - 1];
  unsigned char* Buffer = nullptr;  // ChunkBufferBytes; the chunk at Buffer + CarryRoom; record offsets count from here
  WordRecord* Records = nullptr;    // ChunkRecords, every word of the chunk in order
  // The chunk's distinct words: the indexes of the records where each first appears,
  // ascending (ChunkWords.h). Only these are entered; the counts of the other records
  // follow from them. A word may be listed more than once (when the reading thread had
  // no table to find repeats in): entering it again finds it known. A word the reading
  // thread knows to be entered by an earlier chunk may be left out.
  std::uint32_t* Firsts = nullptr;  // ChunkRecords
  std::size_t FirstCount = 0;
  // The portions the chunk's words fall in, those listed in Firsts or not: bit n of
  // entry l set when a word of letter l and length n occurs (when Firsts lists fewer
  // than every record).
  std::uint32_t LengthsOfLetter[LetterCount] = {};
  // With several entering groups: the distinct words of each one's letters, as indexes
  // into Firsts in ascending order, group g's from GroupStart[g] to GroupStart[g + 1].
  std::uint32_t* Grouped = nullptr;
  std::size_t GroupStart[MaxGroups + 1] = {};
  std::uint8_t* Added = nullptr;  // per entry of Firsts: 1 when entering it added a word
  // Per entering group: the first of its records where one pass finds no room
  // (RecordCount when none does), and the words it added.
  std::uint32_t GroupFailure[MaxGroups] = {};
  std::uint32_t GroupAdded[MaxGroups] = {};
};

// Where the cursor puts a chunk's bytes in a buffer.
inline unsigned char* ChunkData(const ChunkBuffer& chunk) { return chunk.Buffer + CarryRoom; }

// The buffers' memory: one block for all of them, so that a refused allocation is seen once.
struct ChunkRing {
  ChunkBuffer* Buffers = nullptr;
  std::size_t Count = 0;
  unsigned char* Memory = nullptr;
};

// Bytes one buffer takes: its bytes, records, grouping and flags.
inline constexpr std::size_t ChunkMemoryBytes =
    ChunkBufferBytes + ChunkRecords * (sizeof(WordRecord) + 2 * sizeof(std::uint32_t) + sizeof(std::uint8_t));

// False when the memory is refused; then nothing is held.
bool AllocateChunkRing(ChunkRing& ring, std::size_t count);
void ReleaseChunkRing(ChunkRing& ring);

}  // namespace collect
