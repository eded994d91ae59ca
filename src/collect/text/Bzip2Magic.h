// The magic numbers of bzip2's blocks and stream ends looked up in a file, at any bit: the
// candidates of the blocks of a large file (Bzip2Units.cpp). A magic may also stand inside
// a block's data, so every one found is only a candidate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace collect {

// A reader of the file's bits for looking up candidates, through a window of its own.
struct Bzip2BitScanner {
  int Fd = -1;
  std::uint64_t DiskSize = 0;
  std::vector<unsigned char> Window;
  std::uint64_t WindowAt = 0;  // the file offset of Window[0]
  std::size_t WindowLength = 0;
  bool Failed = false;
};

// The first bit at or after `from` where a magic of either kind starts (*isEnd for a
// stream end's), looking through at most `stride` bytes, or an extra candidate of the test
// seam before it (UnitCandidates.h): NoUnitLimit when there is none before the file ends
// or a read fails (Failed); with *more, the bit where to go on.
std::uint64_t NextBzip2Magic(Bzip2BitScanner& scan, std::uint64_t from, std::size_t stride, bool* more, bool* isEnd);

// Up to 64 bits of the file at a bit offset; false past its end or when the read fails.
bool ReadBzip2Bits(int fd, std::uint64_t diskSize, std::uint64_t bit, unsigned count, std::uint64_t* value);

}  // namespace collect
