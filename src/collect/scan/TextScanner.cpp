#include "collect/scan/TextScanner.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "collect/ScanTuning.h"
#include "collect/scan/CapacityFailure.h"
#include "collect/scan/ChunkCursor.h"
#include "collect/scan/ChunkRing.h"
#include "collect/scan/ChunkWords.h"
#include "collect/scan/ScanSettling.h"
#include "collect/scan/ScanThreads.h"
#include "collect/scan/WordEntering.h"
#include "collect/text/FilesAhead.h"
#include "platform/Cpus.h"
#include "platform/FileAccess.h"
#include "platform/ScanLock.h"
#include "platform/Threads.h"
#include "shared/Console.h"

// The scan runs as two stages that meet in a ring of chunk buffers (ChunkRing.h). The
// reading stage takes the list's events in order from the cursor (ChunkCursor.h), reads
// each chunk, cuts it into word records (WordCutter.h) and lists its words that are new
// to the thread (ChunkWords.h); it runs on one or more threads, which take events in turn
// and read, cut and list side by side. The entering stage takes the buffers in order,
// enters their words into the store (WordEntering.h, shared by first letter among its
// workers) and settles them (ScanSettling.h), so that the console, the counts and the
// moment of a capacity failure are exactly those of one pass over the text. With one
// thread the same pieces run in turn on one buffer, with no hand-over at all.

