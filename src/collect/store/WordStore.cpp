#include "collect/store/WordStore.h"

#include <cstdlib>
#include <cstring>

namespace collect {

const std::uint32_t LengthWeights[LongestWord + 1] = {
    0,                                   // no word has length 0
    2,  2,  4,  5,  9,  18, 34, 40,      // 1..8
    40, 40, 34, 24, 20, 20, 15, 15,      // 9..16
    10, 10, 10, 10, 10, 10, 8,  8,       // 17..24
    8,  7,  6,  5,  4,  3,  3,           // 25..31
};

StoreLayout ComputeLayout(std::uint32_t bufferBytes) {
  StoreLayout layout{};
  std::uint32_t offset = 0;
  for (std::uint32_t n = 1; n <= LongestWord; ++n) {
    layout.PortionSize[n] = LengthWeights[n] * bufferBytes / 31;
    layout.PortionOffset[n] = offset;
    offset += layout.PortionSize[n];
  }
  layout.LetterBlockSize = offset;
  layout.WordStoreSize = LetterCount * layout.LetterBlockSize + 1;
  layout.AllocatedMB = (layout.WordStoreSize >> 20) + 1;
  return layout;
}

std::uint64_t WordStoreSizeNeeded(std::uint64_t bufferBytes) {
  std::uint64_t letterBlock = 0;
  for (std::uint32_t n = 1; n <= LongestWord; ++n) letterBlock += LengthWeights[n] * bufferBytes / 31;
  return LetterCount * letterBlock + 1;
}

bool AllocateWordStore(WordStore& store, const StoreLayout& layout) {
  store.Layout = layout;
  store.Block = static_cast<unsigned char*>(std::malloc(std::size_t{layout.WordStoreSize} + BlockSpareBytes));
  return store.Block != nullptr;
}

void InitialiseWordStore(WordStore& store) {
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    for (std::uint32_t n = 1; n <= LongestWord; ++n) {
      const std::uint32_t start = letter * store.Layout.LetterBlockSize + store.Layout.PortionOffset[n];
      std::memset(store.Block + start, 0, EntryAreaStart);
      store.PortionStart[letter][n] = start;
      store.NextFree[letter][n] = start + EntryAreaStart;
    }
  }
  for (std::uint32_t n = 1; n <= LongestWord; ++n) store.HighWater[n] = EntryAreaStart;
}

void RaiseHighWater(WordStore& store) {
  for (std::uint32_t n = 1; n <= LongestWord; ++n) {
    for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
      const std::uint32_t used = PortionUse(store, letter, n);
      if (used > store.HighWater[n]) store.HighWater[n] = used;
    }
  }
}

void ReleaseWordStore(WordStore& store) {
  std::free(store.Block);
  store.Block = nullptr;
}

}  // namespace collect
