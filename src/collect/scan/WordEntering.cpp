#include "collect/scan/WordEntering.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "collect/ScanTuning.h"
#include "collect/store/WordKey.h"
#include "platform/FileAccess.h"
#include "platform/Threads.h"

namespace collect {

namespace {

// Enters the chunk's distinct words of worker w's letters, in order, up to the first that
// finds no room.
bool EnterRecords(EnteringCrew& crew, std::size_t w, const ChunkBuffer& chunk) {
  WordStore& store = *crew.Store;
  Worker& worker = crew.Workers[w];
  WordLookup& lookup = worker.Lookup;
  // With one worker the distinct words are taken as they stand, with several through
  // the worker's list.
  const bool grouped = crew.WorkerCount > 1;
  const std::size_t first = grouped ? chunk.GroupStart[w] : 0;
  const std::size_t last = grouped ? chunk.GroupStart[w + 1] : chunk.FirstCount;
  const auto firstAt = [&](std::size_t k) { return grouped ? chunk.Grouped[k] : k; };
  const auto recordAt = [&](std::size_t k) -> const WordRecord& { return chunk.Records[chunk.Firsts[firstAt(k)]]; };
  for (std::size_t k = first; k < last; ++k) {
    // The lookups of the words ahead are started early, in two steps: far ahead their
    // letters, hot-word line and first index chunk are fetched; nearer, that index chunk
    // names the entry to compare, which is fetched in turn. A corpus of millions of
    // distinct words misses the caches at every step, and this overlaps the misses.
    if (k + PrefetchFar < last) {
      const WordRecord& ahead = recordAt(k + PrefetchFar);
      __builtin_prefetch(chunk.Buffer + ahead.Offset);
      if (lookup.HotWords != nullptr) __builtin_prefetch(HotWordLine(lookup, ahead.Hash));
      if (lookup.Index.Cells != nullptr) __builtin_prefetch(lookup.Index.Cells + (ahead.Hash & lookup.Index.Mask));
    }
    if (k + PrefetchNear < last && lookup.Index.Cells != nullptr) {
      const std::uint64_t entry = lookup.Index.Cells[recordAt(k + PrefetchNear).Hash & lookup.Index.Mask];
      if (entry != 0) __builtin_prefetch(store.Block + static_cast<std::uint32_t>(entry));
    }
    const std::size_t f = firstAt(k);
    const WordRecord& record = chunk.Records[chunk.Firsts[f]];
    WordKey key;
    FoldWordLetters(chunk.Buffer + record.Offset, record.Length, key);
    key.Hash = record.Hash;
    const EnterResult result = EnterWord(store, lookup, key);
    if (result == EnterResult::PortionFull) {
      worker.Failure = chunk.Firsts[f];
      return false;
    }
    chunk.Added[f] = result == EnterResult::Added;
  }
  return true;
}

// Enters worker w's words of every chunk of the batch, in order, up to the first that
// finds no room.
void EnterShare(EnteringCrew& crew, std::size_t w) {
  Worker& worker = crew.Workers[w];
  worker.FailureChunk = crew.BatchCount;
  for (std::size_t b = 0; b < crew.BatchCount; ++b) {
    const ChunkBuffer& chunk = *crew.Batch[b];
    if (chunk.Event.Kind == ChunkKind::Text && !EnterRecords(crew, w, chunk)) {
      worker.FailureChunk = b;
      return;
    }
  }
}

void WorkerLoop(EnteringCrew& crew, std::size_t index) {
  std::uint64_t seen = 0;
  for (;;) {
    crew.Generation.wait(seen);
    seen = crew.Generation.load();
    if (crew.Quit) return;
    EnterShare(crew, index);
    crew.Finished.fetch_add(1);
    crew.Finished.notify_one();
  }
}

}  // namespace

void GroupRecords(const Grouping& grouping, ChunkBuffer& chunk) {
  if (grouping.Count <= 1) return;
  const auto workerOf = [&](std::size_t f) { return grouping.OfLetter[chunk.Records[chunk.Firsts[f]].Letter]; };
  std::size_t counts[MaxWorkers] = {};
  for (std::size_t f = 0; f < chunk.FirstCount; ++f) ++counts[workerOf(f)];
  std::size_t next[MaxWorkers];
  chunk.GroupStart[0] = 0;
  for (std::size_t w = 0; w < grouping.Count; ++w) {
    next[w] = chunk.GroupStart[w];
    chunk.GroupStart[w + 1] = chunk.GroupStart[w] + counts[w];
  }
  for (std::size_t f = 0; f < chunk.FirstCount; ++f) chunk.Grouped[next[workerOf(f)]++] = static_cast<std::uint32_t>(f);
}

void StartWorkers(EnteringCrew& crew, WordStore& store, std::size_t wanted) {
  crew.Store = &store;
  crew.WorkerCount = 1;
  crew.Started = 1;
  wanted = std::clamp<std::size_t>(wanted, 1, MaxWorkers);
  for (std::size_t i = 1; i < wanted; ++i) {
    if (!platform::StartThread(crew.Workers[i].Thread, WorkerLoop, std::ref(crew), i)) break;
    crew.Started = i + 1;
  }
  for (std::size_t i = 0; i < crew.Started; ++i) CreateWordLookup(crew.Workers[i].Lookup);
  // The letters each started worker will take once the workers are brought in: the
  // reading threads group every chunk by it from the start.
  crew.Groups.Count = crew.Started;
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    crew.Groups.OfLetter[letter] = static_cast<std::uint8_t>(letter % crew.Started);
  }
}

