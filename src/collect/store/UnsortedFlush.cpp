#include "collect/store/UnsortedFlush.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "platform/Cpus.h"
#include "platform/FileAccess.h"
#include "platform/Threads.h"

namespace collect {

namespace {

constexpr std::size_t HandOver = FlushBlockBytes - LongestWord - 2;

// Where the walk over the store's portions stands: the next entry of portion (Letter,
// Length), 0 before its first.
struct FlushCursor {
  std::uint32_t Letter = 0;
  std::uint32_t Length = 1;
  std::uint32_t Entry = 0;
  bool Done = false;
};

// Fills `lines` from the cursor on until HandOver bytes or more are in it or the store
// ends; returns the bytes. Entries lie packed in the order they were entered; stepping
// over them in that order both cuts every chain and yields the words in order of first
// appearance.
std::size_t FillLines(WordStore& store, FlushCursor& at, unsigned char* lines, std::uint64_t* flushedBytes) {
  std::size_t filled = 0;
  for (; at.Letter < LetterCount; ++at.Letter, at.Length = 1) {
    for (; at.Length <= LongestWord; ++at.Length, at.Entry = 0) {
      const std::uint32_t n = at.Length;
      const std::uint32_t entrySize = LinkBytes + n;
      const std::uint32_t end = store.NextFree[at.Letter][n];
      if (at.Entry == 0) at.Entry = store.PortionStart[at.Letter][n] + EntryAreaStart;
      for (; at.Entry < end; at.Entry += entrySize) {
        if (filled >= HandOver) return filled;
        unsigned char* const entry = store.Block + at.Entry;
        std::memset(entry, 0, LinkBytes);
        std::memcpy(lines + filled, entry + LinkBytes, n);
        lines[filled + n] = '\r';
        lines[filled + n + 1] = '\n';
        filled += n + 2;
        *flushedBytes += n;
      }
    }
  }
  at.Done = true;
  return filled;
}

// The lines are gathered by a helper thread into one block while the other is written:
// the 73 MB list of the high-vocabulary corpus took 0.11 to 0.15 s gathered and written
// on one thread, of which the writes were about 0.07 s.
struct GatheredLines {
  unsigned char* Lines[2] = {};
  std::size_t Filled[2] = {};
  bool Last[2] = {};
  std::atomic<std::uint64_t> Gathered{0};  // blocks gathered
  std::atomic<std::uint64_t> Written{0};   // blocks written: block b may use Lines[b % 2] once b < Written + 2
};

void GatherLines(WordStore& store, std::uint64_t* flushedBytes, GatheredLines& g) {
  FlushCursor at;
  for (std::uint64_t block = 0; !at.Done; ++block) {
    for (std::uint64_t w = g.Written.load(); block >= w + 2; w = g.Written.load()) g.Written.wait(w);
    const std::size_t k = block % 2;
    g.Filled[k] = FillLines(store, at, g.Lines[k], flushedBytes);
    g.Last[k] = at.Done;
    g.Gathered.store(block + 1, std::memory_order_release);
    g.Gathered.notify_one();
  }
}

// Writes the blocks as they are gathered, every one of them taken even after a failed
// write, so that the whole store is walked and its chains cut.
bool WriteGathered(std::FILE* out, GatheredLines& g) {
  bool written = true;
  for (std::uint64_t block = 0;; ++block) {
    for (std::uint64_t got = g.Gathered.load(std::memory_order_acquire); got <= block;
         got = g.Gathered.load(std::memory_order_acquire)) {
      g.Gathered.wait(got);
    }
    const std::size_t k = block % 2;
    written = written && platform::WriteBytes(out, g.Lines[k], g.Filled[k]);
    const bool last = g.Last[k];
    g.Written.store(block + 1);
    g.Written.notify_one();
    if (last) return written;
  }
}

}  // namespace

bool FlushUnsortedWords(WordStore& store, shared::RunTotals& totals, std::FILE* out, unsigned char* lines) {
  bool written = true;
  // A second block and a thread to fill it, where they can be had and there is a second
  // CPU; otherwise the one block is filled and written in turn.
  std::unique_ptr<unsigned char[]> second(platform::UsableCpus() > 1 ? new (std::nothrow) unsigned char[FlushBlockBytes] : nullptr);
  if (second != nullptr) {
    GatheredLines g;
    g.Lines[0] = lines;
    g.Lines[1] = second.get();
    std::uint64_t flushedBytes = 0;
    std::thread gatherer;
    if (platform::StartThread(gatherer, GatherLines, std::ref(store), &flushedBytes, std::ref(g))) {
      written = WriteGathered(out, g);
      gatherer.join();
      totals.FlushedBytes += flushedBytes;
      return platform::WritesSucceeded(out) && written;
    }
  }
  FlushCursor at;
  std::uint64_t flushedBytes = 0;
  while (!at.Done) {
    const std::size_t filled = FillLines(store, at, lines, &flushedBytes);
    written = written && platform::WriteBytes(out, lines, filled);
  }
  totals.FlushedBytes += flushedBytes;
  return platform::WritesSucceeded(out) && written;
}

bool FlushUnsortedWords(WordStore& store, shared::RunTotals& totals, std::FILE* out, bool* refused) {
  auto* const lines = static_cast<unsigned char*>(std::malloc(FlushBlockBytes));
  if (lines == nullptr) {
    if (refused != nullptr) *refused = true;
    return false;
  }
  const bool written = FlushUnsortedWords(store, totals, out, lines);
  std::free(lines);
  return written;
}

}  // namespace collect
