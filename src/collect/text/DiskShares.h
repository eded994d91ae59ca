// The figure of a large gzip file's bytes consumed at a mark of its text (TextSource's
// DiskRead, from which the progress line's Done is drawn), by one rule that every way of
// decoding the file reaches exactly, whatever library or thread decodes it:
//
//   the figure at text mark M is the least prefix of the file from which the first M bytes
//   of text can be decoded, as far as the progress line can tell it: Done is that prefix
//   × 64 / the file's size, rounded down.
//
// Done only tells 64 shares apart, so the rule needs the text each of 63 prefixes decodes:
// T(k), the text of every whole symbol (literal, copy, stored byte) inside the file's first
// ShareCut(size, k) bytes. Done at mark M is then the count of k (1 to 63) with T(k) < M,
// and the figure handed on is ShareFigure of that count. A decoder finds T(k) by running
// out of input at the cut: zlib's inflate and the span inflate decode every whole symbol
// they have, so their text there is T(k); ISA-L may hold back a group of up to three
// literals it packs into one table entry, so its text there is T(k) less 0 to
// IsalHeldBack bytes, and where a mark falls inside that slack, the exact text is found
// by decoding again with zlib (UnitForm::CutText).
#pragma once

#include <cstdint>

namespace collect {

inline constexpr unsigned ShareCount = 64;
inline constexpr unsigned ShareCuts = ShareCount - 1;  // k = 1 .. 63
// ISA-L packs at most three literals into one entry, so it holds back at most two whole
// ones; one more for a margin.
inline constexpr unsigned IsalHeldBack = 3;

// ceil(shares × size / 64), in 64 bits for any size.
inline std::uint64_t ShareCeiling(std::uint64_t diskSize, unsigned shares) {
  return diskSize / ShareCount * shares + (diskSize % ShareCount * shares + ShareCount - 1) / ShareCount;
}

// Bytes of the file's prefix for cut k (1..63): ceil(k × size / 64) − 1, the last prefix
// whose Done is still below k.
inline std::uint64_t ShareCut(std::uint64_t diskSize, unsigned k) { return ShareCeiling(diskSize, k) - 1; }

// The figure that draws `shares` (0..63) as Done: ceil(shares × size / 64), the least
// prefix with that many shares.
inline std::uint64_t ShareFigure(std::uint64_t diskSize, unsigned shares) { return ShareCeiling(diskSize, shares); }

// The first cut k (1..64, 64: none left) whose prefix is at least `bytes` long: where a
// decoder that has taken `bytes` of the file stops its input next.
inline unsigned FirstShareCutFrom(std::uint64_t diskSize, std::uint64_t bytes) {
  const std::uint64_t share = diskSize / ShareCount;
  unsigned k = share == 0 ? 1 : static_cast<unsigned>(bytes / share < ShareCount ? bytes / share : ShareCount);
  if (k < 1) k = 1;
  while (k > 1 && ShareCut(diskSize, k - 1) >= bytes) --k;
  while (k <= ShareCuts && ShareCut(diskSize, k) < bytes) ++k;
  return k;
}

}  // namespace collect
