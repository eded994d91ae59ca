#include "sort/SortMethod.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/FileAccess.h"
#include "platform/Cpus.h"
#include "platform/Threads.h"
#include "shared/Console.h"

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

void SortRun(SortMethod method, SortEntry* run, std::uint32_t count) {
  const auto n = static_cast<std::int32_t>(count);
  if (method == SortMethod::InsertionSort || method == SortMethod::InsertionX26Sort) {
    StringInsertionSort(run, n, 0);
  } else {
    MultiKeyQuickSort(run, n, 0);
  }
}

struct LetterRun {
  SortEntry* First;
  std::uint32_t Count;
};

// The letters' runs are disjoint, so they are sorted side by side on as many threads as
// the process may use (at most 8); each thread takes the next unsorted run.
void SortRuns(SortMethod method, const LetterRun* runs, std::size_t runCount, unsigned threads) {
  std::atomic<std::size_t> next{0};
  const auto sortNext = [&] {
    for (std::size_t i = next++; i < runCount; i = next++) SortRun(method, runs[i].First, runs[i].Count);
  };
  std::thread helpers[7];
  unsigned started = 0;
  for (; started + 1 < threads && started < 7; ++started) {
    if (!platform::StartThread(helpers[started], sortNext)) break;
  }
  sortNext();
  for (unsigned i = 0; i < started; ++i) helpers[i].join();
}

}  // namespace

void SortWordList(SortMethod method, SortEntry* index, std::uint32_t count, std::FILE* console, unsigned threads) {
  if (method == SortMethod::None) return;
  if (method == SortMethod::InsertionSort || method == SortMethod::MultiKeyQuickSortSort) {
    SortRun(method, index, count);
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
  if (threads == 0) threads = platform::UsableCpus();
  SortRuns(method, runs, runCount, threads == 0 ? 1 : threads);
}

}  // namespace sort
