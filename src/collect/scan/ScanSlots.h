// The records the scan's stages hand each other: a slot holds one event of the scan (a
// chunk of text, a file that cannot be opened or read, the end of the list), and the
// slots' memory is owned by the scan and allocated when it starts.
//
// Who owns a slot when:
//   - free: nobody; the reading stage claims it (under the ring's lock, in list order);
//   - claimed: every field belongs to the one reading thread that claimed it, which reads
//     the event's bytes, cuts them (CutWords), lists the distinct words (ListFirsts) and
//     groups them by entering worker (GroupRecords);
//   - ready (Ready set under the ring's lock): every field belongs to the entering
//     thread. While it hands a batch of ready slots to the entering workers, the slots
//     are read-only for all of them except Added, where each worker writes only the
//     entries of the distinct words of its own letters; the entering thread reads Added only
//     after every worker has reported the batch done;
//   - free again when the entering thread clears Ready (under the ring's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "collect/text/TextSource.h"

#include "collect/cut/WordCutter.h"

namespace collect {

// A chunk of 64 KiB and its records (at most 800 KB, most often a fifth of that) stay in
// the second-level caches while another thread takes them. With 32 slots of 256 KiB a
// corpus of many small files took 1.6 times as long, in more memory (2026-12).
inline constexpr std::size_t ScanChunkBytes = std::size_t{1} << 16;
inline constexpr std::size_t SlotBufferBytes = CarryRoom + ScanChunkBytes + PadBytes;
inline constexpr std::size_t SlotRecords = MaxRecordsFor(ScanChunkBytes);
inline constexpr std::size_t MaxWorkers = 4;

enum class SlotKind : std::uint8_t {
  Text,        // a chunk of a file
  CannotOpen,  // a listed file that cannot be opened: Path; ends the scan
  CannotRead,  // a file (or the list: ListFile) that gave fewer bytes than promised: Path
  FormNotBuilt,  // a listed file compressed in a form this build cannot decode: Path, Form
  ListEnd,     // every listed file scanned
};

inline bool EndsScan(SlotKind kind) { return kind != SlotKind::Text; }

struct Slot {
  SlotKind Kind = SlotKind::ListEnd;
  bool ListFile = false;  // CannotRead: the list itself failed
  bool First = false;     // the chunk starts its file: the size line and the file counts
  bool Last = false;      // the chunk ends its file: the closing progress line
  bool Streamed = false;  // the file's text size was not known at open: its text is counted per chunk
  bool Ready = false;     // read and cut, for the entering stage to take
  TextForm Form = TextForm::Plain;  // Text, FormNotBuilt: how the file is stored
  std::string Path;       // CannotOpen, CannotRead, FormNotBuilt: the path as listed
  TextFailure Failure;    // CannotRead of a listed file: why (TextSource.h)
  // The size line's figure: the file's size measured at open.
  std::uint64_t FileSize = 0;
  // Where the chunk's bytes start in the file's text.
  std::uint64_t ChunkStart = 0;
  // The Done figure of a running progress line at text position p of this chunk:
  // p * 64 / DoneSize, or DoneFixed when DoneSize is 0 (a file of unknown text size).
  std::uint64_t DoneSize = 0;
  std::uint32_t DoneFixed = 0;
  std::size_t Length = 0;  // chunk bytes, from Buffer + CarryRoom
  std::size_t Carry = 0;   // letters carried in front of the chunk
  std::uint64_t LineFeeds = 0;
  std::size_t RecordCount = 0;
  unsigned char* Buffer = nullptr;  // SlotBufferBytes; record offsets count from here
  WordRecord* Records = nullptr;    // SlotRecords, every word of the chunk in order
  // The chunk's distinct words: the indexes of the records where each first appears,
  // ascending (ChunkWords.h). Only these are entered; the counts of the other records
  // follow from them. A word may be listed more than once (when the reading thread had
  // no table to find repeats in): entering it again finds it known. A word the reading
  // thread knows to be entered by an earlier chunk may be left out.
  std::uint32_t* Firsts = nullptr;  // SlotRecords
  std::size_t FirstCount = 0;
  // The portions the chunk's words fall in, those listed in Firsts or not: bit n of
  // entry l set when a word of letter l and length n occurs (when Firsts lists fewer
  // than every record).
  std::uint32_t LengthsOfLetter[LetterCount] = {};
  // With several entering workers: the distinct words of each one's letters, as indexes
  // into Firsts in ascending order, worker w's from GroupStart[w] to GroupStart[w + 1].
  std::uint32_t* Grouped = nullptr;
  std::size_t GroupStart[MaxWorkers + 1] = {};
  std::uint8_t* Added = nullptr;  // per entry of Firsts: 1 when entering it added a word
};

// The slots' memory: one block for all of them, so that a refused allocation is seen once.
struct ScanSlots {
  Slot* Slots = nullptr;
  std::size_t Count = 0;
  unsigned char* Memory = nullptr;
};

// Bytes one slot takes: its buffer, records, grouping and flags.
inline constexpr std::size_t SlotMemoryBytes =
    SlotBufferBytes + SlotRecords * (sizeof(WordRecord) + 2 * sizeof(std::uint32_t) + sizeof(std::uint8_t));

// False when the memory is refused; then nothing is held.
bool AllocateScanSlots(ScanSlots& slots, std::size_t count);
void ReleaseScanSlots(ScanSlots& slots);

}  // namespace collect
