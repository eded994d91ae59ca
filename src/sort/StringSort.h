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

// The one of three entries whose byte at depth is the middle one; ties go to x, then z.
SortEntry* MedianOfThree(SortEntry* x, SortEntry* y, SortEntry* z, std::int32_t depth);

// Exchanges the k entries from x with the k entries from y, pairwise in ascending order.
void SwapRuns(SortEntry* x, SortEntry* y, std::int32_t k);

}  // namespace sort
