// Phase two's writing: the sorted word list, one word per line with CR LF.
#pragma once

#include <cstdint>

#include "sort/StringSort.h"

namespace sort {

enum class RewriteOutcome {
  Written,
  CannotCreate,   // no file could be had for the sorted list
  CannotWrite,    // a write, the close or the final replacement failed
  BufferRefused,  // the block that gathers the lines could not be had; nothing was written
};

// The sorted list replaces the word list whole, as the unsorted one did (see
// run/ReplacedFile.h): on any failure the unsorted list stays.
RewriteOutcome RewriteSortedList(const char* path, const SortEntry* index, std::uint32_t count);

}  // namespace sort
