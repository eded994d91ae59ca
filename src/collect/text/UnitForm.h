// The record of a form whose units (bzip2 blocks, gzip members, zstd frames) can each be
// decoded on their own, so that a large file of it is decoded side by side
// (UnitPipeline.h): how its units are found ahead, how one is decoded, and what the reader
// checks in order between them. Each form's record is in the form's own file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/TextTypes.h"

namespace collect {

// Positions in a unit file are bit offsets from its start (bzip2's blocks start at any
// bit; the other forms' units at whole bytes).
constexpr std::uint64_t NoUnitLimit = ~std::uint64_t{0};

// A unit as its finder names it: where it starts, and where it is expected to end (the
// next start found, or NoUnitLimit); Tag is what the form needs to decode it alone (the
// block size of a bzip2 stream), and must match what the reader expects there.
struct UnitSpan {
  std::uint64_t Begin = 0;
  std::uint64_t Limit = NoUnitLimit;
  std::uint32_t Tag = 0;
};

// What a step of a unit's decoder did. Consumed counts the file's bytes of the unit taken
// so far, from its first byte (the same for the same unit in any layout).
struct UnitStep {
  std::size_t Produced = 0;
  std::uint64_t Consumed = 0;
  bool Ended = false;          // the unit has ended whole and checked: End and Check set
  std::uint64_t End = 0;       // the bit where it ended
  std::uint32_t Check = 0;     // what the reader checks in order (a bzip2 block's CRC)
  std::uint64_t UnitText = 0;  // with Ended, where the form's order checks it: the unit's text
  TextFailure Failure;         // damage, a read failure, or memory, when its Kind is set
  // Share cuts (DiskShares.h) the unit's input reached with this step, CutFirst to
  // CutLast (0: none; several only where cuts fall on the same byte): the unit's text at
  // them was CutText, which falls short of the exact text by at most CutHeldBack bytes.
  std::uint8_t CutFirst = 0;
  std::uint8_t CutLast = 0;
  std::uint8_t CutHeldBack = 0;
  std::uint64_t CutText = 0;
  std::uint64_t CutUnitBegin = 0;  // the unit's first byte
};

// What lies between two units, as the reader finds it in order.
enum class UnitGap : std::uint8_t { Next, FileEnds, Damaged };

// A form's units: its finder, the decoder of one unit at a time, and the reader's
// in-order check of what lies between units. Each form's record is in its own file.
struct UnitForm {
  // Whether a file of `diskSize` bytes is read by units at all (a zstd file of one frame
  // is not: it streams as any other); decided by the file's bytes alone.
  bool (*Suits)(int fd, std::uint64_t diskSize);
  // The finder, run on one thread at a time: the next unit ahead in file order, with
  // its start at or past every start named before. Found: *span set. NotYet: nothing
  // found so far (ask again later). Exhausted: no more units.
  void* (*CreateFinder)(int fd, std::uint64_t diskSize);
  int (*FindNext)(void* finder, UnitSpan* span);  // a UnitFound value
  void (*ReleaseFinder)(void* finder);
  // The decoder of one unit at a time; BeginUnit readies it for a span (NoUnitLimit
  // when only its start is known), StepUnit decodes into `out`.
  void* (*CreateDecoder)(std::uint64_t diskSize, TextFailure* failure);
  bool (*BeginUnit)(void* decoder, int fd, const UnitSpan& span, TextFailure* failure);
  UnitStep (*StepUnit)(void* decoder, int fd, unsigned char* out, std::size_t outCount);
  void (*ReleaseDecoder)(void* decoder);
  // In order, on the reader's thread: the state that follows the units one after
  // another, and where the next unit starts and its Tag: the first (previous null) or
  // the one after a unit that ended as `previous` says; FileEnds after the last. Its
  // Limit is NoUnitLimit unless the form knows where the unit ends (xz's index); the
  // reader's own decoder is given the span as Between names it.
  void* (*CreateOrder)(std::uint64_t diskSize);
  UnitGap (*Between)(void* order, int fd, const UnitStep* previous, UnitSpan* next);
  void (*ReleaseOrder)(void* order);
  // Units that follow one another with nothing between them but their own bytes (members,
  // frames): a worker may take the candidates close together as one batch, decoding unit
  // after unit from the first while they start before the span's Limit, and the reader
  // takes the units' ends from the pieces instead of asking Between (UnitBerths.h).
  bool Batches;
  // The figure of the file's bytes consumed at a multiple of DecodedMarkBytes of text,
  // `textMade` bytes in, from the order's state, where the form states it otherwise
  // (nullptr: `figure`, the unit's start and its bytes consumed, UnitPipeline.h).
  std::uint64_t (*MarkFigure)(void* order, std::uint64_t textMade, std::uint64_t figure);
  // Pieces of text a worker may hold, from the finder's view of the file, where the form
  // needs more than UnitPiecesPerWorker to keep its workers busy (nullptr: that many).
  std::size_t (*PiecesPerWorker)(void* finder);
  // Where the figures are drawn from the share cuts of the file (DiskShares.h), as its
  // units' decoders report them: the exact text of the unit that starts at byte
  // `unitBegin` within the file's first `cut` bytes, for a cut whose reported text may
  // have fallen short, decoded again from the order's state (false: cannot be told; the
  // reported text stands). nullptr: the figures are the units' bytes consumed.
  bool (*CutText)(void* order, int fd, std::uint64_t unitBegin, std::uint64_t cut, std::uint64_t* text);
};

enum UnitFound : int { Found = 0, NotYet = 1, Exhausted = 2 };

}  // namespace collect
