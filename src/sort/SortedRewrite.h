// Phase two's writing: the sorted word list, one word per line with CR LF.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileAccess.h"

#include "sort/StringSort.h"

namespace sort {

enum class RewriteOutcome {
  Written,
  CannotCreate,   // no file could be had for the sorted list
  CannotWrite,    // a write, the close or the final replacement failed
  BufferRefused,  // the block that gathers the lines could not be had; nothing was written
  OtherFile,      // another file took the place of the list phase one wrote; left as it is
};

// The sorted list replaces the word list phase one wrote, `written` at `place`, whole, as
// the unsorted one did (see platform/ReplacedFile.h): on any failure the unsorted list
// stays, and a file that took its place is left as it is.
RewriteOutcome RewriteSortedList(const platform::FileAt& place, const platform::FileIdentity& written, const SortEntry* index,
                                 std::uint32_t count);

}  // namespace sort
