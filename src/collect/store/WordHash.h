// The slot of a word in its portion's slot table: the exclusive or of its bytes times 64
// plus the position-weighted byte sum modulo 63. For lower-case words it lies in 0..8190.
#pragma once

#include <cstdint>

namespace collect {

// From its two sums: x = b1 ^ b2 ^ ... ^ bL, s = 1*b1 + 2*b2 + ... + L*bL.
inline std::uint32_t HashFromSums(std::uint32_t x, std::uint32_t s) { return x * 64 + s % 63; }

// Of a zero-terminated word; the empty word hashes to 0.
std::uint32_t WordHash(const char* word);

}  // namespace collect
