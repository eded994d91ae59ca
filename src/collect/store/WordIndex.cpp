#include "collect/store/WordIndex.h"

#include <cstring>
#include <new>

#include "collect/word/WordKey.h"

namespace collect {

// The cells are cleared by writing them (new[] with value-initialisation), never left to
// calloc: a fresh mapping read before it is written maps the shared zero page, and the
// write that follows must then flush the page from the TLB of every CPU the process runs
// on. Growing the index of 5 million words that way spent 15% of a run on 15 CPUs in those
// faults, all on the in-order path. (A compiler turns malloc and memset into calloc.)
bool CreateWordIndex(WordIndex& index, std::uint64_t capacity) {
  index.Cells = new (std::nothrow) std::uint64_t[capacity]();
  index.Mask = capacity - 1;
  index.Count = 0;
  return index.Cells != nullptr;
}

void ReleaseWordIndex(WordIndex& index) {
  delete[] index.Cells;
  index.Cells = nullptr;
}

void GrowWordIndex(WordIndex& index, const unsigned char* block) {
  WordIndex grown;
  if (!CreateWordIndex(grown, (index.Mask + 1) * 2)) {
    ReleaseWordIndex(index);
    return;
  }
  for (std::uint64_t i = 0; i <= index.Mask; ++i) {
    const std::uint64_t cell = index.Cells[i];
    if (cell == 0) continue;
    const auto tag = static_cast<std::uint32_t>(cell >> 32);
    std::uint64_t at = tag >> 5;
    if (grown.Mask >= (std::uint64_t{1} << TagHashBits)) {
      unsigned char letters[32] = {};
      std::memcpy(letters, block + static_cast<std::uint32_t>(cell) + 4, tag & 31u);
      at = IndexHash(letters);
    }
    at &= grown.Mask;
    while (grown.Cells[at] != 0) at = (at + 1) & grown.Mask;
    grown.Cells[at] = cell;
  }
  grown.Count = index.Count;
  ReleaseWordIndex(index);
  index = grown;
}

}  // namespace collect