void StopWorkers(EnteringCrew& crew) {
  crew.Quit = true;
  crew.Generation.fetch_add(1);
  crew.Generation.notify_all();
  for (std::size_t i = 1; i < crew.Started; ++i) crew.Workers[i].Thread.join();
  for (std::size_t i = 0; i < crew.Started; ++i) ReleaseWordLookup(crew.Workers[i].Lookup);
  crew.WorkerCount = 1;
  crew.Started = 1;
}

// Shares the letters among every started worker: each takes its letters' words from now
// on, its lookup filled with those the store already holds.
void ActivateWorkers(EnteringCrew& crew) {
  crew.WorkerCount = crew.Started;
  for (std::size_t w = 1; w < crew.WorkerCount; ++w) {
    bool letters[LetterCount];
    for (std::uint32_t letter = 0; letter < LetterCount; ++letter) letters[letter] = crew.Groups.OfLetter[letter] == w;
    FillWordLookup(crew.Workers[w].Lookup, *crew.Store, letters);
  }
}

void EnterBatch(EnteringCrew& crew, ChunkBuffer* const* batch, std::size_t count) {
  crew.Batch = batch;
  crew.BatchCount = count;
  std::size_t words = 0;
  for (std::size_t b = 0; b < count; ++b) {
    std::memset(batch[b]->Added, 0, batch[b]->FirstCount);
    words += batch[b]->FirstCount;
  }
  // The workers are brought in when batch after batch holds many new words: a text of a
  // large vocabulary (ActivationBatches, ScanTuning.h).
  if (crew.WorkerCount < crew.Started) {
    std::size_t records = 0;
    for (std::size_t b = 0; b < count; ++b) records += batch[b]->RecordCount;
    crew.ManyNewBatches = words >= ShareThreshold && words * 3 >= records ? crew.ManyNewBatches + 1 : 0;
    if (crew.ManyNewBatches == ActivationBatches) ActivateWorkers(crew);
  }
  if (crew.WorkerCount > 1 && words >= ShareThreshold) {
    crew.Finished.store(0);
    crew.Generation.fetch_add(1);
    crew.Generation.notify_all();
    EnterShare(crew, 0);
    for (std::size_t done = crew.Finished.load(); done != crew.WorkerCount - 1; done = crew.Finished.load()) {
      crew.Finished.wait(done);
    }
  } else {
    // ChunkBuffer by chunk, each worker's share in turn, so that a chunk's records are still in
    // the caches for the next share.
    for (std::size_t w = 0; w < crew.WorkerCount; ++w) crew.Workers[w].FailureChunk = count;
    for (std::size_t b = 0; b < count; ++b) {
      if (batch[b]->Event.Kind != ChunkKind::Text) continue;
      for (std::size_t w = 0; w < crew.WorkerCount; ++w) {
        Worker& worker = crew.Workers[w];
        if (worker.FailureChunk == count && !EnterRecords(crew, w, *batch[b])) worker.FailureChunk = b;
      }
    }
  }
}

}  // namespace collect
