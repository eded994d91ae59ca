// A large compressed file whose units (bzip2 blocks, gzip members, zstd frames) can each
// be decoded on their own, decoded side by side on worker threads and handed to its reader
// in file order. A form's finder names the units ahead (their starts guessed from magic
// numbers, so some may be false); workers decode them into pieces of 64 KiB of text; the
// reader takes a unit's text only when the unit starts exactly where the one before it
// ended, drops the others, and decodes a unit itself, in order, when none ahead starts
// there. Without workers (decode threads not allowed, none to be had) the reader decodes
// every unit itself, in turn, in the same pieces: the text and the figures of the file's
// bytes consumed are the same in every layout.
//
// Memory: at most two units in flight a worker, and at most UnitPiecesPerWorker pieces
// of text a worker (12 MiB) beside the two the unit at the front may always take; at most
// as many workers as the CPUs the process may use, started only as units ahead call for
// them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/TextSource.h"

namespace collect {

constexpr std::size_t UnitPieceBytes = std::size_t{1} << 16;
constexpr std::size_t UnitPiecesPerWorker = 192;
constexpr std::size_t UnitsPerWorker = 2;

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
  TextFailure Failure;         // damage, a read failure, or memory, when its Kind is set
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
  // the one after a unit that ended as `previous` says; FileEnds after the last.
  void* (*CreateOrder)(std::uint64_t diskSize);
  UnitGap (*Between)(void* order, int fd, const UnitStep* previous, UnitSpan* next);
  void (*ReleaseOrder)(void* order);
};

enum UnitFound : int { Found = 0, NotYet = 1, Exhausted = 2 };

// The order of units that follow one another with nothing between them (gzip members,
// zstd frames): the next starts where the previous ended, and the file ends after the
// unit that reaches its size. For the CreateOrder, Between and ReleaseOrder of a form.
void* CreateAdjacentOrder(std::uint64_t diskSize);
UnitGap BetweenAdjacentUnits(void* order, int fd, const UnitStep* previous, UnitSpan* next);
void ReleaseAdjacentOrder(void* order);
std::uint64_t AdjacentOrderDiskSize(void* order);

struct UnitPipeline;

// A pipeline for a file of the form; nullptr when memory is short (the caller then
// decodes the file as a stream). Workers are asked for only when decode threads are
// allowed (AllowDecodeThreads).
UnitPipeline* StartUnitPipeline(const UnitForm& form, int fd, std::uint64_t diskSize);

// The reader's side, as DecodeText: up to `count` bytes of the file's text; 0 at its end
// or on a failure (*failure set). *consumed is the figure of the file's bytes consumed at
// the last multiple of DecodedMarkBytes of text delivered: the offset where the unit
// holding it starts (rounded up to a byte), plus the bytes of that unit its decoder had consumed at the end of
// the last whole piece of the unit's text before that point; at the text's end, the file's
// size.
std::size_t TakeUnitText(UnitPipeline& pipeline, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                         TextFailure* failure);

// Stops the workers, waits for them and releases everything; nullptr is allowed.
void StopUnitPipeline(UnitPipeline* pipeline);

// A test seam: bit offsets that the finders of bzip2 and gzip take as candidate unit
// starts besides those they find (false ones, as a magic inside a unit's data would
// give); none unless a test sets them. The offsets are sorted; the array must outlive
// the files read meanwhile.
void SetExtraUnitCandidates(const std::uint64_t* bits, std::size_t count);
// The first extra candidate at or after `from`, or NoUnitLimit.
std::uint64_t NextExtraCandidate(std::uint64_t from);

// The decoder of a unit that is one member of a stream form (a gzip member, a zstd
// frame): the stream form's decoder over the unit's bytes, read from its start in pieces
// of 256 KiB. The unit form's records of those forms use these.
void* CreateMemberDecoder(const struct StreamForm& stream, std::uint64_t diskSize, TextFailure* failure);
bool BeginMember(void* decoder, int fd, const UnitSpan& span, TextFailure* failure);
UnitStep StepMember(void* decoder, int fd, unsigned char* out, std::size_t outCount);
void ReleaseMemberDecoder(void* decoder);

}  // namespace collect
