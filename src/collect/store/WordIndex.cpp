#include "collect/store/WordIndex.h"

#include <cstdlib>
#include <cstring>

#include "collect/store/WordKey.h"

namespace collect {

bool CreateWordIndex(WordIndex& index, std::uint64_t capacity) {
  index.Cells = static_cast<std::uint64_t*>(std::calloc(capacity, sizeof(std::uint64_t)));
  index.Mask = capacity - 1;
  index.Count = 0;
  return index.Cells != nullptr;
}

void ReleaseWordIndex(WordIndex& index) {
  std::free(index.Cells);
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
