/*
 * Takes both sums in one pass over the bytes: "ab" gives x = 3, s = 293, slot 233.
 */
#include "collect/store/WordHash.h"

namespace collect {

std::uint32_t WordHash(const char* word) {
  std::uint32_t x = 0;
  std::uint32_t s = 0;
  for (std::uint32_t i = 0; word[i] != '\0'; ++i) {
    const auto b = static_cast<unsigned char>(word[i]);
    x ^= b;
    s += (i + 1) * b;
  }
  return HashFromSums(x, s);
}

}  // namespace collect
