#include "collect/scan/TextScanner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "collect/ScanTuning.h"
#include "collect/scan/CapacityFailure.h"
#include "collect/scan/ChunkCursor.h"
#include "collect/scan/ChunkReading.h"
#include "collect/scan/ChunkRing.h"
#include "collect/scan/ChunkWords.h"
#include "collect/scan/ScanSettling.h"
#include "collect/scan/ScanThreads.h"
#include "collect/scan/WordEntering.h"
#include "collect/text/FilesAhead.h"
#include "platform/Cpus.h"
#include "platform/Descriptors.h"
#include "platform/FileAccess.h"
#include "platform/ScanLock.h"
#include "platform/Threads.h"
#include "shared/Console.h"

// The scan's work is cut into pieces that any thread may take: reading, cutting and
// listing the next chunk in list order (ChunkReading.h, from ChunkCursor.h, WordCutter.h
// and ChunkWords.h),
// entering a chunk's words of one entering group's letters, each group in list order
// (WordEntering.h), and settling the next chunk in list order (ScanSettling.h). The
// chunks meet in a ring of buffers (ChunkRing.h); every thread takes whichever piece is
// waiting, the settling first, then the entering, then the reading, and sleeps only when
// none is. So the entering of new words is shared among the threads wherever the words
// are new, the in-order part is only the settling of each chunk, and the console, the
// counts and the moment of a capacity failure are exactly those of one pass over the
// text. With one thread the same pieces run in turn on one buffer, with no hand-over at
// all.

