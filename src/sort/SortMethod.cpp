#include "sort/SortMethod.h"

#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/FileAccess.h"
#include "platform/Cpus.h"
#include "platform/ScanLock.h"
#include "platform/Threads.h"
#include "shared/Console.h"
#include "sort/SortTuning.h"

namespace sort {

SortMethod PickSortMethod(const char* argument) {
  if (argument == nullptr) return SortMethod::MultiKeyQuickSortX26Sort;
  switch (argument[0]) {
    case 'A': case 'a': return SortMethod::InsertionSort;
    case 'B': case 'b': return SortMethod::InsertionX26Sort;
    case 'C': case 'c': return SortMethod::MultiKeyQuickSortSort;
    case 'D': case 'd': return SortMethod::MultiKeyQuickSortX26Sort;
    default: return SortMethod::None;
  }
}

const char* SortMethodName(SortMethod method) {
  switch (method) {
    case SortMethod::InsertionSort: return "InsertionSort";
    case SortMethod::InsertionX26Sort: return "InsertionX26Sort";
    case SortMethod::MultiKeyQuickSortSort: return "MultiKeyQuickSortSort";
    case SortMethod::MultiKeyQuickSortX26Sort: return "MultiKeyQuickSortX26Sort";
    case SortMethod::None: break;
  }
  return "";
}

bool SortsByMultikeyQuicksort(SortMethod method) {
  return method == SortMethod::MultiKeyQuickSortSort || method == SortMethod::MultiKeyQuickSortX26Sort;
}

bool SortsByLetters(SortMethod method) {
  return method == SortMethod::InsertionX26Sort || method == SortMethod::MultiKeyQuickSortX26Sort;
}

namespace {

struct LetterRun {
  SortEntry* First;
  std::uint32_t Count;
};

// Under Lock: the parts offered and not taken, and how many parts are offered or being
// sorted (Open); the sort is done when Open is 0.
struct PartPool {
  platform::ScanMutex Lock;
  platform::ScanCondition Changed;
  SortPart Offered[OfferedParts];
  std::size_t Count = 0;
  std::size_t Open = 0;
};

// Offers the part to the other threads; false when there is no room.
bool Offer(PartPool& pool, const SortPart& part) {
  {
    std::lock_guard<platform::ScanMutex> hold(pool.Lock);
    if (pool.Count == OfferedParts) return false;
    pool.Offered[pool.Count++] = part;
    ++pool.Open;
  }
  pool.Changed.notify_one();
  return true;
}

// Sorts the part: its large parts are partitioned once and offered, the rest sorted here.
void SortPartShared(PartPool& pool, SortPart part) {
  while (part.Count > SharedPartAbove) {
    SortPart parts[3];
    PartitionRun(part.First, part.Count, part.Depth, parts);
    int largest = 0;
    for (int i = 1; i < 3; ++i) {
      if (parts[i].Count > parts[largest].Count) largest = i;
    }
    for (int i = 0; i < 3; ++i) {
      if (i == largest || parts[i].Count <= 1) continue;
      if (parts[i].Count <= SharedPartAbove || !Offer(pool, parts[i])) {
        MultiKeyQuickSort(parts[i].First, parts[i].Count, parts[i].Depth);
      }
    }
    part = parts[largest];
  }
  if (part.Count > 1) MultiKeyQuickSort(part.First, part.Count, part.Depth);
}

void SortOffered(PartPool& pool) {
  std::unique_lock<platform::ScanMutex> hold(pool.Lock);
  for (;;) {
    pool.Changed.wait(hold, [&] { return pool.Count != 0 || pool.Open == 0; });
    if (pool.Count == 0) return;
    const SortPart part = pool.Offered[--pool.Count];
    hold.unlock();
    SortPartShared(pool, part);
    hold.lock();
    if (--pool.Open == 0) {
      hold.unlock();
      pool.Changed.notify_all();
      hold.lock();
    }
  }
}

// The runs are disjoint and every part of a run is sorted by itself, so they are sorted
// side by side on up to `threads` threads, each taking the part offered last.
void SortRunsShared(const LetterRun* runs, std::size_t runCount, unsigned threads) {
  std::unique_ptr<PartPool> pool(new (std::nothrow) PartPool);
  if (pool == nullptr) threads = 1;
  if (threads <= 1) {
    for (std::size_t i = 0; i < runCount; ++i) MultiKeyQuickSort(runs[i].First, static_cast<std::int32_t>(runs[i].Count), 0);
    return;
  }
  for (std::size_t i = 0; i < runCount; ++i) {
    const SortPart part{runs[i].First, static_cast<std::int32_t>(runs[i].Count), 0};
    if (!Offer(*pool, part)) MultiKeyQuickSort(part.First, part.Count, part.Depth);
  }
  std::thread helpers[MaxSortThreads - 1];
  unsigned started = 0;
  for (; started + 1 < threads && started + 1 < MaxSortThreads; ++started) {
    if (!platform::StartThread(helpers[started], SortOffered, std::ref(*pool))) break;
  }
  SortOffered(*pool);
  for (unsigned i = 0; i < started; ++i) helpers[i].join();
}

// Insertion sorts are quadratic and only for small lists: the letters' runs are sorted
// side by side, one run a thread at a time.
void SortInsertionRuns(const LetterRun* runs, std::size_t runCount, unsigned threads) {
  platform::ForEachSideBySide(runCount, std::min(threads, MaxSortThreads), [runs](std::size_t i) {
    StringInsertionSort(runs[i].First, static_cast<std::int32_t>(runs[i].Count), 0);
  });
}

}  // namespace

void SortWordList(SortMethod method, SortEntry* index, std::uint32_t count, std::FILE* console, unsigned threads) {
  if (method == SortMethod::None) return;
  if (threads == 0) threads = platform::UsableCpus();
  if (threads == 0) threads = 1;
  if (method == SortMethod::InsertionSort) {
    StringInsertionSort(index, static_cast<std::int32_t>(count), 0);
    return;
  }
  if (method == SortMethod::MultiKeyQuickSortSort) {
    const LetterRun whole{index, count};
    SortRunsShared(&whole, 1, threads);
    return;
  }
  LetterRun runs[26];
  std::size_t runCount = 0;
  std::uint32_t cursor = 0;
  for (unsigned pass = 0; pass < 26; ++pass) {
    shared::PrintSortPass(console, pass + 1);
    const std::uint32_t start = cursor;
    while (cursor < count && index[cursor][0] == 'a' + pass) ++cursor;
    if (cursor - start > 1) runs[runCount++] = {index + start, cursor - start};
  }
  std::fflush(console);
  if (method == SortMethod::InsertionX26Sort) SortInsertionRuns(runs, runCount, threads);
  else SortRunsShared(runs, runCount, threads);
}

}  // namespace sort
