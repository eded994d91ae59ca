#include "sort/SortedRewrite.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "platform/Cpus.h"
#include "platform/FileAccess.h"
#include "platform/ReplacedFile.h"
#include "platform/Threads.h"
#include "sort/SortTuning.h"

namespace sort {

namespace {

// Appends the lines of entries from `i` on, up to `end`, to the `*filled` bytes of `lines`
// while they fit in OutBytes; returns the first entry left out (`end` when all fit). Each
// word is fetched FetchAhead entries before it is copied (SortTuning.h).
std::uint32_t AppendLines(const SortEntry* index, std::uint32_t i, std::uint32_t end, char* lines, std::size_t* filled) {
  for (; i < end; ++i) {
    if (i + FetchAhead < end) __builtin_prefetch(index[i + FetchAhead]);
    const char* const word = reinterpret_cast<const char*>(index[i]);
    const std::size_t length = std::strlen(word);
    if (*filled + length + 2 > OutBytes) break;
    std::memcpy(lines + *filled, word, length);
    lines[*filled + length] = '\r';
    lines[*filled + length + 1] = '\n';
    *filled += length + 2;
  }
  return i;
}

bool WriteLines(std::FILE* out, char* lines, const SortEntry* index, std::uint32_t count) {
  bool written = true;
  std::size_t filled = 0;
  for (std::uint32_t i = 0; i < count && written;) {
    i = AppendLines(index, i, count, lines, &filled);
    if (i == count) break;
    written = platform::WriteBytes(out, lines, filled);
    filled = 0;
    const char* const word = reinterpret_cast<const char*>(index[i]);
    const std::size_t length = std::strlen(word);
    if (length + 2 > OutBytes) {  // a line longer than the buffer goes out by itself
      written = written && platform::WriteBytes(out, word, length) && platform::WriteBytes(out, "\r\n", 2);
      ++i;
    }
  }
  return written && platform::WriteBytes(out, lines, filled);
}

// The lines are gathered a block of entries at a time by helper threads, ahead of the one
// thread that writes them in order (SortTuning.h: BlockEntries, GatheringThreads).
struct GatheredBlock {
  char* Lines = nullptr;
  std::size_t Bytes = 0;
  std::uint32_t Gathered = 0;  // entries gathered: fewer than the block's when a line did not fit
  std::atomic<std::uint64_t> Ready{0};  // the block's number + 1 once gathered
};

// Written and Abandoned by the writer alone; Claimed by the gatherers.
struct Gathering {
  const SortEntry* Index = nullptr;
  std::uint32_t Count = 0;
  std::uint64_t Blocks = 0;
  GatheredBlock Slots[GatheredBlocks];
  std::atomic<std::uint64_t> Claimed{0};
  std::atomic<std::uint64_t> Written{0};  // blocks written; block b takes its slot once b < Written + GatheredBlocks
  std::atomic<bool> Abandoned{false};
};

std::uint32_t BlockEnd(const Gathering& g, std::uint64_t block) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(g.Count, (block + 1) * BlockEntries));
}

// Gathers the block's lines into its slot, as many as fit.
void GatherBlock(Gathering& g, std::uint64_t block, GatheredBlock& slot) {
  const auto first = static_cast<std::uint32_t>(block * BlockEntries);
  slot.Bytes = 0;
  slot.Gathered = AppendLines(g.Index, first, BlockEnd(g, block), slot.Lines, &slot.Bytes) - first;
}

void Gather(Gathering& g) {
  for (std::uint64_t block = g.Claimed++; block < g.Blocks; block = g.Claimed++) {
    for (std::uint64_t w = g.Written.load(); block >= w + GatheredBlocks; w = g.Written.load()) {
      if (g.Abandoned.load()) return;
      g.Written.wait(w);
    }
    if (g.Abandoned.load()) return;
    GatheredBlock& slot = g.Slots[block % GatheredBlocks];
    GatherBlock(g, block, slot);
    slot.Ready.store(block + 1, std::memory_order_release);
    slot.Ready.notify_one();
  }
}

// Writes the blocks in order as they are gathered; a block whose lines did not all fit
// has the rest written here, a line at a time. False on a failed write.
bool WriteGathered(std::FILE* out, char* lines, Gathering& g) {
  bool written = true;
  for (std::uint64_t block = 0; block < g.Blocks && written; ++block) {
    GatheredBlock& slot = g.Slots[block % GatheredBlocks];
    for (std::uint64_t ready = slot.Ready.load(std::memory_order_acquire); ready != block + 1;
         ready = slot.Ready.load(std::memory_order_acquire)) {
      slot.Ready.wait(ready);
    }
    written = platform::WriteBytes(out, slot.Lines, slot.Bytes);
    const std::uint32_t rest = static_cast<std::uint32_t>(block * BlockEntries) + slot.Gathered;
    if (written && rest < BlockEnd(g, block)) written = WriteLines(out, lines, g.Index + rest, BlockEnd(g, block) - rest);
    g.Written.store(block + 1);
    g.Written.notify_all();
  }
  if (!written) {
    // Past every block, so that no gatherer waits for a slot any more.
    g.Abandoned.store(true);
    g.Written.store(~std::uint64_t{0} >> 1);
    g.Written.notify_all();
  }
  return written;
}

// WriteLines, with the lines gathered ahead by helper threads where the list is long and
// the threads and their buffers can be had.
bool WriteSortedLines(std::FILE* out, char* lines, const SortEntry* index, std::uint32_t count) {
  const unsigned cpus = platform::UsableCpus();
  if (cpus < 2 || count < SharedBelowEntries) return WriteLines(out, lines, index, count);
  std::unique_ptr<Gathering> g(new (std::nothrow) Gathering);
  std::unique_ptr<char[]> buffers(new (std::nothrow) char[GatheredBlocks * OutBytes]);
  if (g == nullptr || buffers == nullptr) return WriteLines(out, lines, index, count);
  g->Index = index;
  g->Count = count;
  g->Blocks = (std::uint64_t{count} + BlockEntries - 1) / BlockEntries;
  for (std::size_t k = 0; k < GatheredBlocks; ++k) g->Slots[k].Lines = buffers.get() + k * OutBytes;
  std::thread gatherers[GatheringThreads];
  std::size_t started = 0;
  for (; started < std::min<std::size_t>(GatheringThreads, cpus - 1); ++started) {
    if (!platform::StartThread(gatherers[started], Gather, std::ref(*g))) break;
  }
  if (started == 0) return WriteLines(out, lines, index, count);
  const bool written = WriteGathered(out, lines, *g);
  for (std::size_t i = 0; i < started; ++i) gatherers[i].join();
  return written;
}

}  // namespace

RewriteOutcome RewriteSortedList(const platform::FileAt& place, const platform::FileIdentity& written, const SortEntry* index,
                                 std::uint32_t count) {
  char* const lines = static_cast<char*>(std::malloc(OutBytes));
  if (lines == nullptr) return RewriteOutcome::BufferRefused;
  platform::ReplacedFile file;
  if (!platform::BeginRewrite(place, written, file)) {
    std::free(lines);
    return file.OtherFile ? RewriteOutcome::OtherFile : RewriteOutcome::CannotCreate;
  }
  const bool wrote = WriteSortedLines(file.Stream, lines, index, count);
  std::free(lines);
  if (!wrote) {
    platform::AbandonReplacement(file);
    return RewriteOutcome::CannotWrite;
  }
  if (platform::FinishReplacement(file)) return RewriteOutcome::Written;
  return file.OtherFile ? RewriteOutcome::OtherFile : RewriteOutcome::CannotWrite;
}

}  // namespace sort
