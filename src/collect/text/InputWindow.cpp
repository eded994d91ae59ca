/*
 * Refills a decoder's buffer by sliding the unread bytes to its front and filling all the room
 * behind them, from a tracked offset or from the descriptor's own position.
 */
#include "collect/text/InputWindow.h"

#include <algorithm>
#include <cstring>

#include "platform/FileAccess.h"

namespace collect {

bool RefillInput(InputWindow& in, int fd, std::size_t want) {
  const std::size_t left = in.End - in.At;
  // True does not promise `want` bytes: once the file has ended, fewer may be left, even none.
  if (left >= std::max<std::size_t>(want, 1) || in.FileEnded) return true;
  std::memmove(in.Bytes, in.Bytes + in.At, left);
  in.At = 0;
  in.End = left;
  std::size_t got = 0;
  if (in.Positioned) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(in.Capacity - left, in.DiskSize - in.ReadAt));
    if (!platform::ReadDescriptorAt(fd, in.Bytes + left, got, in.ReadAt)) return false;
    in.ReadAt += got;
    if (in.ReadAt == in.DiskSize) in.FileEnded = true;
  } else {
    const std::ptrdiff_t read = platform::ReadPiece(fd, in.Bytes + left, in.Capacity - left);
    if (read < 0) return false;
    got = static_cast<std::size_t>(read);
    // A short read counts as the file's end; a file that exactly fills the room is found ended
    // only by the next refill, which gets 0 bytes.
    if (got < in.Capacity - left) in.FileEnded = true;
  }
  in.End += got;
  in.Taken += got;
  return true;
}

}  // namespace collect
