#include "collect/store/WordInsertion.h"

#include <cstdlib>
#include <cstring>

#include "collect/store/WordHash.h"

namespace collect {

namespace {

std::uint32_t LoadLink(const unsigned char* at) {
  std::uint32_t link;
  std::memcpy(&link, at, sizeof link);
  return link;
}

void StoreLink(unsigned char* at, std::uint32_t link) { std::memcpy(at, &link, sizeof link); }

// Entries are packed with no alignment: the letters are read as 8-byte units from any
// address, which the spare bytes behind the block keep inside the allocation. Bytes past
// the word are masked off.
bool SameLetters(const unsigned char* entry, const WordKey& key) {
  std::uint64_t difference = 0;
  std::uint32_t i = 0;
  for (; i + 8 <= key.Length; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, entry + i, 8);
    std::memcpy(&b, key.Letters + i, 8);
    difference |= a ^ b;
  }
  if (i < key.Length) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, entry + i, 8);
    std::memcpy(&b, key.Letters + i, 8);
    difference |= (a ^ b) & (~std::uint64_t{0} >> (64 - 8 * (key.Length - i)));
  }
  return difference == 0;
}

// The lookup without the index: the chain of the word's slot.
bool FoundInChain(const unsigned char* block, std::uint32_t slotLink, const WordKey& key) {
  for (std::uint32_t entry = LoadLink(block + slotLink); entry != 0; entry = LoadLink(block + entry)) {
    if (SameLetters(block + entry + LinkBytes, key)) return true;
  }
  return false;
}

}  // namespace

void CreateWordLookup(WordLookup& lookup, std::uint32_t hotBits, std::uint64_t indexCells) {
  // The index starts small and doubles as words arrive.
  CreateWordIndex(lookup.Index, indexCells);
  lookup.HotBits = hotBits;
  lookup.HotWords = static_cast<unsigned char*>(std::calloc(std::size_t{1} << hotBits, 32));
}

void ReleaseWordLookup(WordLookup& lookup) {
  ReleaseWordIndex(lookup.Index);
  std::free(lookup.HotWords);
  lookup.HotWords = nullptr;
}

EnterResult EnterWordPastCache(WordStore& store, WordLookup& lookup, const WordKey& key) {
  const std::uint32_t length = key.Length;
  const std::uint32_t letter = key.Letters[0] - 'a';
  const std::uint32_t start = store.PortionStart[letter][length];
  std::uint32_t& nextFree = store.NextFree[letter][length];
  unsigned char* const block = store.Block;
  unsigned char* const hot = lookup.HotWords != nullptr ? const_cast<unsigned char*>(HotWordLine(lookup, key.Hash)) : nullptr;
  // The word's slot in its portion is needed only to walk its chain or to link a new word.
  const auto slotLink = [&] { return start + WordHash(reinterpret_cast<const char*>(key.Letters)) * LinkBytes; };
  WordIndex& index = lookup.Index;
  std::uint64_t at = 0;
  const std::uint32_t tag = IndexTag(key.Hash, length);
  bool found = false;
  if (index.Cells != nullptr) {
    for (at = key.Hash & index.Mask; index.Cells[at] != 0; at = (at + 1) & index.Mask) {
      const std::uint64_t cell = index.Cells[at];
      if (static_cast<std::uint32_t>(cell >> 32) == tag &&
          SameLetters(block + static_cast<std::uint32_t>(cell) + LinkBytes, key)) {
        found = true;
        break;
      }
    }
  } else {
    found = FoundInChain(block, slotLink(), key);
  }
  if (hot != nullptr) std::memcpy(hot, key.Letters, 32);
  if (found) return EnterResult::Known;

  // New word: its entry at NextFree, at the head of its slot's chain.
  const std::uint32_t entry = nextFree;
  const std::uint32_t head = slotLink();
  StoreLink(block + entry, LoadLink(block + head));
  std::memcpy(block + entry + LinkBytes, key.Letters, length);
  StoreLink(block + head, entry);
  nextFree += EntryBytes(length);
  if (index.Cells != nullptr) {
    index.Cells[at] = (std::uint64_t{tag} << 32) | entry;
    if (++index.Count * 4 > (index.Mask + 1) * 3) GrowWordIndex(index, block);
  }
  return EnterResult::Added;
}

}  // namespace collect
