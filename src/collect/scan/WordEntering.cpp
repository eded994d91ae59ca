#include "collect/scan/WordEntering.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "collect/store/WordKey.h"
#include "platform/FileAccess.h"
#include "platform/Threads.h"

namespace collect {

namespace {

// How many records ahead the lookups of later words are started (see EnterRecords).
constexpr std::size_t PrefetchFar = 16;
constexpr std::size_t PrefetchNear = 6;
// Handing words to the other workers costs a wake-up and a wait: batches with fewer words
// than this are entered on the entering thread alone.
constexpr std::size_t ShareThreshold = 16384;
constexpr std::size_t ActivationBatches = 4;

// Enters the slot's distinct words of worker w's letters, in order, up to the first that
// finds no room.
bool EnterRecords(EnteringCrew& crew, std::size_t w, const Slot& slot) {
  WordStore& store = *crew.Store;
  Worker& worker = crew.Workers[w];
  WordLookup& lookup = worker.Lookup;
  // With one worker the distinct words are taken as they stand, with several through
  // the worker's list.
  const bool grouped = crew.WorkerCount > 1;
  const std::size_t first = grouped ? slot.GroupStart[w] : 0;
  const std::size_t last = grouped ? slot.GroupStart[w + 1] : slot.FirstCount;
  const auto firstAt = [&](std::size_t k) { return grouped ? slot.Grouped[k] : k; };
  const auto recordAt = [&](std::size_t k) -> const WordRecord& { return slot.Records[slot.Firsts[firstAt(k)]]; };
  for (std::size_t k = first; k < last; ++k) {
    // The lookups of the words ahead are started early, in two steps: far ahead their
    // letters, hot-word line and first index slot are fetched; nearer, that index slot
    // names the entry to compare, which is fetched in turn. A corpus of millions of
    // distinct words misses the caches at every step, and this overlaps the misses.
    if (k + PrefetchFar < last) {
      const WordRecord& ahead = recordAt(k + PrefetchFar);
      __builtin_prefetch(slot.Buffer + ahead.Offset);
      if (lookup.HotWords != nullptr) __builtin_prefetch(HotWordLine(lookup, ahead.Hash));
      if (lookup.Index.Slots != nullptr) __builtin_prefetch(lookup.Index.Slots + (ahead.Hash & lookup.Index.Mask));
    }
    if (k + PrefetchNear < last && lookup.Index.Slots != nullptr) {
      const std::uint64_t entry = lookup.Index.Slots[recordAt(k + PrefetchNear).Hash & lookup.Index.Mask];
      if (entry != 0) __builtin_prefetch(store.Block + static_cast<std::uint32_t>(entry));
    }
    const std::size_t f = firstAt(k);
    const WordRecord& record = slot.Records[slot.Firsts[f]];
    WordKey key;
    FoldWordLetters(slot.Buffer + record.Offset, record.Length, key);
    key.Hash = record.Hash;
    const EnterResult result = EnterWord(store, lookup, key);
    if (result == EnterResult::PortionFull) {
      worker.Failure = slot.Firsts[f];
      return false;
    }
    slot.Added[f] = result == EnterResult::Added;
  }
  return true;
}

// Enters worker w's words of every slot of the batch, in order, up to the first that
// finds no room.
void EnterShare(EnteringCrew& crew, std::size_t w) {
  Worker& worker = crew.Workers[w];
  worker.FailureSlot = crew.BatchCount;
  for (std::size_t b = 0; b < crew.BatchCount; ++b) {
    const Slot& slot = *crew.Batch[b];
    if (slot.Kind == SlotKind::Text && !EnterRecords(crew, w, slot)) {
      worker.FailureSlot = b;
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

void GroupRecords(const Grouping& grouping, Slot& slot) {
  if (grouping.Count <= 1) return;
  const auto workerOf = [&](std::size_t f) { return grouping.OfLetter[slot.Records[slot.Firsts[f]].Letter]; };
  std::size_t counts[MaxWorkers] = {};
  for (std::size_t f = 0; f < slot.FirstCount; ++f) ++counts[workerOf(f)];
  std::size_t next[MaxWorkers];
  slot.GroupStart[0] = 0;
  for (std::size_t w = 0; w < grouping.Count; ++w) {
    next[w] = slot.GroupStart[w];
    slot.GroupStart[w + 1] = slot.GroupStart[w] + counts[w];
  }
  for (std::size_t f = 0; f < slot.FirstCount; ++f) slot.Grouped[next[workerOf(f)]++] = static_cast<std::uint32_t>(f);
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
  // reading threads group every slot by it from the start.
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

void EnterBatch(EnteringCrew& crew, Slot* const* batch, std::size_t count) {
  crew.Batch = batch;
  crew.BatchCount = count;
  std::size_t words = 0;
  for (std::size_t b = 0; b < count; ++b) {
    std::memset(batch[b]->Added, 0, batch[b]->FirstCount);
    words += batch[b]->FirstCount;
  }
  // The workers are brought in when batch after batch holds many new words: a text of a
  // large vocabulary. On English text and source code, where about one record in ten is
  // a first appearance, one thread with one lookup entered them faster (2026-12).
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
    // Slot by slot, each worker's share in turn, so that a slot's records are still in
    // the caches for the next share.
    for (std::size_t w = 0; w < crew.WorkerCount; ++w) crew.Workers[w].FailureSlot = count;
    for (std::size_t b = 0; b < count; ++b) {
      if (batch[b]->Kind != SlotKind::Text) continue;
      for (std::size_t w = 0; w < crew.WorkerCount; ++w) {
        Worker& worker = crew.Workers[w];
        if (worker.FailureSlot == count && !EnterRecords(crew, w, *batch[b])) worker.FailureSlot = b;
      }
    }
  }
}

std::size_t FirstFailure(const EnteringCrew& crew, std::size_t b) {
  std::size_t failure = crew.Batch[b]->RecordCount;
  for (std::size_t w = 0; w < crew.WorkerCount; ++w) {
    if (crew.Workers[w].FailureSlot == b) failure = std::min(failure, crew.Workers[w].Failure);
  }
  return failure;
}

}  // namespace collect
