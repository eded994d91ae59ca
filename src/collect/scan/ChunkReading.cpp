/*
 * Carries a claimed buffer from the cursor's next event to cut and grouped words. TakeEvent must
 * come first, because it zeroes the counts that packing and cutting build on; PackSmallFiles may
 * then add files, ReadChunkBytes fetches what was deferred, and CutChunk works on the bytes. The
 * threads share one time of the last disk wait, which decides when sleepers wake and when reads
 * are announced ahead.
 */
#include "collect/scan/ChunkReading.h"

#include <chrono>
#include <cstring>

#include "collect/ScanTuning.h"

namespace collect {

std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ReadsWaitOnDisk(const DiskWaits& disk, std::int64_t now) {
  return disk.Always || now - disk.WaitedAt.load(std::memory_order_relaxed) < ColdReadNanos;
}

void NoteDiskWait(DiskWaits& disk, std::int64_t now) {
  // From a cold cache every thread notes a wait at every file: one noted within the last
  // few milliseconds is left as it is, so that they seldom write the figure.
  if (now - disk.WaitedAt.load(std::memory_order_relaxed) < ColdReadNanos / 16) return;
  // Of several threads noting a wait together, the exchange gives the old time to one, which wakes
  // the sleepers; the others get a fresh time back.
  const std::int64_t before = disk.WaitedAt.exchange(now, std::memory_order_relaxed);
  if (now - before >= ColdReadNanos / 2) WakeDiskWaiters(disk);
}

void WakeDiskWaiters(DiskWaits& disk) {
  disk.Woken.fetch_add(1);
  disk.Woken.notify_all();
}

void SleepUntilDiskWaits(DiskWaits& disk, const std::atomic<bool>& stopped) {
  // Woken is read before the looks, so that a wake between them ends the wait at once.
  const std::uint32_t woken = disk.Woken.load();
  if (stopped.load() || ReadsWaitOnDisk(disk, NowNanos())) return;
  // A disk wait and the end of the scan raise the same counter, so the caller has to look again to
  // tell which one woke it.
  disk.Woken.wait(woken);
}

void TakeEvent(ChunkCursor& cursor, ChunkBuffer& chunk, DeferredRead* deferred) {
  chunk.RecordCount = 0;
  chunk.FirstCount = 0;
  chunk.PackedCount = 0;
  NextChunkEvent(cursor, ChunkData(chunk), chunk.Event, deferred);
}

void PackSmallFiles(ChunkCursor& cursor, ChunkBuffer& chunk) {
  std::size_t used = chunk.Event.Length;
  while (chunk.PackedCount < MaxPackedFiles - 1) {
    // Rounds up to a multiple of 64: when used + PadBytes is 130, 193 / 64 is 3 and the file
    // starts at 192.
    const std::size_t start = (used + PadBytes + 63) / 64 * 64;
    if (start >= ScanChunkBytes) return;
    ChunkPiece& piece = chunk.Packed[chunk.PackedCount];
    piece.Start = start;
    piece.Deferred = {};
    if (!NextPlainFileEvent(cursor, ScanChunkBytes - start, ChunkData(chunk) + start, piece.Event, &piece.Deferred)) return;
    ++chunk.PackedCount;
    used = start + piece.Event.Length;
  }
}

bool ReadChunkBytes(DeferredRead& deferred, ChunkBuffer& chunk, DiskWaits& disk) {
  const std::int64_t now = NowNanos();
  if (deferred.Pending() && !DeferredCached(deferred)) NoteDiskWait(disk, now);
  // A wait noted just above already counts here, so the chunk that first meets a cold cache
  // announces its reads too.
  if (ReadsWaitOnDisk(disk, now)) {
    AdviseDeferred(deferred, chunk.Event.Length);
    for (std::size_t k = 0; k < chunk.PackedCount; ++k) AdviseDeferred(chunk.Packed[k].Deferred, chunk.Packed[k].Event.Length);
  }
  bool read = !deferred.Pending() || ReadDeferred(deferred, ChunkData(chunk), chunk.Event);
  for (std::size_t k = 0; k < chunk.PackedCount; ++k) {
    ChunkPiece& piece = chunk.Packed[k];
    if (!read) {
      CloseTextSource(piece.Deferred.Source);
      continue;
    }
    read = ReadDeferred(piece.Deferred, ChunkData(chunk) + piece.Start, piece.Event);
    if (!read) chunk.PackedCount = k + 1;
  }
  if (!read && chunk.Event.Kind != ChunkKind::Text) chunk.PackedCount = 0;
  return read;
}

void CutChunk(CutKernel kernel, const Grouping& grouping, DistinctTable* table, ChunkBuffer& chunk) {
  if (chunk.Event.Kind != ChunkKind::Text) return;
  CutChunkWords(kernel, table, chunk);
  GroupRecords(grouping, chunk);
  // Clears just the flags in use, one per entry of Firsts, so this has to follow the cutting that
  // sets FirstCount.
  std::memset(chunk.Added, 0, chunk.FirstCount);
}

}  // namespace collect
