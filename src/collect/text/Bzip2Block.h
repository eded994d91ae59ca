// One bzip2 block decoded on its own, from the file's bytes in memory: the decoder of the
// blocks of a large file (Bzip2Units.cpp), in place of a stream of the block alone that
// libbz2 would decode.
//
// A block is the span of bits [begin, limit) from its 48-bit magic. It is decoded whole
// (its symbol map, Huffman tables, selectors and symbols, the sort undone and its runs
// expanded) and believed only when every bound of the format holds, the text's CRC is
// the block's stored CRC and the block ends exactly at `limit`: a block libbz2 accepts
// in a stream of its own is accepted with the same text, one it refuses is refused.
// Blocks with the randomised flag (which no bzip2 since 0.9.5 writes) are left to libbz2.
//
// Memory: a state holds about 5.5 MiB whatever the block (900,000 entries of 4 bytes for
// the undone sort, a byte array of 900 kB, 1 MiB for the walks of the sort's chain, a few
// KiB of tables), made once and reused for every block; the text goes to the caller's
// buffer, up to 46.6 MB for the longest runs a block of 900 kB may hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace collect {

// The 48-bit magic numbers of the format: a block's, and a stream end's.
inline constexpr std::uint64_t Bzip2BlockMagic = 0x314159265359u;
inline constexpr std::uint64_t Bzip2EndMagic = 0x177245385090u;

enum class Bzip2BlockVerdict : std::uint8_t {
  Decoded,     // the text is in the buffer, TextLength bytes
  Damaged,     // not a block that decodes, checks and ends at the limit
  Randomised,  // a block with the randomised flag: for libbz2
  NeedsRoom,   // decoded and the sort undone, but the text needs TextLength bytes of room
};

struct Bzip2BlockResult {
  Bzip2BlockVerdict Verdict = Bzip2BlockVerdict::Damaged;
  std::uint32_t StoredCrc = 0;  // the block's CRC, for the stream's combined CRC
  std::size_t TextLength = 0;
  // The bit where decoding stopped: the block's end when it decoded; for a refusal inside
  // the symbols, a bit at most 1,020 past it. No verdict depends on a bit at or past
  // End + 32.
  std::uint64_t End = 0;
};

// The limit of a block whose end is not known: it ends wherever its end-of-block symbol
// does, within the bytes given.
constexpr std::uint64_t Bzip2AnyEnd = ~std::uint64_t{0};

struct Bzip2BlockWork;  // the decoder's tables and arrays (Bzip2Block.cpp)

struct Bzip2BlockState {
  Bzip2BlockWork* Work = nullptr;
};

// Makes a state; false when memory is refused.
bool CreateBzip2BlockState(Bzip2BlockState* state);
void ReleaseBzip2BlockState(Bzip2BlockState* state);

// Decodes the block at the bits [begin, limit) of `bytes` (bit 0 is the top bit of
// bytes[0]; `byteCount` bytes may be read, and bits past them read as zeros), in a stream
// whose header says blocks of `level` * 100,000 bytes (1..9); `limit` may be Bzip2AnyEnd
// (a verdict with End + 32 past the bytes then saw the zeros past them). With NeedsRoom, the text
// goes to a larger buffer through WriteBzip2BlockText.
Bzip2BlockResult DecodeBzip2Block(const std::uint8_t* bytes, std::size_t byteCount, std::uint64_t begin,
                                  std::uint64_t limit, std::uint32_t level, Bzip2BlockState& state,
                                  std::uint8_t* text, std::size_t room);

// The text of the block the last call decoded with NeedsRoom, into `room` bytes.
Bzip2BlockResult WriteBzip2BlockText(Bzip2BlockState& state, std::uint8_t* text, std::size_t room);

}  // namespace collect
