// Canonical Huffman codes into two-level tables (see DeflateTables.h).
#include "collect/text/deflate/DeflateTables.h"

#include <cstring>

namespace collect::deflate {

namespace {

// Entry i serves symbol 257 + i: symbol 266 has base 13 and one extra bit, so it copies 13 or 14
// bytes.
constexpr std::uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                            33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header gives the code-length code's lengths.
constexpr std::uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The caller keeps each part within its field, as nothing is masked. The largest values are
// second-level offsets, which stay below LiteralTableEntries (10240) and so fit 16 bits.
constexpr std::uint32_t Entry(unsigned bits, std::uint32_t kind, unsigned extra, std::uint32_t value) {
  return bits | kind << 5 | extra << 8 | value << 16;
}

// `bits` is what the reader drops at the level where the entry stands, so second-level entries
// pass only the bits left after the root.
std::uint32_t SymbolEntry(unsigned symbol, unsigned bits, CodeUse use) {
  switch (use) {
    case CodeUse::CodeLengths:
      return Entry(bits, Literal, 0, symbol);
    case CodeUse::LiteralsLengths:
      if (symbol < 256) return Entry(bits, Literal, 0, symbol);
      if (symbol == 256) return Entry(bits, BlockEnd, 0, 0);
      if (symbol < 286) return Entry(bits, Copy, LengthExtra[symbol - 257], LengthBase[symbol - 257]);
      // Symbols 286 and 287 have codes in the fixed table but no meaning; 572 treats distances 30
      // and 31 likewise.
      return Entry(bits, Invalid, 0, 0);
    case CodeUse::Distances:
      if (symbol < 30) return Entry(bits, Copy, DistanceExtra[symbol], DistanceBase[symbol]);
      return Entry(bits, Invalid, 0, 0);
  }
  return Entry(bits, Invalid, 0, 0);
}

unsigned RootBits(CodeUse use) {
  if (use == CodeUse::LiteralsLengths) return LiteralRootBits;
  if (use == CodeUse::Distances) return DistanceRootBits;
  return CodeLengthRootBits;
}

// What is left of the code space after the lengths (negative when over-subscribed), and the
// longest length used.
long Room(const std::uint8_t* lengths, unsigned count, unsigned* counts, unsigned* longest) {
  for (unsigned l = 0; l <= MaxCodeBits; ++l) counts[l] = 0;
  for (unsigned s = 0; s < count; ++s) ++counts[lengths[s]];
  long left = 1;
  *longest = 0;
  for (unsigned l = 1; l <= MaxCodeBits; ++l) {
    // Each further bit doubles the free codes, and the codes of that length use some up: lengths
    // 1, 2, 2 leave 1, then 0, a complete code.
    left = left * 2 - counts[l];
    if (left < 0) return left;
    if (counts[l] != 0) *longest = l;
  }
  return left;
}

// Deflate packs a code from its top bit down, while BitReader gives the lowest bit first;
// reversed, the code can index a table by the buffer's low bits.
unsigned Reverse(unsigned code, unsigned bits) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < bits; ++i) {
    reversed = reversed << 1 | (code & 1);
    code >>= 1;
  }
  return reversed;
}

}  // namespace

bool CodeAccepted(const std::uint8_t* lengths, unsigned count, CodeUse use) {
  unsigned counts[MaxCodeBits + 1];
  unsigned longest = 0;
  const long left = Room(lengths, count, counts, &longest);
  if (left < 0) return false;
  if (left == 0) return true;
  if (use == CodeUse::CodeLengths) return false;
  // No code at all is accepted only for distances, as a block of literals needs none.
  if (longest == 0) return use == CodeUse::Distances;
  // With room left and no length above 1, exactly one code of one bit is in use.
  return longest == 1;
}

bool CodeComplete(const std::uint8_t* lengths, unsigned count) {
  unsigned counts[MaxCodeBits + 1];
  unsigned longest = 0;
  return Room(lengths, count, counts, &longest) == 0;
}

