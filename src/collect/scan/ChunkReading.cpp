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

void TakeEvent(ChunkCursor& cursor, ChunkBuffer& chunk, DeferredRead* deferred) {
  chunk.RecordCount = 0;
  chunk.FirstCount = 0;
  chunk.PackedCount = 0;
  NextChunkEvent(cursor, ChunkData(chunk), chunk.Event, deferred);
}

void PackSmallFiles(ChunkCursor& cursor, ChunkBuffer& chunk) {
  std::size_t used = chunk.Event.Length;
  while (chunk.PackedCount < MaxPackedFiles - 1) {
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
  if (deferred.Pending() && !DeferredCached(deferred)) disk.WaitedAt.store(now, std::memory_order_relaxed);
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
  std::memset(chunk.Added, 0, chunk.FirstCount);
}

}  // namespace collect