namespace collect {

namespace {

// Set before any thread starts; read-only for every thread after.
struct RingShape {
  ChunkBuffer* Buffers = nullptr;
  std::size_t Count = 0;
  std::unique_ptr<ChunkBuffer*[]> Later;  // Count places, for the chunks taken back after a failure
  CutKernel Kernel = CutKernel::Blocks;
  std::size_t RecentSets = RecentWordSets;  // of each reading thread's table (ChunkWords.h)
};

// The next event's turn: the cursor belongs to the thread that holds Lock, which claims a
// buffer and takes the event into it, in list order; the chunk's bytes of a plain file
// are read, those of a file read by its units copied (TextLease.h), and every chunk cut,
// outside it. A thread that finds Lock taken opens files
// ahead meanwhile. (Reading the chunks of a large plain file side by side, outside Lock,
// made the gcc sources in one file, src, faster on many CPUs, where Lock had been held
// half the run.)
struct ReadTurn {
  platform::ScanMutex Lock;
  ChunkCursor Cursor;
};

// Under Lock: the chunks claimed by the reading and freed by the settling. Who owns a
// buffer when is written at ChunkBuffer (ChunkRing.h).
struct RingCounters {
  platform::ScanMutex Lock;
  std::uint64_t Claimed = 0;  // chunks claimed; chunk n is in buffer n % Count
  std::uint64_t Taken = 0;    // chunks settled, whose buffers are free again
  bool ReadingDone = false;   // the scan's last event has been claimed
  bool Stop = false;          // the settling needs no more
};

// The settling's turn: Busy is taken with an exchange and given back with a store; its
// holder owns Settle, Next, Outcome and Failure.
struct SettleTurn {
  std::atomic<bool> Busy{false};
  Settler Settle;
  std::atomic<std::uint64_t> Next{0};  // the next chunk to settle; read by anyone, written by the holder
  ScanOutcome Outcome = ScanOutcome::Complete;
  // Where the scan ended: the last chunk settled and, at a capacity failure, its record.
  std::uint64_t EndChunk = 0;
  std::size_t Failure = 0;
};

// Every change that may give a waiting thread work raises Changes; a thread that found
// nothing to do sleeps until it moves (and says so in Waiters, so that nobody wakes
// threads that are not asleep).
struct Changes {
  std::atomic<std::uint64_t> Count{0};
  std::atomic<unsigned> Waiters{0};
};

struct Scan {
  RingShape Shape;
  ReadTurn Reading;
  RingCounters Counters;
  EnteringCrew Crew;
  SettleTurn Settling;
  Changes Changed;
  DiskWaits Disk;
  std::atomic<bool> Stopped{false};  // set once the settling ends the scan
};

void Announce(Changes& changes) {
  changes.Count.fetch_add(1);
  if (changes.Waiters.load() != 0) changes.Count.notify_all();
}

void WaitForChange(Changes& changes, std::uint64_t seen) {
  changes.Waiters.fetch_add(1);
  changes.Count.wait(seen);
  changes.Waiters.fetch_sub(1);
}

bool IsCut(const ChunkBuffer& chunk, std::uint64_t seq) { return chunk.CutSeq.load(std::memory_order_acquire) == seq + 1; }

// Whether chunk `seq` is cut and every group has entered it.
bool Settleable(Scan& scan, std::uint64_t seq) {
  if (!IsCut(scan.Shape.Buffers[seq % scan.Shape.Count], seq)) return false;
  for (std::size_t g = 0; g < scan.Crew.Groups.Count; ++g) {
    if (scan.Crew.Group[g].Entered.load(std::memory_order_acquire) <= seq) return false;
  }
  return true;
}

// Settles the chunks that are ready, in order, while nobody else does; false when there
// was none.
bool TrySettle(Scan& scan) {
  SettleTurn& turn = scan.Settling;
  bool settled = false;
  do {
    if (scan.Stopped.load() || turn.Busy.exchange(true)) return settled;
    bool freed = false;
    while (!scan.Stopped.load(std::memory_order_relaxed) && Settleable(scan, turn.Next)) {
      const std::uint64_t seq = turn.Next.load(std::memory_order_relaxed);
      const ChunkBuffer& chunk = scan.Shape.Buffers[seq % scan.Shape.Count];
      const std::size_t failure = FirstFailure(scan.Crew, chunk);
      const Settled done = SettleChunk(turn.Settle, chunk, failure, AddedWords(scan.Crew, chunk), &turn.Outcome);
      settled = true;
      if (done == Settled::Done) {
        // The chunk's buffer stays claimed: its words are taken back once every thread stops.
        turn.EndChunk = seq;
        turn.Failure = failure;
        {
          std::lock_guard<platform::ScanMutex> hold(scan.Counters.Lock);
          scan.Counters.Stop = true;
        }
        scan.Stopped.store(true);
        WakeDiskWaiters(scan.Disk);
        break;
      }
      turn.Next.store(seq + 1);
      std::lock_guard<platform::ScanMutex> hold(scan.Counters.Lock);
      scan.Counters.Taken = seq + 1;
      freed = true;
    }
    turn.Busy.store(false);
    if (freed || scan.Stopped.load()) Announce(scan.Changed);
  } while (!scan.Stopped.load() && Settleable(scan, turn.Next));
  return settled;
}

// Enters group g's chunks that are cut, in order, while nobody else does; false when there
// was none.
bool TryEnterGroup(Scan& scan, std::size_t g) {
  EnterGroup& group = scan.Crew.Group[g];
  const RingShape& shape = scan.Shape;
  bool entered = false;
  for (;;) {
    const std::uint64_t next = group.Entered.load();
    if (next == NoMoreChunks || scan.Stopped.load() || !IsCut(shape.Buffers[next % shape.Count], next)) break;
    if (group.Busy.exchange(true)) break;
    bool more = true;
    while (more && !scan.Stopped.load(std::memory_order_relaxed) && IsCut(shape.Buffers[group.Next % shape.Count], group.Next)) {
      ChunkBuffer& chunk = shape.Buffers[group.Next % shape.Count];
      more = EnterGroupChunk(scan.Crew, g, chunk);
      ++group.Next;
      // A group that found a word with no room enters nothing more: one pass ends there.
      group.Entered.store(more ? group.Next : NoMoreChunks, std::memory_order_release);
      entered = true;
    }
    group.Busy.store(false);
    if (entered) Announce(scan.Changed);
    if (!more) break;
  }
  return entered;
}

// Enters whatever chunks some group has waiting, starting at group `from` so that the
// threads spread over the groups; false when there was none.
bool TryEnter(Scan& scan, std::size_t from) {
  bool entered = false;
  const std::size_t count = scan.Crew.Groups.Count;
  for (std::size_t k = 0; k < count; ++k) entered |= TryEnterGroup(scan, (from + k) % count);
  return entered;
}

// Opens the next file ahead (OpenAhead), noting a read that waited on the disk there.
bool OpenFileAhead(Scan& scan, FilesAhead& files) {
  bool waited = false;
  const bool opened = OpenAhead(files, &waited);
  if (waited) NoteDiskWait(scan.Disk, NowNanos());
  return opened;
}

// Claims the next buffer, takes the next event into it, reads and cuts it; false when
// there is no room in the ring or nothing left to read.
bool TryRead(Scan& scan, DistinctTable& table) {
  const RingShape& shape = scan.Shape;
  ReadTurn& turn = scan.Reading;
  RingCounters& counters = scan.Counters;
  FilesAhead& files = *turn.Cursor.Files;
  std::uint64_t seq;
  // A chunk of a file read by its units is lent in the turn and copied after it.
  TextLease lease;
  DeferredRead deferred;
  deferred.Lease = &lease;
  {
    {
      std::lock_guard<platform::ScanMutex> hold(counters.Lock);
      if (counters.Stop || counters.ReadingDone || counters.Claimed - counters.Taken >= shape.Count) return false;
    }
    // Every turn opens a few files ahead first, so the window ahead stays full and the
    // holder of the read turn seldom opens one itself, though a buffer may take many small
    // files at once (OpenedPerTurn, ScanTuning.h).
    for (std::size_t opened = 0; opened < OpenedPerTurn && OpenFileAhead(scan, files); ++opened) {
    }
    std::unique_lock<platform::ScanMutex> reading(turn.Lock, std::try_to_lock);
    while (!reading.owns_lock()) {
      if (!OpenFileAhead(scan, files)) reading.lock();
      else reading.try_lock();
    }
    {
      std::lock_guard<platform::ScanMutex> hold(counters.Lock);
      if (counters.Stop || counters.ReadingDone || counters.Claimed - counters.Taken >= shape.Count) return false;
      seq = counters.Claimed++;
    }
    ChunkBuffer& chunk = shape.Buffers[seq % shape.Count];
    chunk.Seq = seq;
    TakeEvent(turn.Cursor, chunk, &deferred);
    if (deferred.Source.Fd >= 0) PackSmallFiles(turn.Cursor, chunk);
    if (EndsScan(chunk.Event.Kind)) {
      std::lock_guard<platform::ScanMutex> hold(counters.Lock);
      counters.ReadingDone = true;
    }
  }
  ChunkBuffer& chunk = shape.Buffers[seq % shape.Count];
  if (!ReadChunkBytes(deferred, chunk, scan.Disk)) {
    std::lock_guard<platform::ScanMutex> hold(counters.Lock);
    counters.ReadingDone = true;
  }
  CutChunk(shape.Kernel, scan.Crew.Groups, &table, chunk);
  chunk.CutSeq.store(seq + 1, std::memory_order_release);
  Announce(scan.Changed);
  return true;
}

// What every thread of the threaded layouts runs, the calling thread included. A thread
// kept for reads that wait on the disk (`diskWait`) takes part only while they do, and
// otherwise sleeps until they wait again (it is never among the threads waiting for a
// change then); its tables are had when it first takes part.
void ScanLoop(Scan& scan, std::size_t index, bool diskWait) {
  DistinctTable table;
  bool made = false;
  struct Release {
    DistinctTable& Table;
    ~Release() { ReleaseDistinctTable(Table); }
  } release{table};
  const std::size_t from = index * 7 % scan.Crew.Groups.Count;
  for (;;) {
    if (scan.Stopped.load()) return;
    if (diskWait && !ReadsWaitOnDisk(scan.Disk, NowNanos())) {
      SleepUntilDiskWaits(scan.Disk, scan.Stopped);
      continue;
    }
    if (!made) {
      CreateDistinctTable(table, scan.Shape.RecentSets);  // without it every word is entered
      made = true;
    }
    const std::uint64_t seen = scan.Changed.Count.load();
    if (scan.Stopped.load()) return;
    if (TrySettle(scan)) continue;
    if (TryEnter(scan, from)) continue;
    if (TryRead(scan, table)) continue;
    if (scan.Stopped.load()) return;
    WaitForChange(scan.Changed, seen);
  }
}

// After the scan ended before the list's end, with every thread stopped: takes back what
// was entered past where it ended (a capacity failure's record, or the chunk of a file
// that cannot be read), in that chunk and in every later chunk that was cut, so that the
// store's use is that of one pass.
void TakeBackPastFailure(Scan& scan) {
  const SettleTurn& turn = scan.Settling;
  const RingShape& shape = scan.Shape;
  ChunkBuffer** const later = shape.Later.get();
  std::size_t count = 0;
  for (std::uint64_t seq = turn.EndChunk + 1; seq < scan.Counters.Claimed; ++seq) {
    ChunkBuffer& chunk = shape.Buffers[seq % shape.Count];
    if (IsCut(chunk, seq)) later[count++] = &chunk;
  }
  TakeBack(*scan.Crew.Store, shape.Buffers[turn.EndChunk % shape.Count], turn.Failure, later, count);
}

// The one-thread path: read, cut, enter and settle one buffer at a time.
ScanOutcome RunInTurn(Scan& scan) {
  SettleTurn& turn = scan.Settling;
  ChunkBuffer& chunk = scan.Shape.Buffers[0];
  // Listing the words as they are cut leaves the entering the few that the table does not
  // know (ChunkWords.h); without the table's memory every record is entered.
  DistinctTable table;
  CreateDistinctTable(table, scan.Shape.RecentSets);
  struct Release {
    DistinctTable& Table;
    ~Release() { ReleaseDistinctTable(Table); }
  } release{table};
  for (;;) {
    TakeEvent(scan.Reading.Cursor, chunk, nullptr);
    CutChunk(scan.Shape.Kernel, scan.Crew.Groups, &table, chunk);
    for (std::size_t g = 0; g < scan.Crew.Groups.Count; ++g) EnterGroupChunk(scan.Crew, g, chunk);
    const std::size_t failure = FirstFailure(scan.Crew, chunk);
    if (SettleChunk(turn.Settle, chunk, failure, AddedWords(scan.Crew, chunk), &turn.Outcome) == Settled::Done) {
      if (turn.Outcome == ScanOutcome::PortionFull) TakeBack(*scan.Crew.Store, chunk, failure, nullptr, 0);
      return turn.Outcome;
    }
  }
}

// Starts the other threads (as many as can be had, up to `wanted`, and up to `waiting`
// more for reads that wait on the disk) and runs the scan's loop on this thread too; with
// no other thread and one buffer, runs everything in turn.
ScanOutcome RunThreads(Scan& scan, std::size_t wanted, std::size_t waiting) {
  if (scan.Shape.Count == 1) return RunInTurn(scan);
  std::thread threads[MaxReadingThreads];
  std::size_t started = 0;
  for (; started < std::min<std::size_t>(wanted, MaxReadingThreads); ++started) {
    if (!platform::StartThread(threads[started], ScanLoop, std::ref(scan), started + 1, false)) break;
  }
  // Only beside threads that were all had: where threads are refused, none is kept waiting.
  const std::size_t busy = started;
  if (busy == std::min<std::size_t>(wanted, MaxReadingThreads)) {
    for (; started < std::min<std::size_t>(busy + waiting, MaxReadingThreads); ++started) {
      if (!platform::StartThread(threads[started], ScanLoop, std::ref(scan), started + 1, true)) break;
    }
  }
  ScanLoop(scan, 0, false);
  for (std::size_t i = 0; i < started; ++i) threads[i].join();
  if (scan.Settling.Outcome != ScanOutcome::Complete) TakeBackPastFailure(scan);
  return scan.Settling.Outcome;
}

// What the scan holds besides the store, allocated together so that a refusal is seen once.
struct ScanMemory {
  FilesAhead Files;
  Scan Scanning;
};

}  // namespace

std::size_t ScanChunkMemoryBytes() { return ChunkMemoryBytes; }

ScanOutcome ScanFileList(const ScanInput& input, WordStore& store, shared::RunTotals& totals) {
  ThreadLayout layout{input.ReadingThreads, input.EnteringGroups, input.DiskWaitThreads};
  if (input.ChooseThreads) layout = LayoutForCpus(platform::UsableCpus());
  layout = WithinDescriptorLimit(layout, platform::DescriptorLimit());
  AllowDecodeThreads(layout.ReadingThreads > 0);
  // The buffers are allocated for the layout; without memory for the ring the scan runs
  // on one thread with one buffer, and without that it cannot run.
  ChunkRing buffers;
  if (layout.ReadingThreads == 0 || !AllocateChunkRing(buffers, RingChunks)) {
    layout = {0, layout.EnteringGroups, 0};
    if (!AllocateChunkRing(buffers, 1)) {
      shared::PrintMemoryDenied(input.Console);
      return ScanOutcome::NoMemory;
    }
  }
  std::unique_ptr<ScanMemory> memory(new (std::nothrow) ScanMemory);
  if (memory != nullptr) memory->Scanning.Shape.Later.reset(new (std::nothrow) ChunkBuffer*[buffers.Count]);
  if (memory == nullptr || memory->Scanning.Shape.Later == nullptr) {
    ReleaseChunkRing(buffers);
    shared::PrintMemoryDenied(input.Console);
    return ScanOutcome::NoMemory;
  }
  FilesAhead& files = memory->Files;
  files.Window.List.File = input.ListFile;
  files.Window.List.Size = input.ListFileSize;

  Scan& scan = memory->Scanning;
  scan.Shape.Buffers = buffers.Buffers;
  scan.Shape.Count = buffers.Count;
  scan.Shape.Kernel = input.Kernel;
  if (input.RecentWordSets != 0) scan.Shape.RecentSets = input.RecentWordSets;
  scan.Reading.Cursor.Files = &files;
  scan.Settling.Settle = {input.Console, input.ListFileName, &totals, &store, 0, isatty(fileno(input.Console)) != 0};
  CreateGroups(scan.Crew, store, layout.EnteringGroups);
  scan.Disk.Always = input.DiskWaitAlways;
  const ScanOutcome outcome = RunThreads(scan, layout.ReadingThreads, layout.DiskWaitThreads);
  ReleaseGroups(scan.Crew);
  CloseChunkCursor(scan.Reading.Cursor);
  CloseFilesAhead(files);
  ReleaseChunkRing(buffers);
  RaiseHighWater(store);
  return outcome;
}

}  // namespace collect
