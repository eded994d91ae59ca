// The Huffman codes of deflate blocks as lookup tables, and the header of a dynamic block.
// A code is accepted by the rules zlib's inflate applies: never over-subscribed; complete,
// except that a literal/length or distance code may be a single code of one bit, and a
// distance code may be empty (a block that then uses a distance is damaged).
//
// An entry is 32 bits: the code's bit count (bits 0..4), its kind (bits 5..7), the extra
// bits that follow it (bits 8..12) and its value (bits 16..31: a literal, the base of a
// length or distance, a code-length symbol, or a second-level table's offset). Codes longer
// than the first level's bits continue in a second-level table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/deflate/DeflateBits.h"

namespace collect::deflate {

enum EntryKind : std::uint32_t { Literal = 0, Copy = 1, BlockEnd = 2, Deeper = 3, Invalid = 4 };

constexpr unsigned EntryBits(std::uint32_t e) { return e & 31; }
constexpr std::uint32_t EntryKindOf(std::uint32_t e) { return (e >> 5) & 7; }
constexpr unsigned EntryExtra(std::uint32_t e) { return (e >> 8) & 31; }
constexpr std::uint32_t EntryValue(std::uint32_t e) { return e >> 16; }

constexpr unsigned LiteralRootBits = 10;
constexpr unsigned DistanceRootBits = 8;
constexpr unsigned CodeLengthRootBits = 7;
constexpr unsigned MaxCodeBits = 15;
// The first level and at most one second-level table for each symbol longer than it.
constexpr std::size_t LiteralTableEntries = (std::size_t{1} << LiteralRootBits) + 288 * (std::size_t{1} << (MaxCodeBits - LiteralRootBits));
constexpr std::size_t DistanceTableEntries = (std::size_t{1} << DistanceRootBits) + 32 * (std::size_t{1} << (MaxCodeBits - DistanceRootBits));

enum class CodeUse : std::uint8_t { CodeLengths, LiteralsLengths, Distances };

struct BlockTables {
  std::uint32_t Literals[LiteralTableEntries];
  std::uint32_t Distances[DistanceTableEntries];
};

// Whether the lengths make a code zlib accepts for that use.
bool CodeAccepted(const std::uint8_t* lengths, unsigned count, CodeUse use);
// Whether the lengths make a complete code (the block finder's test: encoders write no
// other).
bool CodeComplete(const std::uint8_t* lengths, unsigned count);

// Builds the table of an accepted code; false when the code is not accepted.
bool BuildTable(const std::uint8_t* lengths, unsigned count, CodeUse use, std::uint32_t* table);

// The code lengths of a dynamic block, read from just after its three header bits:
// 257..286 literal/length lengths, then 1..30 distance lengths.
struct DynamicCodes {
  std::uint8_t Lengths[286 + 30];
  unsigned LiteralCount = 0;
  unsigned DistanceCount = 0;
};

// False on any fault zlib reports in a dynamic header (too many symbols, a bad code-length
// code, a repeat with nothing before it or past the end, no end-of-block code).
bool ReadDynamicCodes(BitReader& r, DynamicCodes* codes);

// The tables of the fixed codes, built once.
const BlockTables& FixedTables();

}  // namespace collect::deflate
