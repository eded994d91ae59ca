#include "collect/scan/TextScanner.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "collect/scan/ChunkReading.h"
#include "collect/scan/ChunkWords.h"
#include "platform/ScanLock.h"
#include "collect/scan/ScanSettling.h"
#include "collect/scan/ScanSlots.h"
#include "collect/scan/ScanThreads.h"
#include "collect/scan/WordEntering.h"
#include "platform/FileAccess.h"
#include "platform/Cpus.h"
#include "platform/Threads.h"
#include "shared/Console.h"

// The scan runs as two stages that meet in a ring of slots. The reading stage takes the
// list's events in order (ChunkReading.h), reads each chunk, cuts it into word records
// (WordCutter.h) and lists its words that are new to the thread (ChunkWords.h); it runs
// on one or more threads, which take events in turn and read, cut and list side by side.
// The entering stage takes the slots in order, enters their words into the
// store (WordEntering.h, shared by first letter among its workers) and settles them
// (ScanSettling.h), so that the console, the counts and the moment of a capacity failure
// are exactly those of one pass over the text. With one thread the same pieces run in
// turn on one slot, with no hand-over at all.

namespace collect {

namespace {

// PERF NOTES: 64 slots of 64 KiB, a batch at most half of them, keep the reading threads
// going while a batch is entered. With files opened ahead, a corpus of 116,000 source
// files (630 MB) took about 2.2 times as long as the same bytes in one file, where it
// took 6.3 times with files opened one by one under the read lock, 32 slots of 256 KiB
// and a console write per line. A plain file now takes five system calls where it took
// twelve (TextSource.h): 21,521 documentation files (131 MB) went from 0.71 to 0.58 s on
// one CPU and from 0.75 to 0.49 s on two (the same bytes in one file: 0.29 s on two), but
// on 15 CPUs the trees did not change: 115,980 plain files of the gcc sources (629 MB)
// 1.32 s against 0.53 s in one file, the documentation files 0.27 s against 0.15 s
// (2026-12-22, medians of 3, the machine shared). What is left there is the hand-over of
// a slot per file (cutting, listing and entering a chunk of a few kilobytes, and the
// locks between the threads), not the system calls. 1 GB of English text took 0.86 s
// on 15 CPUs (1.0 s before), 3.1 s on one (3.8 s), with `cat` at 0.1 s (2026-12, on a
// machine shared with other work: compare ratios measured side by side; measure again
// when the stages change).
// A batch takes no more slots once it holds this many words.
constexpr std::size_t BatchWords = 65536;

// Who owns what is written at Slot (ScanSlots.h); the ring's counters are under Lock.
// Slots are claimed and read in order under ReadLock, which also hands the ListReader from
// one reading thread to the next; each slot is cut outside it.
struct Ring {
  Slot* Slots = nullptr;
  std::size_t Count = 0;
  CutKernel Kernel = CutKernel::Blocks;
  // Whether the reading threads list each chunk's words that are new to them always, or
  // only while the entering stage is behind (half the ring or more claimed and not yet
  // taken), so that the two stages share the work. With one reading thread listing every
  // chunk made the reading the slower stage, and leaving the repeats to the entering
  // thread was faster (1 GB of English text on two CPUs in 1.6 s where it took 2.6 s);
  // listing while behind, side by side with listing never: 1.59 s against 1.68 s, the gcc
  // sources in one file 0.96 s against 1.15 s, 1 GB of 7.4 million distinct words 5.4 s
  // against 7.2 s (2026-12-22, medians of 3).
  bool ListWhenBehind = false;
  platform::ScanMutex ReadLock;
  platform::ScanMutex Lock;
  platform::ScanCondition Filled;
  platform::ScanCondition Emptied;
  std::size_t Claimed = 0;   // slots claimed by the reading stage
  std::size_t Taken = 0;     // slots finished by the entering stage
  bool ReadingDone = false;  // the scan's last event has been read
  bool Stop = false;         // the entering stage needs no more
  // Who waits, so that nobody is woken for nothing: only the holder of ReadLock waits for
  // room, and only the entering thread for the slot it takes next.
  bool WaitingForRoom = false;
  bool WaitingForSlot = false;
};

// Cuts a slot that was read, lists its distinct words (with a table: on one thread they
// are entered as they come) and groups them by entering worker.
void CutSlot(CutKernel kernel, const Grouping& grouping, DistinctTable* table, Slot& slot) {
  if (slot.Kind != SlotKind::Text) return;
  unsigned char* const data = slot.Buffer + CarryRoom;
  const CutText text{slot.Buffer, data - slot.Carry, data + slot.Length, slot.Last};
  const CutResult cut = CutWords(kernel, text, slot.Records);
  slot.RecordCount = cut.RecordCount;
  slot.LineFeeds = cut.LineFeeds;
  ListFirsts(table, slot);
  GroupRecords(grouping, slot);
}

// The chunks of plain files are read outside ReadLock (a small file is also closed
// there), so that the reading threads read many small files, or the chunks of a large
// one, side by side; the text of a compressed file is decoded chunk by chunk in order
// under it. A thread that finds ReadLock taken opens files ahead meanwhile.
// PERF NOTES: reading the chunks of a large plain file side by side took the gcc sources
// in one file (629 MB) from 0.35 to 0.30 s on 13 CPUs, where ReadLock had been held
// 0.17 s of the run (2026-12-22).
void ReadingStage(ListReader& reader, Ring& ring, const Grouping& grouping) {
  DistinctTable table;
  CreateDistinctTable(table);  // without it every word is entered
  struct Release {
    DistinctTable& Table;
    ~Release() { ReleaseDistinctTable(Table); }
  } release{table};
  for (;;) {
    Slot* slot;
    DeferredRead deferred;
    bool list = true;
    {
      // Every turn opens one file ahead first, so the window ahead stays full and the
      // holder of ReadLock seldom opens one itself.
      OpenAhead(reader);
      std::unique_lock<platform::ScanMutex> reading(ring.ReadLock, std::try_to_lock);
      while (!reading.owns_lock()) {
        if (!OpenAhead(reader)) reading.lock();
        else reading.try_lock();
      }
      {
        std::unique_lock<platform::ScanMutex> hold(ring.Lock);
        ring.WaitingForRoom = true;
        ring.Emptied.wait(hold, [&] { return ring.Stop || ring.ReadingDone || ring.Claimed - ring.Taken < ring.Count; });
        ring.WaitingForRoom = false;
        if (ring.Stop || ring.ReadingDone) return;
        if (ring.ListWhenBehind) list = ring.Claimed - ring.Taken >= ring.Count / 2;
        slot = &ring.Slots[ring.Claimed++ % ring.Count];
      }
      ReadNextEvent(reader, *slot, &deferred);
      if (EndsScan(slot->Kind)) {
        std::lock_guard<platform::ScanMutex> hold(ring.Lock);
        ring.ReadingDone = true;
      }
    }
    if (deferred.Pending() && !ReadDeferred(deferred, *slot)) {
      std::lock_guard<platform::ScanMutex> hold(ring.Lock);
      ring.ReadingDone = true;
    }
    CutSlot(ring.Kernel, grouping, list ? &table : nullptr, *slot);
    bool wake;
    {
      std::lock_guard<platform::ScanMutex> hold(ring.Lock);
      slot->Ready = true;
      wake = ring.WaitingForSlot && slot == &ring.Slots[ring.Taken % ring.Count];
    }
    if (wake) ring.Filled.notify_one();
  }
}

struct Stages {
  EnteringCrew Crew;
  Settler Settle;
};

// Enters a batch of slots, then settles them in order; Done when the scan ends in it.
Settled EnterAndSettle(Stages& stages, Slot* const* batch, std::size_t count, ScanOutcome* outcome) {
  EnterBatch(stages.Crew, batch, count);
  for (std::size_t b = 0; b < count; ++b) {
    const std::size_t failure = FirstFailure(stages.Crew, b);
    if (SettleSlot(stages.Settle, *batch[b], failure, batch + b + 1, count - b - 1, outcome) == Settled::Done) {
      return Settled::Done;
    }
  }
  return Settled::Continue;
}

// Takes the ready slots in order, as many as are ready (up to BatchWords words), as one
// batch.
ScanOutcome EnteringStage(Stages& stages, Ring& ring) {
  ScanOutcome outcome = ScanOutcome::Complete;
  std::unique_ptr<Slot*[]> batch(new Slot*[ring.Count]);
  for (;;) {
    std::size_t count = 0;
    {
      std::unique_lock<platform::ScanMutex> hold(ring.Lock);
      Slot* const first = &ring.Slots[ring.Taken % ring.Count];
      ring.WaitingForSlot = true;
      ring.Filled.wait(hold, [&] { return first->Ready; });
      ring.WaitingForSlot = false;
      std::size_t words = 0;
      while (count < ring.Count / 2 && words < BatchWords) {
        Slot* const slot = &ring.Slots[(ring.Taken + count) % ring.Count];
        if (!slot->Ready || ring.Taken + count == ring.Claimed) break;
        batch[count++] = slot;
        words += slot->RecordCount;
        if (EndsScan(slot->Kind)) break;
      }
    }
    const Settled settled = EnterAndSettle(stages, batch.get(), count, &outcome);
    bool wake;
    {
      std::lock_guard<platform::ScanMutex> hold(ring.Lock);
      for (std::size_t b = 0; b < count; ++b) batch[b]->Ready = false;
      ring.Taken += count;
      if (settled == Settled::Done) ring.Stop = true;
      wake = ring.WaitingForRoom;
    }
    if (wake) ring.Emptied.notify_one();
    if (settled == Settled::Done) return outcome;
  }
}

// The one-thread path: read, cut, enter and settle one slot at a time.
ScanOutcome RunInTurn(ListReader& reader, Stages& stages, Ring& ring) {
  ScanOutcome outcome = ScanOutcome::Complete;
  Slot* const slot = &ring.Slots[0];
  do {
    ReadNextEvent(reader, *slot);
    CutSlot(ring.Kernel, stages.Crew.Groups, nullptr, *slot);
  } while (EnterAndSettle(stages, &slot, 1, &outcome) == Settled::Continue);
  return outcome;
}

// Starts the reading threads (as many as can be had, up to `wanted`) and runs the
// entering stage on this thread; with no reading thread, runs everything in turn.
ScanOutcome RunStages(ListReader& reader, Stages& stages, Ring& ring, std::size_t wanted) {
  std::thread reading[MaxReadingThreads];
  std::size_t started = 0;
  if (ring.Count > 1) {
    for (; started < std::min<std::size_t>(wanted, MaxReadingThreads); ++started) {
      if (!platform::StartThread(reading[started], ReadingStage, std::ref(reader), std::ref(ring), std::cref(stages.Crew.Groups))) {
        break;
      }
    }
  }
  if (started == 0) return RunInTurn(reader, stages, ring);
  const ScanOutcome outcome = EnteringStage(stages, ring);
  for (std::size_t i = 0; i < started; ++i) reading[i].join();
  return outcome;
}

}  // namespace

std::size_t ScanSlotBytes() { return SlotMemoryBytes; }

ScanOutcome ScanFileList(const ScanInput& input, WordStore& store, shared::RunTotals& totals) {
  ThreadLayout layout{input.ReadingThreads, input.EnteringThreads};
  if (input.ChooseThreads) layout = LayoutForCpus(platform::UsableCpus());
  AllowDecodeThreads(layout.ReadingThreads > 0);
  // The slots are allocated for the layout; without memory for the ring the scan runs on
  // one thread with one slot, and without that it cannot run.
  ScanSlots slots;
  if (layout.ReadingThreads == 0 || !AllocateScanSlots(slots, RingSlots)) {
    layout = {0, layout.EnteringThreads};
    if (!AllocateScanSlots(slots, 1)) {
      shared::PrintMemoryDenied(input.Console);
      return ScanOutcome::NoMemory;
    }
  }
  std::unique_ptr<ListReader> reader(new (std::nothrow) ListReader);
  if (reader == nullptr) {
    ReleaseScanSlots(slots);
    shared::PrintMemoryDenied(input.Console);
    return ScanOutcome::NoMemory;
  }
  reader->ListFile = input.ListFile;
  reader->ListFileSize = input.ListFileSize;

  Ring ring;
  ring.Slots = slots.Slots;
  ring.Count = slots.Count;
  ring.Kernel = input.Kernel;
  ring.ListWhenBehind = layout.ReadingThreads == 1;
  Stages stages;
  stages.Settle = {input.Console, input.ListFileName, &totals, &store, 0, isatty(fileno(input.Console)) != 0};
  StartWorkers(stages.Crew, store, layout.EnteringThreads);
  const ScanOutcome outcome = RunStages(*reader, stages, ring, layout.ReadingThreads);
  StopWorkers(stages.Crew);
  CloseListReader(*reader);
  ReleaseScanSlots(slots);
  RaiseHighWater(store);
  return outcome;
}

}  // namespace collect
