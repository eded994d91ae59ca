// The input buffer of a decoder: the file's bytes taken into it piece by piece and handed to
// the library from At on. The reader of a whole file reads its descriptor from where it
// stands; the decoder of one unit reads from the unit's offset on, at given offsets, so
// that decoders on several threads share the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace collect {

struct InputWindow {
  unsigned char* Bytes = nullptr;
  std::size_t Capacity = 0;
  std::size_t At = 0;            // the next byte to hand on
  std::size_t End = 0;           // the end of the bytes taken
  std::uint64_t Taken = 0;       // bytes taken into the buffer so far
  bool FileEnded = false;        // no more bytes to take
  bool Positioned = false;       // read at ReadAt (up to DiskSize), not where the descriptor stands
  std::uint64_t ReadAt = 0;
  std::uint64_t DiskSize = 0;
};

// The bytes of the file the buffer has handed on: taken less those still in it.
inline std::uint64_t InputConsumed(const InputWindow& in) { return in.Taken - (in.End - in.At); }

// Takes more of the file into the buffer when fewer than `want` bytes (at least one) are
// left in it, moving those to its front first; false when a read fails.
bool RefillInput(InputWindow& in, int fd, std::size_t want);

}  // namespace collect
