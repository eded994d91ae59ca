// The bits of a deflate stream held in memory, read from the lowest bit of each byte up,
// as the format packs them. Bits past the last byte read as zeros; `Over` counts the
// bytes so supplied, and a position past the end means the stream was cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace collect::deflate {

struct BitReader {
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
  std::size_t Next = 0;      // the next byte to load into Buffer
  std::uint64_t Buffer = 0;  // Count bits, the lowest is the next to read
  unsigned Count = 0;
  std::size_t Over = 0;  // bytes past the end loaded as zeros
};

// Tops Buffer up to at least 56 bits.
inline void Refill(BitReader& r) {
  if (r.Next + 8 <= r.Size) {
    std::uint64_t word;
    std::memcpy(&word, r.Data + r.Next, 8);  // little-endian machines only (as every target is)
    r.Buffer |= word << r.Count;
    r.Next += (63 - r.Count) >> 3;
    r.Count |= 56;
    return;
  }
  while (r.Count <= 56) {
    std::uint64_t byte = 0;
    if (r.Next < r.Size) {
      byte = r.Data[r.Next];
    } else {
      ++r.Over;
    }
    r.Buffer |= byte << r.Count;
    ++r.Next;
    r.Count += 8;
  }
}

inline void Drop(BitReader& r, unsigned bits) {
  r.Buffer >>= bits;
  r.Count -= bits;
}

// The next `bits` bits (at most 32, with at least that many in Buffer), taken.
inline std::uint32_t Take(BitReader& r, unsigned bits) {
  const auto value = static_cast<std::uint32_t>(r.Buffer & ((std::uint64_t{1} << bits) - 1));
  Drop(r, bits);
  return value;
}

inline std::uint64_t BitPosition(const BitReader& r) { return std::uint64_t{r.Next} * 8 - r.Count; }

inline bool PastEnd(const BitReader& r) { return BitPosition(r) > std::uint64_t{r.Size} * 8; }

inline void SeekBit(BitReader& r, const std::uint8_t* data, std::size_t size, std::uint64_t bit) {
  r.Data = data;
  r.Size = size;
  r.Next = static_cast<std::size_t>(bit / 8);
  r.Buffer = 0;
  r.Count = 0;
  r.Over = 0;
  Refill(r);
  Drop(r, static_cast<unsigned>(bit % 8));
}

}  // namespace collect::deflate
