// An open-addressing index over every entry of the store, keyed by the 64-bit hash of the
// word, so that a lookup costs about one probe whatever the chains of the slot tables
// hold. It grows by doubling; if it cannot grow it is dropped and lookups walk the chains.
#pragma once

#include <cstdint>

namespace collect {

struct WordIndex {
  // Each cell: the tag (the low 27 bits of the hash, then the word length in 5 bits) in
  // the upper 32 bits, the entry's offset in the store in the lower 32; 0 is empty.
  // A word's first probe is its hash modulo the capacity, so up to 2^27 cells the tag
  // alone places an entry again when the table doubles.
  std::uint64_t* Cells = nullptr;
  std::uint64_t Mask = 0;   // capacity - 1; the capacity is a power of two
  std::uint64_t Count = 0;
};

inline constexpr std::uint32_t TagHashBits = 27;

inline std::uint32_t IndexTag(std::uint64_t hash, std::uint32_t length) {
  return (static_cast<std::uint32_t>(hash & ((1u << TagHashBits) - 1)) << 5) | length;
}

// False when the table cannot be allocated.
bool CreateWordIndex(WordIndex& index, std::uint64_t capacity);
void ReleaseWordIndex(WordIndex& index);

// Doubles the table. Beyond 2^27 cells the entries' hashes are recomputed from the
// store's letters. On failure the index is released (Cells becomes nullptr).
void GrowWordIndex(WordIndex& index, const unsigned char* block);

}  // namespace collect