bool BuildTable(const std::uint8_t* lengths, unsigned count, CodeUse use, std::uint32_t* table) {
  if (!CodeAccepted(lengths, count, use)) return false;
  unsigned counts[MaxCodeBits + 1];
  unsigned longest = 0;
  Room(lengths, count, counts, &longest);
  const unsigned root = RootBits(use);
  const std::size_t rootSize = std::size_t{1} << root;
  const std::uint32_t invalid = Entry(1, Invalid, 0, 0);
  // Slots that no code fills, as in an incomplete code, must decode as Invalid.
  for (std::size_t i = 0; i < rootSize; ++i) table[i] = invalid;
  const unsigned deeperBits = longest > root ? longest - root : 0;
  std::size_t nextDeeper = rootSize;
  unsigned next[MaxCodeBits + 2];
  next[1] = 0;
  // The first code of each length follows the last of the length before: lengths 1, 2, 2 give 0,
  // then 10 and 11.
  for (unsigned l = 1; l < MaxCodeBits; ++l) next[l + 1] = (next[l] + counts[l]) << 1;
  for (unsigned s = 0; s < count; ++s) {
    const unsigned bits = lengths[s];
    if (bits == 0) continue;
    const unsigned code = Reverse(next[bits]++, bits);
    if (bits <= root) {
      const std::uint32_t e = SymbolEntry(s, bits, use);
      // The bits above a short code belong to whatever follows, so each of their values gets the
      // entry: a 3-bit code in a 7-bit root fills 16 slots.
      for (std::size_t i = code; i < rootSize; i += std::size_t{1} << bits) table[i] = e;
      continue;
    }
    const unsigned prefix = code & static_cast<unsigned>(rootSize - 1);
    // The first long code with this prefix opens its second-level table; later ones find it
    // through the Deeper entry.
    if (EntryKindOf(table[prefix]) != Deeper) {
      table[prefix] = Entry(root, Deeper, deeperBits, static_cast<std::uint32_t>(nextDeeper));
      for (std::size_t i = 0; i < (std::size_t{1} << deeperBits); ++i) table[nextDeeper + i] = invalid;
      nextDeeper += std::size_t{1} << deeperBits;
    }
    std::uint32_t* const deeper = table + EntryValue(table[prefix]);
    const std::uint32_t e = SymbolEntry(s, bits - root, use);
    // With a 10-bit root and a longest code of 13, a 12-bit code has 2 bits left and fills 2 of
    // the 8 slots.
    for (std::size_t i = code >> root; i < (std::size_t{1} << deeperBits); i += std::size_t{1} << (bits - root)) {
      deeper[i] = e;
    }
  }
  return true;
}

bool ReadDynamicCodes(BitReader& r, DynamicCodes* codes) {
  Refill(r);
  codes->LiteralCount = 257 + Take(r, 5);
  codes->DistanceCount = 1 + Take(r, 5);
  const unsigned codeLengthCount = 4 + Take(r, 4);
  // Checked before any length is stored, since Lengths holds just 286 + 30.
  if (codes->LiteralCount > 286 || codes->DistanceCount > 30) return false;
  std::uint8_t codeLengths[19] = {};
  for (unsigned i = 0; i < codeLengthCount; ++i) {
    if (r.Count < 3) Refill(r);
    codeLengths[CodeLengthOrder[i]] = static_cast<std::uint8_t>(Take(r, 3));
  }
  // Code-length codes have at most 7 bits, their lengths being 3-bit numbers, so the first level
  // suffices.
  std::uint32_t table[1u << CodeLengthRootBits];
  if (!BuildTable(codeLengths, 19, CodeUse::CodeLengths, table)) return false;
  const unsigned total = codes->LiteralCount + codes->DistanceCount;
  // Literal and distance lengths form one run, and a repeat may cross from one to the other.
  for (unsigned i = 0; i < total;) {
    // A symbol takes at most 7 bits and its repeat count 7 more.
    if (r.Count < 16) Refill(r);
    // Buffer holds at most 8 bytes, so a ninth zero byte means that bits past the end were already
    // consumed. Smaller overruns are left to PastEnd.
    if (r.Over > 8) return false;
    const std::uint32_t e = table[r.Buffer & ((1u << CodeLengthRootBits) - 1)];
    Drop(r, EntryBits(e));
    const unsigned symbol = EntryValue(e);
    if (symbol < 16) {
      codes->Lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    unsigned repeat = 0;
    std::uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = codes->Lengths[i - 1];
      repeat = 3 + Take(r, 2);
    } else if (symbol == 17) {
      repeat = 3 + Take(r, 3);
    } else {
      repeat = 11 + Take(r, 7);
    }
    if (i + repeat > total) return false;
    while (repeat-- > 0) codes->Lengths[i++] = value;
  }
  return codes->Lengths[256] != 0;
}

const BlockTables& FixedTables() {
  // The static's initializer runs once, even when several threads arrive together; `built` is
  // static too, so the returned reference stays valid.
  static const BlockTables* const tables = [] {
    static BlockTables built;
    std::uint8_t lengths[288];
    for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    BuildTable(lengths, 288, CodeUse::LiteralsLengths, built.Literals);
    std::uint8_t distances[32];
    std::memset(distances, 5, sizeof distances);
    BuildTable(distances, 32, CodeUse::Distances, built.Distances);
    return &built;
  }();
  return *tables;
}

}  // namespace collect::deflate
