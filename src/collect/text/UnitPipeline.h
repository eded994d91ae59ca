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
// of text a worker (12 MiB; a form may ask for more, UnitForm::PiecesPerWorker: xz's
// blocks, up to 64 MiB) beside the two the unit at the front may always take; at most
// as many workers as the CPUs the process may use, started only as units ahead call for
// them (DecodeTuning.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/TextLease.h"
#include "collect/text/TextTypes.h"
#include "collect/text/UnitForm.h"

namespace collect {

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
// size. With a `lease`, the bytes of the workers' pieces are lent into it rather than
// copied, as far as it has room (TextLease.h); those of the reader's own decoding are
// copied.
std::size_t TakeUnitText(UnitPipeline& pipeline, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                         TextFailure* failure, TextLease* lease = nullptr);

// Stops the workers, waits for them and releases everything, or, while leases of its text
// have not ended, everything but what the last of them releases; nullptr is allowed.
void StopUnitPipeline(UnitPipeline* pipeline);

// For the tests of the memory bound above: the most pieces any pipeline of the process
// has made beyond its cap of the moment (0 while the bound holds).
std::size_t UnitPiecesPastCap();

}  // namespace collect
