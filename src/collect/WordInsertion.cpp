/*
 * Turns a word into a hash and enters it into the portion chosen by its first letter and length. A
 * portion begins with a table of links indexed by hash, and packed entries of a link plus letters
 * follow. Links are offsets into the store's block, with 0 ending a chain. Entries hold no length,
 * since the portion already fixes it.
 */
#include "collect/WordInsertion.h"

#include <cstring>

#include "collect/WordHash.h"

namespace collect {

std::uint32_t WordHash(const char* word) {
  std::uint32_t x = 0;
  std::uint32_t s = 0;
  for (std::uint32_t i = 0; word[i] != '\0'; ++i) {
    const auto b = static_cast<unsigned char>(word[i]);
    x ^= b;
    // Weighting by position tells anagrams apart: "ab" and "ba" both give x = 3, but s = 293 and
    // 292.
    s += (i + 1) * b;
  }
  return HashFromSums(x, s);
}

namespace {

std::uint32_t LoadLink(const unsigned char* at) {
  std::uint32_t link;
  std::memcpy(&link, at, sizeof link);
  return link;
}

void StoreLink(unsigned char* at, std::uint32_t link) { std::memcpy(at, &link, sizeof link); }

// Entries are packed with no alignment, so the 4-byte units are read from any address.
bool SameLetters(const unsigned char* a, const unsigned char* b, std::uint32_t length) {
  for (; length >= 4; length -= 4, a += 4, b += 4) {
    std::uint32_t ua;
    std::uint32_t ub;
    std::memcpy(&ua, a, 4);
    std::memcpy(&ub, b, 4);
    if (ua != ub) return false;
  }
  for (; length > 0; --length) {
    if (*a++ != *b++) return false;
  }
  return true;
}

}  // namespace

bool EnterWord(WordStore& store, run::RunTotals& totals, const unsigned char* word, std::uint32_t length,
               std::uint32_t hash) {
  // The word must start with a lower-case letter, or this index leaves the tables.
  const std::uint32_t letter = word[0] - 'a';
  const std::uint32_t start = store.PortionStart[letter][length];
  std::uint32_t& nextFree = store.NextFree[letter][length];
  const std::uint32_t used = nextFree - start;
  if (used + LinkBytes + length >= store.Layout.PortionSize[length]) return false;

  unsigned char* const block = store.Block;
  unsigned char* link = block + start + hash * LinkBytes;
  for (std::uint32_t entry = LoadLink(link); entry != 0; entry = LoadLink(link)) {
    if (SameLetters(block + entry + LinkBytes, word, length)) return true;
    // An entry starts with its own link, so after a miss `link` ends on the chain's last link.
    link = block + entry;
  }

  // New word: link 0 (a copy of the guard word) and its letters at NextFree, at the tail.
  StoreLink(block + nextFree, 0);
  std::memcpy(block + nextFree + LinkBytes, word, length);
  // Must precede the advance of nextFree, which still holds the new entry's start.
  StoreLink(link, nextFree);
  nextFree += LinkBytes + length;
  ++totals.DistinctCount;
  if (nextFree - start > store.HighWater[length]) store.HighWater[length] = nextFree - start;
  return true;
}

}  // namespace collect
