// The four ways phase two can order the word list, picked by the first character of the
// fourth argument: the whole list or each of the 26 first-letter runs, by insertion sort
// or by multikey quicksort.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sort/StringSort.h"

namespace sort {

enum class SortMethod {
  None,                      // any other first character, or an empty argument: nothing is sorted
  InsertionSort,             // A
  InsertionX26Sort,          // B
  MultiKeyQuickSortSort,     // C
  MultiKeyQuickSortX26Sort,  // D, also when the argument is absent
};

// argument is nullptr when the command line has no fourth argument.
SortMethod PickSortMethod(const char* argument);

// The method's name as the console shows it ("InsertionSort"); "" for None.
const char* SortMethodName(SortMethod method);
// Whether it is one of the multikey quicksorts, and whether it sorts each first letter's
// run by itself (the X26 methods).
bool SortsByMultikeyQuicksort(SortMethod method);
bool SortsByLetters(SortMethod method);

// Sorts the index with the method. The per-letter methods print a pass line for each of
// the 26 letters and sort the run of entries starting with that letter, the runs lying
// in letter order as the unsorted list has them; the runs are sorted on up to `threads`
// threads (0: as many as the CPUs the process may use, platform::UsableCpus).
void SortWordList(SortMethod method, SortEntry* index, std::uint32_t count, std::FILE* console, unsigned threads = 0);

}  // namespace sort
