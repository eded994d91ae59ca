// The entering of a batch of cut chunks into the store, on one thread or shared among
// several workers by first letter: portions of different letters never meet, and each
// worker has its own lookup for its letters. What each word did (added or known) is
// written into its chunk's Added flags; the counts of one pass in order are derived from
// them afterwards, by the settling (ScanSettling.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "collect/scan/ChunkRing.h"
#include "collect/store/WordInsertion.h"

namespace collect {

// Which entering worker takes the words of each first letter, once the workers are
// brought in. Fixed before the reading threads start; read by every thread.
struct Grouping {
  std::size_t Count = 1;
  std::uint8_t OfLetter[LetterCount] = {};
};

// Lists each worker's distinct words of a cut chunk (chunk.Grouped, chunk.GroupStart); done
// by the thread that cut it. With one worker nothing is listed.
void GroupRecords(const Grouping& grouping, ChunkBuffer& chunk);

struct Worker {
  // Owned by the worker while it enters a batch; between batches by the entering thread
  // (which enters small batches through every worker's lookup itself).
  WordLookup Lookup;
  // Where this worker's words first found no room: the batch's chunk and the record;
  // written by the worker, read by the entering thread after the batch.
  std::size_t FailureChunk = 0;
  std::size_t Failure = 0;
  std::thread Thread;  // none for worker 0, the entering thread itself
};

// The workers are started at once but take part only once batches hold many distinct
// words: until then the entering thread enters every word through one lookup,
// which is cheaper while the words are mostly known (English text, source code). From
// then on each has its letters, and its lookup is filled from the store first.
struct EnteringCrew {
  WordStore* Store = nullptr;
  Worker Workers[MaxWorkers];
  std::size_t WorkerCount = 1;  // workers in use, the entering thread included
  std::size_t Started = 1;      // workers that could be started
  std::size_t ManyNewBatches = 0;  // batches in a row with many distinct words, before then
  Grouping Groups;                 // for all the started workers
  // The batch being entered: set by the entering thread before Generation is raised,
  // read-only for the workers until every one of them has counted itself in Finished.
  ChunkBuffer* const* Batch = nullptr;
  std::size_t BatchCount = 0;
  std::atomic<std::uint64_t> Generation{0};
  std::atomic<std::size_t> Finished{0};
  bool Quit = false;  // set before the last raise of Generation
};

// Starts up to `wanted` workers (the entering thread counts as the first) and gives each
// a lookup; a worker whose thread cannot be created is done without.
void StartWorkers(EnteringCrew& crew, WordStore& store, std::size_t wanted);
void StopWorkers(EnteringCrew& crew);

// Enters the distinct words of the batch, every worker's share up to the first word of it
// that finds no room. Batches of few words are entered on the calling thread alone;
// larger ones are shared with the workers.
void EnterBatch(EnteringCrew& crew, ChunkBuffer* const* batch, std::size_t count);

}  // namespace collect
