// The Huffman stage of a bzip2 block (Bzip2Block.cpp): the reader of a block's bits, and
// the tables of its codes, canonical in libbz2's way for any lengths (Bzip2Block.cpp says
// how), each read through a table of the next FastBits bits and longer codes length by
// length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ThreadPrivate.h"

namespace collect::bzip2 {

inline constexpr unsigned MaxCodeLength = 20;
inline constexpr unsigned FastBits = 10;

struct HuffmanTable {
  // The next FastBits bits: (symbol << 5) | length for a code that short, else 0.
  std::uint16_t Fast[1u << FastBits];
  // By length: the last code (-1 and below: none), the first code, and the index in
  // Sorted of the first symbol of that length.
  std::int64_t Last[MaxCodeLength + 2];
  std::int64_t First[MaxCodeLength + 2];
  std::uint32_t FirstIndex[MaxCodeLength + 2];
  std::uint16_t Sorted[258];
  unsigned MinLength;
};

struct BitReader {
  const std::uint8_t* Bytes;
  std::size_t Count;
  std::uint64_t Pos;
};

// 64 bits from Pos (the top 57 are the file's, or zeros past it).
QUORVICK_THREAD_PRIVATE inline std::uint64_t Window(const BitReader& r) {
  const std::uint64_t at = r.Pos >> 3;
  std::uint64_t w = 0;
  if (at + 8 <= r.Count) {
    std::memcpy(&w, r.Bytes + at, 8);
    w = __builtin_bswap64(w);
  } else {
    for (std::uint64_t i = 0; i < 8; ++i) w = (w << 8) | (at + i < r.Count ? r.Bytes[at + i] : 0u);
  }
  return w << (r.Pos & 7);
}

// The next `count` bits (1..32).
QUORVICK_THREAD_PRIVATE inline std::uint32_t Take(BitReader& r, unsigned count) {
  const auto v = static_cast<std::uint32_t>(Window(r) >> (64 - count));
  r.Pos += count;
  return v;
}

// The next symbol, or -1 for a prefix that is no code.
QUORVICK_THREAD_PRIVATE inline int NextSymbol(const HuffmanTable& t, BitReader& r) {
  const std::uint64_t w = Window(r);
  const unsigned entry = t.Fast[w >> (64 - FastBits)];
  if (entry != 0) {
    r.Pos += entry & 31u;
    return static_cast<int>(entry >> 5);
  }
  for (unsigned length = t.MinLength > FastBits ? t.MinLength : FastBits + 1; length <= MaxCodeLength; ++length) {
    const auto code = static_cast<std::int64_t>(w >> (64 - length));
    if (code <= t.Last[length]) {
      r.Pos += length;
      return t.Sorted[t.FirstIndex[length] + static_cast<std::uint32_t>(code - t.First[length])];
    }
  }
  return -1;
}

// The table of a code of `alphaSize` symbols with these lengths (1..MaxCodeLength each).
void BuildTable(HuffmanTable& t, const std::uint8_t* lengths, unsigned alphaSize);

}  // namespace collect::bzip2
