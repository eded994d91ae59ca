// String sorts over runs of entries, each entry referring to a zero-terminated byte
// string. Only the entries move; the strings are never written. Bytes compare as
// unsigned values, and a string sorts before its extensions.
#pragma once

#include <cstdint>

namespace sort {

using SortEntry = const unsigned char*;

// Straight insertion sort from byte position depth on; all strings of the run agree in
// their first depth bytes. Stable: equal strings are never exchanged.
void StringInsertionSort(SortEntry* run, std::int32_t count, std::int32_t depth);

// Multikey quicksort (three-way radix quicksort): split-end partitioning on the byte at
// depth, median of three for runs of 20 to 30 entries, pseudo-median of nine above,
// insertion sort below 20.
void MultiKeyQuickSort(SortEntry* run, std::int32_t count, std::int32_t depth);

// A run of entries that agree in their first Depth bytes, to be sorted from Depth on.
struct SortPart {
  SortEntry* First = nullptr;
  std::int32_t Count = 0;
  std::int32_t Depth = 0;
};

// One step of MultiKeyQuickSort on a run of at least 20 entries: partitions it on the byte
// at depth into the entries less than the pivot's, equal to it (to be sorted one byte
// deeper; none when the byte is the terminator, as those strings are identical), and
// greater. Sorting each part by itself, in any order, sorts the run.
void PartitionRun(SortEntry* run, std::int32_t count, std::int32_t depth, SortPart parts[3]);

// The one of three entries whose byte at depth is the middle one; ties go to x, then z.
SortEntry* MedianOfThree(SortEntry* x, SortEntry* y, SortEntry* z, std::int32_t depth);

// Exchanges the k entries from x with the k entries from y, pairwise in ascending order.
void SwapRuns(SortEntry* x, SortEntry* y, std::int32_t k);

}  // namespace sort
