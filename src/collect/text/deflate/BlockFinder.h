// Finds where a deflate block may start inside a span of a stream, without the text before
// it: the first bit at which a dynamic block's header makes complete codes (as encoders
// write them), or a stored block's LEN is the complement of its NLEN with zero bits
// padding its header to the byte (as zlib and pigz write them; an empty one is a flush).
// A hit is only a candidate: the caller believes it once the text before ends there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace collect::deflate {

constexpr std::uint64_t NoBlock = ~std::uint64_t{0};

// The first candidate bit in [from, to) of the `size` bytes at `data`, or NoBlock.
std::uint64_t FindBlockStart(const std::uint8_t* data, std::size_t size, std::uint64_t from, std::uint64_t to);

// Whether the block at `candidate` inflates exactly as one at `bit` would: the same bit,
// or a stored block whose header may be read at either (the header's three bits, then
// zero bits up to the byte where LEN stands), after any empty fixed blocks at `bit`.
bool SameBlockStart(const std::uint8_t* data, std::size_t size, std::uint64_t bit, std::uint64_t candidate);

// A test seam: bits the finder takes as candidates besides those it finds (false starts,
// as data that happens to look like a header would give); none unless a test sets them.
// The bits are sorted; the array must outlive the finding meanwhile, and is set before
// any thread finds.
void SetFalseBlockStarts(const std::uint64_t* bits, std::size_t count);

}  // namespace collect::deflate
