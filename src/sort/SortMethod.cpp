#include "sort/SortMethod.h"

#include "run/NumberText.h"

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

const char* SortMethodMessage(SortMethod method) {
  switch (method) {
    case SortMethod::InsertionSort: return "Sorting(with 'InsertionSort') ...";
    case SortMethod::InsertionX26Sort: return "Sorting(with 'InsertionX26Sort') ...\n";
    case SortMethod::MultiKeyQuickSortSort:
      return "Sorting(with 'MultiKeyQuickSortSort' by J. Bentley and R. Sedgewick) ...";
    case SortMethod::MultiKeyQuickSortX26Sort:
      return "Sorting(with 'MultiKeyQuickSortX26Sort' by J. Bentley and R. Sedgewick) ...\n";
    case SortMethod::None: break;
  }
  return nullptr;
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

}  // namespace

void SortWordList(SortMethod method, SortEntry* index, std::uint32_t count, std::FILE* console) {
  if (method == SortMethod::None) return;
  if (method == SortMethod::InsertionSort || method == SortMethod::MultiKeyQuickSortSort) {
    SortRun(method, index, count);
    return;
  }
  std::uint32_t cursor = 0;
  for (unsigned pass = 0; pass < 26; ++pass) {
    char number[run::GroupedTextSize];
    std::fprintf(console, "Sort pass %s/26 ...\r", run::PaddedGroupedNumber(pass + 1, number, 10) + run::TwoDigitTail);
    std::fflush(console);
    const std::uint32_t start = cursor;
    while (cursor < count && index[cursor][0] == 'a' + pass) ++cursor;
    if (cursor > start) SortRun(method, index + start, cursor - start);
  }
}

}  // namespace sort
