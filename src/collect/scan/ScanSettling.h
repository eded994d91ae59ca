// The settling of the scan's events in list order, on the entering thread alone: the
// size line and the file counts, the progress lines, WordCount, DistinctCount and
// LineCount, and the messages of a file that cannot be opened or read, all exactly as one
// pass over the text would give them. Where a capacity failure falls is found by
// CapacityFailure.h; the settling counts up to it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "collect/scan/ChunkRing.h"
#include "collect/store/WordStore.h"
#include "shared/RunTotals.h"

namespace collect {

enum class ScanOutcome;

struct Settler {
  std::FILE* Console = nullptr;
  const char* ListFileName = nullptr;
  shared::RunTotals* Totals = nullptr;
  WordStore* Store = nullptr;
  unsigned SpinnerPhase = 0;
  // On a terminal every progress line is flushed as it is printed; into a file or a pipe
  // the lines are left to the stream's buffer and written in larger pieces.
  bool Live = true;
};

enum class Settled { Continue, Done };

// Settles chunk b of a batch whose words have been entered; `failure` is the first of its
// records whose entering found no room (its RecordCount when none did). At a capacity
// failure (found there, or at a repeat of a word whose portion filled up in the chunk) the
// words that later records and the `later` chunks of the batch added are taken back out
// of the portions' use (CapacityFailure.h). Returns Done, with *outcome set, when the
// scan ends with this chunk.
Settled SettleChunk(Settler& settler, const ChunkBuffer& chunk, std::size_t failure, ChunkBuffer* const* later,
                    std::size_t laterCount, ScanOutcome* outcome);

}  // namespace collect
