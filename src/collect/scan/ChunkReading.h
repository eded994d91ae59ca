// Filling a claimed chunk buffer (ChunkRing.h): the next event taken from the cursor, the
// whole small files packed behind it, their bytes read, and the chunk cut into words,
// its distinct words listed and grouped by entering group. Who runs these when, and on
// which thread, is the scan's scheduling (TextScanner.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "collect/cut/WordCutter.h"
#include "collect/scan/ChunkCursor.h"
#include "collect/scan/ChunkRing.h"
#include "collect/scan/ChunkWords.h"
#include "collect/scan/WordEntering.h"

namespace collect {

// When a read last had to wait on the disk (its file's bytes were not in the page cache,
// at the read of a chunk or at the open of a file ahead): while that is recent, the
// threads kept for such reads take part. They sleep on Woken otherwise, which is raised
// when reads begin to wait again after a pause, and when the scan stops. Always is set
// before any thread starts.
struct DiskWaits {
  std::atomic<std::int64_t> WaitedAt{INT64_MIN / 2};
  std::atomic<std::uint32_t> Woken{0};
  bool Always = false;
};

// The steady clock in nanoseconds, for DiskWaits.
std::int64_t NowNanos();

// Whether reads have waited on the disk within the last ColdReadNanos (ScanTuning.h).
bool ReadsWaitOnDisk(const DiskWaits& disk, std::int64_t now);

// Notes a read that waited on the disk just now, and wakes the sleeping threads kept for
// such reads when reads had not waited for half of ColdReadNanos or more (so that a thread
// that found them not waiting a moment before is woken too).
void NoteDiskWait(DiskWaits& disk, std::int64_t now);

// Wakes every thread sleeping in SleepUntilDiskWaits (the scan has stopped).
void WakeDiskWaiters(DiskWaits& disk);

// For a thread kept for reads that wait on the disk: sleeps while they do not, until
// NoteDiskWait or WakeDiskWaiters wakes it, or returns at once when `stopped` is set.
void SleepUntilDiskWaits(DiskWaits& disk, const std::atomic<bool>& stopped);

// Takes the next event from the cursor into the buffer.
void TakeEvent(ChunkCursor& cursor, ChunkBuffer& chunk, DeferredRead* deferred);

// Behind a whole small file just taken, takes the next listed files that are opened
// ahead as plain files and whose bytes fit behind it, each PadBytes or more (a multiple
// of 64 bytes from the chunk's start) behind the one before, so that cutting one never
// touches the next, and the last one's padding stays in the buffer.
void PackSmallFiles(ChunkCursor& cursor, ChunkBuffer& chunk);

// Reads the bytes of the chunk and of the files packed behind it; false when one could
// not be read: that file's event is then its CannotRead, the buffer's last, and the files
// behind it are closed unread. Whether the first file's bytes are in the page cache is
// asked first; while reads wait on the disk, every file's bytes are asked for before any
// is read, so that the disk has them all to read at once rather than one after another.
bool ReadChunkBytes(DeferredRead& deferred, ChunkBuffer& chunk, DiskWaits& disk);

// Cuts a chunk that was read, and each file packed behind it up to the first that could
// not be read, lists its distinct words (without a table every record) and groups them
// by entering group.
void CutChunk(CutKernel kernel, const Grouping& grouping, DistinctTable* table, ChunkBuffer& chunk);

}  // namespace collect
