/*
 * Turns a list of code lengths into the tables NextSymbol decodes with: symbols are sorted by
 * length, each length gets one run of consecutive codes, and codes of at most FastBits bits are
 * then copied into every Fast slot they prefix.
 */
#include "collect/text/Bzip2Huffman.h"

#include "platform/ThreadPrivate.h"

namespace collect::bzip2 {

QUORVICK_THREAD_PRIVATE void BuildTable(HuffmanTable& t, const std::uint8_t* lengths, unsigned alphaSize) {
  unsigned count[MaxCodeLength + 2] = {};
  unsigned minLength = MaxCodeLength;
  unsigned maxLength = 1;
  for (unsigned s = 0; s < alphaSize; ++s) {
    ++count[lengths[s]];
    if (lengths[s] < minLength) minLength = lengths[s];
    if (lengths[s] > maxLength) maxLength = lengths[s];
  }
  unsigned k = 0;
  for (unsigned length = minLength; length <= maxLength; ++length) {
    for (unsigned s = 0; s < alphaSize; ++s) {
      if (lengths[s] == length) t.Sorted[k++] = static_cast<std::uint16_t>(s);
    }
  }
  std::int64_t next = 0;
  unsigned index = 0;
  for (unsigned length = 0; length < MaxCodeLength + 2; ++length) {
    t.Last[length] = -1;
    t.First[length] = 0;
    t.FirstIndex[length] = 0;
  }
  // For lengths {2, 1, 2}, Sorted is 1, 0, 2: length 1 gets code 0, next becomes 2, and length 2
  // gets codes 2 and 3.
  for (unsigned length = minLength; length <= maxLength; ++length) {
    t.First[length] = next;
    t.FirstIndex[length] = index;
    t.Last[length] = next + count[length] - 1;
    index += count[length];
    next = 2 * (t.Last[length] + 1);
  }
  t.MinLength = minLength;
  std::memset(t.Fast, 0, sizeof t.Fast);
  for (unsigned length = minLength; length <= maxLength && length <= FastBits; ++length) {
    const std::int64_t top = (std::int64_t{1} << length) - 1;
    // Too many short lengths push Last past what the bits can hold (three symbols of length 1 give
    // Last 2 but top 1); the cap keeps the fill inside Fast.
    const std::int64_t last = t.Last[length] < top ? t.Last[length] : top;
    for (std::int64_t code = t.First[length]; code <= last; ++code) {
      const std::uint16_t symbol = t.Sorted[t.FirstIndex[length] + static_cast<std::uint32_t>(code - t.First[length])];
      const auto entry = static_cast<std::uint16_t>((symbol << 5) | length);
      // Code 2 of length 2 fills slots 512 to 767.
      const unsigned from = static_cast<unsigned>(code) << (FastBits - length);
      const unsigned to = static_cast<unsigned>(code + 1) << (FastBits - length);
      for (unsigned i = from; i < to; ++i) t.Fast[i] = entry;
    }
  }
}

}  // namespace collect::bzip2
