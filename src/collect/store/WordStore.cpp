/*
 * Sizes, allocates and prepares the single block that holds the words, split by first letter, then
 * by length. One layout of offsets serves every letter's part. InitialiseWordStore must run after
 * AllocateWordStore and before any word is entered, because malloc leaves the slot tables
 * undefined.
 */
#include "collect/store/WordStore.h"

#include <cstdlib>
#include <cstring>

namespace collect {

StoreLayout ComputeLayout(std::uint32_t bufferBytes) {
  StoreLayout layout{};
  std::uint32_t offset = 0;
  for (std::uint32_t n = 1; n <= LongestWord; ++n) {
    layout.PortionSize[n] = static_cast<std::uint32_t>(PortionSizeFor(bufferBytes, n));
    layout.PortionOffset[n] = offset;
    offset += layout.PortionSize[n];
  }
  layout.LetterBlockSize = offset;
  layout.WordStoreSize = LetterCount * layout.LetterBlockSize + 1;
  layout.AllocatedMB = (layout.WordStoreSize >> 20) + 1;
  return layout;
}

// The sum of ComputeLayout in 64 bits, so a size past 32 bits shows instead of wrapping.
std::uint64_t WordStoreSizeNeeded(std::uint64_t bufferBytes) {
  std::uint64_t letterBlock = 0;
  for (std::uint32_t n = 1; n <= LongestWord; ++n) letterBlock += PortionSizeFor(bufferBytes, n);
  return LetterCount * letterBlock + 1;
}

bool AllocateWordStore(WordStore& store, const StoreLayout& layout) {
  store.Layout = layout;
  // The spare bytes let SameLetters read 8 bytes at a time past the last entry.
  store.Block = static_cast<unsigned char*>(std::malloc(std::size_t{layout.WordStoreSize} + BlockSpareBytes));
  return store.Block != nullptr;
}

void InitialiseWordStore(WordStore& store) {
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    for (std::uint32_t n = 1; n <= LongestWord; ++n) {
      const std::uint32_t start = letter * store.Layout.LetterBlockSize + store.Layout.PortionOffset[n];
      // Zero slots mean empty chains; the entry area needs no clearing, as entries are written
      // before they are linked.
      std::memset(store.Block + start, 0, EntryAreaStart);
      store.PortionStart[letter][n] = start;
      store.NextFree[letter][n] = start + EntryAreaStart;
    }
  }
  for (std::uint32_t n = 1; n <= LongestWord; ++n) store.HighWater[n] = EntryAreaStart;
}

// Reads every letter's NextFree unsynchronised, so no thread may be entering words meanwhile.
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
