// Phase two's writing: the sorted word list, one word per line with CR LF.
#pragma once

#include <cstdint>

#include "sort/StringSort.h"

namespace sort {

enum class RewriteOutcome {
  Written,
  CannotCreate,  // the file for the sorted list could not be created
  CannotWrite,   // a write, the flush or the final replacement failed
};

// The suffix of the file beside the word list that receives the sorted lines.
inline constexpr const char* SortingSuffix = ".quorvick-sorting";

// A regular word-list file is replaced only once the sorted list is complete: the lines
// go to a new file beside it, which is renamed over it after it has been written and
// closed without error; on any failure that file is removed and the unsorted list stays.
// Through a symbolic link the same is done beside the link's target, so the link stays.
// Any other kind of file (a device) is written in place, its errors still detected.
RewriteOutcome RewriteSortedList(const char* path, const SortEntry* index, std::uint32_t count);

}  // namespace sort