namespace collect {

namespace {

// The ring, in three parts, each under one regime.
// Set before the reading threads start; read-only for every thread after.
struct RingShape {
  ChunkBuffer* Buffers = nullptr;
  std::size_t Count = 0;
  CutKernel Kernel = CutKernel::Blocks;
  // Whether the reading threads list each chunk's words that are new to them always, or
  // only while the entering stage is behind (half the ring or more claimed and not yet
  // taken), so that the two stages share the work. With one reading thread listing every
  // chunk made the reading the slower stage, and leaving the repeats to the entering
  // thread was faster; listing while behind was faster again than listing never, on 1 GB
  // of English text (text), the gcc sources in one file (src) and the vocabulary corpus
  // (vocab), all on two CPUs.
  bool ListWhenBehind = false;
};

// The next event's turn: the cursor belongs to the reading thread that holds Lock, which
// claims a buffer and takes the event into it, in list order; the chunk's bytes of a
// plain file are read, and every chunk cut, outside it. A thread that finds Lock taken
// opens files ahead meanwhile. (Reading the chunks of a large plain file side by side,
// outside Lock, made the gcc sources in one file, src, faster on many CPUs, where Lock
// had been held half the run.)
struct ReadTurn {
  platform::ScanMutex Lock;
  ChunkCursor Cursor;
};

// Under Lock: the positions of the reading and the entering stage in the ring, and which
// buffers are ready. Who owns a buffer when is written at ChunkBuffer (ChunkRing.h).
struct RingCounters {
  platform::ScanMutex Lock;
  platform::ScanCondition Filled;
  platform::ScanCondition Emptied;
  std::size_t Claimed = 0;   // buffers claimed by the reading stage
  std::size_t Taken = 0;     // buffers finished by the entering stage
  bool ReadingDone = false;  // the scan's last event has been read
  bool Stop = false;         // the entering stage needs no more
  // Who waits, so that nobody is woken for nothing: only the holder of the read turn
  // waits for room, and only the entering thread for the buffer it takes next.
  bool WaitingForRoom = false;
  bool WaitingForChunk = false;
  bool Ready[RingChunks] = {};  // per buffer: read and cut, for the entering stage to take
};

struct Ring {
  RingShape Shape;
  ReadTurn Reading;
  RingCounters Counters;
};

// Cuts a chunk that was read, lists its distinct words (with a table: on one thread they
// are entered as they come) and groups them by entering worker.
void CutChunk(CutKernel kernel, const Grouping& grouping, DistinctTable* table, ChunkBuffer& chunk) {
  if (chunk.Event.Kind != ChunkKind::Text) return;
  unsigned char* const data = ChunkData(chunk);
  const CutText text{chunk.Buffer, data - chunk.Event.Carry, data + chunk.Event.Length, chunk.Event.Last};
  const CutResult cut = CutWords(kernel, text, chunk.Records);
  chunk.RecordCount = cut.RecordCount;
  chunk.LineFeeds = cut.LineFeeds;
  ListFirsts(table, chunk);
  GroupRecords(grouping, chunk);
}

// Takes the next event from the cursor into the buffer.
void TakeEvent(ChunkCursor& cursor, ChunkBuffer& chunk, DeferredRead* deferred) {
  chunk.RecordCount = 0;
  NextChunkEvent(cursor, ChunkData(chunk), chunk.Event, deferred);
}

void ReadingStage(Ring& ring, const Grouping& grouping) {
  const RingShape& shape = ring.Shape;
  ReadTurn& turn = ring.Reading;
  RingCounters& counters = ring.Counters;
  FilesAhead& files = *turn.Cursor.Files;
  DistinctTable table;
  CreateDistinctTable(table);  // without it every word is entered
  struct Release {
    DistinctTable& Table;
    ~Release() { ReleaseDistinctTable(Table); }
  } release{table};
  for (;;) {
    std::size_t at;
    DeferredRead deferred;
    bool list = true;
    {
      // Every turn opens one file ahead first, so the window ahead stays full and the
      // holder of the read turn seldom opens one itself.
      OpenAhead(files);
      std::unique_lock<platform::ScanMutex> reading(turn.Lock, std::try_to_lock);
      while (!reading.owns_lock()) {
        if (!OpenAhead(files)) reading.lock();
        else reading.try_lock();
      }
      {
        std::unique_lock<platform::ScanMutex> hold(counters.Lock);
        counters.WaitingForRoom = true;
        counters.Emptied.wait(hold, [&] {
          return counters.Stop || counters.ReadingDone || counters.Claimed - counters.Taken < shape.Count;
        });
        counters.WaitingForRoom = false;
        if (counters.Stop || counters.ReadingDone) return;
        if (shape.ListWhenBehind) list = counters.Claimed - counters.Taken >= shape.Count / 2;
        at = counters.Claimed++ % shape.Count;
      }
      TakeEvent(turn.Cursor, shape.Buffers[at], &deferred);
      if (EndsScan(shape.Buffers[at].Event.Kind)) {
        std::lock_guard<platform::ScanMutex> hold(counters.Lock);
        counters.ReadingDone = true;
      }
    }
    ChunkBuffer& chunk = shape.Buffers[at];
    if (deferred.Pending() && !ReadDeferred(deferred, ChunkData(chunk), chunk.Event)) {
      std::lock_guard<platform::ScanMutex> hold(counters.Lock);
      counters.ReadingDone = true;
    }
    CutChunk(shape.Kernel, grouping, list ? &table : nullptr, chunk);
    bool wake;
    {
      std::lock_guard<platform::ScanMutex> hold(counters.Lock);
      counters.Ready[at] = true;
      wake = counters.WaitingForChunk && at == counters.Taken % shape.Count;
    }
    if (wake) counters.Filled.notify_one();
  }
}

struct Stages {
  EnteringCrew Crew;
  Settler Settle;
};

// Enters a batch of buffers, then settles them in order; Done when the scan ends in it.
Settled EnterAndSettle(Stages& stages, ChunkBuffer* const* batch, std::size_t count, ScanOutcome* outcome) {
  EnterBatch(stages.Crew, batch, count);
  for (std::size_t b = 0; b < count; ++b) {
    const std::size_t failure = FirstFailure(stages.Crew, b);
    if (SettleChunk(stages.Settle, *batch[b], failure, batch + b + 1, count - b - 1, outcome) == Settled::Done) {
      return Settled::Done;
    }
  }
  return Settled::Continue;
}

// Takes the ready buffers in order, as many as are ready (up to BatchWords words and half
// the ring), as one batch.
ScanOutcome EnteringStage(Stages& stages, Ring& ring) {
  const RingShape& shape = ring.Shape;
  RingCounters& counters = ring.Counters;
  ScanOutcome outcome = ScanOutcome::Complete;
  std::unique_ptr<ChunkBuffer*[]> batch(new ChunkBuffer*[shape.Count]);
  for (;;) {
    std::size_t count = 0;
    {
      std::unique_lock<platform::ScanMutex> hold(counters.Lock);
      const std::size_t first = counters.Taken % shape.Count;
      counters.WaitingForChunk = true;
      counters.Filled.wait(hold, [&] { return counters.Ready[first]; });
      counters.WaitingForChunk = false;
      std::size_t words = 0;
      while (count < shape.Count / 2 && words < BatchWords) {
        const std::size_t at = (counters.Taken + count) % shape.Count;
        if (!counters.Ready[at] || counters.Taken + count == counters.Claimed) break;
        ChunkBuffer* const chunk = &shape.Buffers[at];
        batch[count++] = chunk;
        words += chunk->RecordCount;
        if (EndsScan(chunk->Event.Kind)) break;
      }
    }
    const Settled settled = EnterAndSettle(stages, batch.get(), count, &outcome);
    bool wake;
    {
      std::lock_guard<platform::ScanMutex> hold(counters.Lock);
      for (std::size_t b = 0; b < count; ++b) counters.Ready[(counters.Taken + b) % shape.Count] = false;
      counters.Taken += count;
      if (settled == Settled::Done) counters.Stop = true;
      wake = counters.WaitingForRoom;
    }
    if (wake) counters.Emptied.notify_one();
    if (settled == Settled::Done) return outcome;
  }
}

// The one-thread path: read, cut, enter and settle one buffer at a time.
ScanOutcome RunInTurn(Stages& stages, Ring& ring) {
  ScanOutcome outcome = ScanOutcome::Complete;
  ChunkBuffer* const chunk = &ring.Shape.Buffers[0];
  do {
    TakeEvent(ring.Reading.Cursor, *chunk, nullptr);
    CutChunk(ring.Shape.Kernel, stages.Crew.Groups, nullptr, *chunk);
  } while (EnterAndSettle(stages, &chunk, 1, &outcome) == Settled::Continue);
  return outcome;
}

// Starts the reading threads (as many as can be had, up to `wanted`) and runs the
// entering stage on this thread; with no reading thread, runs everything in turn.
ScanOutcome RunStages(Stages& stages, Ring& ring, std::size_t wanted) {
  std::thread reading[MaxReadingThreads];
  std::size_t started = 0;
  if (ring.Shape.Count > 1) {
    for (; started < std::min<std::size_t>(wanted, MaxReadingThreads); ++started) {
      if (!platform::StartThread(reading[started], ReadingStage, std::ref(ring), std::cref(stages.Crew.Groups))) {
        break;
      }
    }
  }
  if (started == 0) return RunInTurn(stages, ring);
  const ScanOutcome outcome = EnteringStage(stages, ring);
  for (std::size_t i = 0; i < started; ++i) reading[i].join();
  return outcome;
}

// What the scan holds besides the store, allocated together so that a refusal is seen once.
struct ScanMemory {
  FilesAhead Files;
  Ring Rings;
};

}  // namespace

std::size_t ScanChunkMemoryBytes() { return ChunkMemoryBytes; }

ScanOutcome ScanFileList(const ScanInput& input, WordStore& store, shared::RunTotals& totals) {
  ThreadLayout layout{input.ReadingThreads, input.EnteringThreads};
  if (input.ChooseThreads) layout = LayoutForCpus(platform::UsableCpus());
  AllowDecodeThreads(layout.ReadingThreads > 0);
  // The buffers are allocated for the layout; without memory for the ring the scan runs
  // on one thread with one buffer, and without that it cannot run.
  ChunkRing buffers;
  if (layout.ReadingThreads == 0 || !AllocateChunkRing(buffers, RingChunks)) {
    layout = {0, layout.EnteringThreads};
    if (!AllocateChunkRing(buffers, 1)) {
      shared::PrintMemoryDenied(input.Console);
      return ScanOutcome::NoMemory;
    }
  }
  std::unique_ptr<ScanMemory> memory(new (std::nothrow) ScanMemory);
  if (memory == nullptr) {
    ReleaseChunkRing(buffers);
    shared::PrintMemoryDenied(input.Console);
    return ScanOutcome::NoMemory;
  }
  FilesAhead& files = memory->Files;
  files.Window.List.File = input.ListFile;
  files.Window.List.Size = input.ListFileSize;

  Ring& ring = memory->Rings;
  ring.Shape.Buffers = buffers.Buffers;
  ring.Shape.Count = buffers.Count;
  ring.Shape.Kernel = input.Kernel;
  ring.Shape.ListWhenBehind = layout.ReadingThreads == 1;
  ring.Reading.Cursor.Files = &files;
  Stages stages;
  stages.Settle = {input.Console, input.ListFileName, &totals, &store, 0, isatty(fileno(input.Console)) != 0};
  StartWorkers(stages.Crew, store, layout.EnteringThreads);
  const ScanOutcome outcome = RunStages(stages, ring, layout.ReadingThreads);
  StopWorkers(stages.Crew);
  CloseChunkCursor(ring.Reading.Cursor);
  CloseFilesAhead(files);
  ReleaseChunkRing(buffers);
  RaiseHighWater(store);
  return outcome;
}

}  // namespace collect
