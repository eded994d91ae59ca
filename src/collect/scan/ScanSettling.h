// The settling of the scan's events in list order, one chunk at a time by whichever
// thread holds the settling's turn: the
// size line and the file counts, the progress lines, WordCount, DistinctCount and
// LineCount, and the messages of a file that cannot be opened or read, all exactly as one
// pass over the text would give them. Where a capacity failure falls is found by the
// entering groups (CapacityFailure.h); the settling counts up to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "collect/scan/ChunkRing.h"
#include "collect/store/WordStore.h"
#include "shared/RunTotals.h"

namespace collect {

enum class ScanOutcome;

// Owned by the holder of the settling's turn.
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

// Settles a chunk whose words every entering group has entered: `failure` is the first
// of its records where one pass finds no room (its RecordCount when none does), `added`
// the words its distinct words added. Per chunk it prints what the chunk's file and
// position call for and adds the chunk's counts; only where a progress line or the
// failure falls inside the chunk does it go through the chunk's words. Returns Done, with
// *outcome set, when the scan ends with this chunk (the caller then takes back what was
// entered past a failure, CapacityFailure.h).
Settled SettleChunk(Settler& settler, const ChunkBuffer& chunk, std::size_t failure, std::uint64_t added,
                    ScanOutcome* outcome);

}  // namespace collect
