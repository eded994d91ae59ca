#include "sort/StringSort.h"

#include <algorithm>
#include <utility>

#include "sort/SortTuning.h"

namespace sort {

namespace {

inline unsigned ByteAt(const SortEntry* entry, std::int32_t depth) { return (*entry)[depth]; }

// a goes after b, comparing from depth on.
inline bool After(SortEntry a, SortEntry b, std::int32_t depth) {
  const unsigned char* x = a + depth;
  const unsigned char* y = b + depth;
  while (*x == *y && *x != 0) {
    ++x;
    ++y;
  }
  return *x > *y;
}

}  // namespace

void StringInsertionSort(SortEntry* run, std::int32_t count, std::int32_t depth) {
  for (std::int32_t i = 1; i < count; ++i) {
    for (std::int32_t j = i; j > 0 && After(run[j - 1], run[j], depth); --j) std::swap(run[j - 1], run[j]);
  }
}

SortEntry* MedianOfThree(SortEntry* x, SortEntry* y, SortEntry* z, std::int32_t depth) {
  const unsigned vx = ByteAt(x, depth);
  const unsigned vy = ByteAt(y, depth);
  const unsigned vz = ByteAt(z, depth);
  if (vx == vy) return x;
  if (vz == vx || vz == vy) return z;
  if (vx < vy) {
    if (vy < vz) return y;
    return vx < vz ? z : x;
  }
  if (vy > vz) return y;
  return vx < vz ? x : z;
}

void SwapRuns(SortEntry* x, SortEntry* y, std::int32_t k) {
  for (std::int32_t i = 0; i < k; ++i) std::swap(x[i], y[i]);
}

void PartitionRun(SortEntry* run, std::int32_t count, std::int32_t depth, SortPart parts[3]) {
  SortEntry* const e = run;
  const std::int32_t n = count;
  const std::int32_t h = n / 2;
  SortEntry* pivot;
  if (n <= NinthLimit) {
    pivot = MedianOfThree(e, e + h, e + n - 1, depth);
  } else {
    const std::int32_t k = n / 8;
    pivot = MedianOfThree(MedianOfThree(e, e + k, e + 2 * k, depth), MedianOfThree(e + h - k, e + h, e + h + k, depth),
                          MedianOfThree(e + n - 1 - 2 * k, e + n - 1 - k, e + n - 1, depth), depth);
  }
  std::swap(e[0], *pivot);
  const unsigned v = ByteAt(e, depth);

  // Split-end partition: equal entries gather at both ends, less and greater between.
  std::int32_t front = 1;
  std::int32_t low = 1;
  std::int32_t high = n - 1;
  std::int32_t back = n - 1;
  for (;;) {
    for (unsigned b; low <= high && (b = ByteAt(e + low, depth)) <= v; ++low) {
      if (b == v) std::swap(e[front++], e[low]);
    }
    for (unsigned b; low <= high && (b = ByteAt(e + high, depth)) >= v; --high) {
      if (b == v) std::swap(e[high], e[back--]);
    }
    if (low > high) break;
    std::swap(e[low++], e[high--]);
  }
  std::int32_t r = std::min(front, low - front);
  SwapRuns(e, e + low - r, r);
  r = std::min(back - high, n - 1 - back);
  SwapRuns(e + low, e + n - r, r);

  const std::int32_t less = low - front;
  const std::int32_t equal = front + (n - 1 - back);
  const std::int32_t greater = back - high;
  // When the equal entries' byte is the terminator they are identical strings.
  const bool equalGoesDeeper = ByteAt(e + less, depth) != 0;
  parts[0] = {e, less, depth};
  parts[1] = {e + less, equalGoesDeeper ? equal : 0, depth + 1};
  parts[2] = {e + n - greater, greater, depth};
}

// The three parts of every partition are sorted independently, so the order in which
// they are taken does not change the result. The largest part is taken by the loop and
// the two smaller ones by recursion, which bounds the nesting by log2 of the run length
// whatever the strings are, even lines far longer than any word.
void MultiKeyQuickSort(SortEntry* run, std::int32_t count, std::int32_t depth) {
  while (count >= InsertionLimit) {
    SortPart parts[3];
    PartitionRun(run, count, depth, parts);
    int largest = 0;
    for (int i = 1; i < 3; ++i) {
      if (parts[i].Count > parts[largest].Count) largest = i;
    }
    for (int i = 0; i < 3; ++i) {
      if (i != largest && parts[i].Count > 1) MultiKeyQuickSort(parts[i].First, parts[i].Count, parts[i].Depth);
    }
    run = parts[largest].First;
    count = parts[largest].Count;
    depth = parts[largest].Depth;
  }
  StringInsertionSort(run, count, depth);
}

}  // namespace sort
