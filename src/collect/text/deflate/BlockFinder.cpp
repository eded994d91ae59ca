// The block finder's tests, cheapest first (see BlockFinder.h).
#include "collect/text/deflate/BlockFinder.h"

#include <cstring>

#include "collect/text/deflate/DeflateBits.h"
#include "collect/text/deflate/DeflateTables.h"

namespace collect::deflate {

namespace {

const std::uint64_t* FalseStarts = nullptr;
std::size_t FalseStartCount = 0;

// 64 bits from `bit` on, zeros past the end.
std::uint64_t Peek(const std::uint8_t* data, std::size_t size, std::uint64_t bit) {
  const std::size_t at = static_cast<std::size_t>(bit / 8);
  std::uint64_t word = 0;
  if (at + 8 <= size) {
    std::memcpy(&word, data + at, 8);
  } else {
    for (std::size_t i = 0; at + i < size && i < 8; ++i) word |= std::uint64_t{data[at + i]} << (8 * i);
  }
  const unsigned shift = static_cast<unsigned>(bit % 8);
  if (shift == 0) return word;
  const std::uint64_t next = at + 8 < size ? data[at + 8] : 0;
  return word >> shift | next << (64 - shift);
}

bool BitAt(const std::uint8_t* data, std::uint64_t bit) { return (data[bit / 8] >> (bit % 8) & 1) != 0; }

// The lowest header bit at or past `from` of a stored block, not the final one, whose LEN
// stands at `byte`, or NoBlock: bits [header, 8 * byte) must be zero (the final flag, the
// type and the padding). Every such bit reads the same block.
std::uint64_t StoredHeader(const std::uint8_t* data, std::uint64_t byte, std::uint64_t from) {
  const std::uint64_t top = 8 * byte;
  const std::uint64_t lowest = top >= 10 ? top - 10 : 0;  // at most 7 bits of padding
  std::uint64_t header = top;                            // bits [header, top) are zero
  while (header > lowest && !BitAt(data, header - 1)) --header;
  if (header < from) header = from;
  return header + 3 <= top ? header : NoBlock;
}

std::uint64_t FirstStored(const std::uint8_t* data, std::size_t size, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t byte = (from + 3 + 7) / 8; byte + 4 <= size && 8 * byte < to + 10; ++byte) {
    const std::uint8_t* at = data + byte;
    if ((at[0] ^ at[2]) != 0xFF || (at[1] ^ at[3]) != 0xFF) continue;
    const std::uint64_t header = StoredHeader(data, byte, from);
    if (header < to) return header;
  }
  return NoBlock;
}

bool DynamicHeaderAt(const std::uint8_t* data, std::size_t size, std::uint64_t bit, std::uint64_t head) {
  if ((head & 6) != 4) return false;                                  // the dynamic type
  if (((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29) return false;  // at most 286 and 30 symbols
  const unsigned codeLengthCount = 4 + static_cast<unsigned>((head >> 13) & 15);
  const std::uint64_t lengths = Peek(data, size, bit + 17);
  unsigned space = 0;  // in units of 2^-7 of the code space
  for (unsigned i = 0; i < codeLengthCount; ++i) {
    const unsigned length = static_cast<unsigned>((lengths >> (3 * i)) & 7);
    if (length != 0) space += 128u >> length;
  }
  if (space != 128) return false;
  BitReader r;
  SeekBit(r, data, size, bit + 3);
  DynamicCodes codes;
  if (!ReadDynamicCodes(r, &codes) || PastEnd(r)) return false;
  return CodeComplete(codes.Lengths, codes.LiteralCount) &&
         CodeComplete(codes.Lengths + codes.LiteralCount, codes.DistanceCount);
}

std::uint64_t FirstDynamic(const std::uint8_t* data, std::size_t size, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t bit = from; bit < to; ++bit) {
    if (DynamicHeaderAt(data, size, bit, Peek(data, size, bit))) return bit;
  }
  return NoBlock;
}

}  // namespace

std::uint64_t FindBlockStart(const std::uint8_t* data, std::size_t size, std::uint64_t from, std::uint64_t to) {
  if (to > std::uint64_t{size} * 8) to = std::uint64_t{size} * 8;
  if (from >= to) return NoBlock;
  std::uint64_t found = FirstStored(data, size, from, to);
  const std::uint64_t dynamic = FirstDynamic(data, size, from, found < to ? found : to);
  if (dynamic < found) found = dynamic;
  for (std::size_t i = 0; i < FalseStartCount; ++i) {
    const std::uint64_t extra = FalseStarts[i];
    if (extra >= from && extra < to && extra < found) {
      found = extra;
      break;
    }
  }
  return found;
}

bool SameBlockStart(const std::uint8_t* data, std::size_t size, std::uint64_t bit, std::uint64_t candidate) {
  // Empty fixed blocks (a header of 0, 1, 0 and the end-of-block code of seven zero bits,
  // as pigz pads to a byte) give no text: what follows them reads the same.
  while (bit < candidate && bit + 10 <= std::uint64_t{size} * 8 && (Peek(data, size, bit) & 0x3FF) == 2) bit += 10;
  if (bit == candidate) return true;
  if (bit < candidate || std::uint64_t{size} * 8 < bit + 3) return false;
  // A stored block read at `candidate`: its LEN at the byte after its header, and `bit`
  // within the zero bits up to it, so the same header is read there.
  const std::uint64_t byte = (candidate + 3 + 7) / 8;
  if (bit + 3 > 8 * byte || byte + 4 > size) return false;
  for (std::uint64_t b = candidate; b < 8 * byte; ++b) {
    if (BitAt(data, b)) return false;
  }
  return true;
}

void SetFalseBlockStarts(const std::uint64_t* bits, std::size_t count) {
  FalseStarts = bits;
  FalseStartCount = count;
}

}  // namespace collect::deflate
