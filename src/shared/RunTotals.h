// The run's six counters. Zero when phase one begins; nothing resets them later.
#pragma once

#include <cstdint>

namespace shared {

struct RunTotals {
  std::uint64_t WordCount = 0;      // words of 1 to 31 letters, repeats included
  std::uint64_t LineCount = 0;      // LF bytes in all text files
  std::uint64_t TextBytes = 0;      // sum of the sizes of the text files opened
  std::uint32_t FileCount = 0;      // text files opened
  std::uint32_t DistinctCount = 0;  // words entered into the store as new
  std::uint32_t FlushedBytes = 0;   // word bytes of the unsorted list, line ends not counted
};

}  // namespace shared
