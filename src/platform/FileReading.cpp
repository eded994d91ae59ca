#include "platform/FileReading.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FaultHook.h"

namespace platform {

namespace {

// Where a read starts: the descriptor's position, or a given offset (which leaves the
// position as it is).
constexpr std::int64_t AtPosition = -1;

// One read(2), or pread(2) at an offset, of up to count bytes, retried when a signal cuts
// it short. A regular file ignores the O_NONBLOCK it was opened with on every file system
// we know; should one not, the descriptor is made blocking and the read tried again.
ssize_t ReadOnce(int fd, void* buffer, std::size_t count, std::int64_t offset) {
  for (;;) {
    const ssize_t got = offset == AtPosition ? read(fd, buffer, count) : pread(fd, buffer, count, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  }
}

// Reads until count bytes or the end of the file, whichever comes first, and returns how
// many; -1 on a read failure.
std::ptrdiff_t ReadUpTo(int fd, void* buffer, std::size_t count, std::int64_t offset) {
  auto* const bytes = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t piece =
        ReadOnce(fd, bytes + got, count - got, offset == AtPosition ? AtPosition : offset + static_cast<std::int64_t>(got));
    if (piece < 0) return -1;
    if (piece == 0) break;
    got += static_cast<std::size_t>(piece);
  }
  return static_cast<std::ptrdiff_t>(got);
}

}  // namespace

bool ReadDescriptor(int fd, void* buffer, std::size_t count) {
  if (count == 0) return true;
  if (InjectedOn(FileCall::Read, fd)) return false;
  return ReadToEnd(fd, buffer, count) == static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t ReadToEnd(int fd, void* buffer, std::size_t count) { return ReadUpTo(fd, buffer, count, AtPosition); }

void AdviseWillNeed(int fd, std::uint64_t offset, std::uint64_t count) {
  posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(count), POSIX_FADV_WILLNEED);
}

bool InPageCache(int fd, std::uint64_t offset) {
  unsigned char byte = 0;
  iovec piece{&byte, 1};
  return preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT) >= 0 || errno != EAGAIN;
}

bool ReadDescriptorAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  if (count == 0) return true;
  if (InjectedOn(FileCall::Read, fd)) return false;
  return ReadUpTo(fd, buffer, count, static_cast<std::int64_t>(offset)) == static_cast<std::ptrdiff_t>(count);
}

bool MeasureStream(std::FILE* stream, std::uint64_t* size) {
  static_assert(sizeof(long) >= 8, "stream positions must be 64-bit");
  if (std::fseek(stream, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(stream);
  if (end < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return false;
  *size = static_cast<std::uint64_t>(end);
  return true;
}

bool ReadExactly(std::FILE* stream, void* buffer, std::size_t count) {
  if (count == 0) return true;
  if (InjectedOn(FileCall::Read, stream)) return false;
  return std::fread(buffer, 1, count, stream) == count;
}

std::ptrdiff_t ReadPiece(int fd, void* buffer, std::size_t count) {
  if (InjectedOn(FileCall::Read, fd)) return -1;
  return ReadToEnd(fd, buffer, count);
}

std::ptrdiff_t ReadStart(int fd, void* buffer, std::size_t count, bool* waited) {
  *waited = false;
  // First as a read that may not wait: from the page cache that is the one read; a
  // refusal tells that the bytes come from the disk, and they are then read as usual (so
  // is a short read, and a file system that takes no such reads).
  iovec piece{buffer, count};
  for (;;) {
    const ssize_t got = preadv2(fd, &piece, 1, 0, RWF_NOWAIT);
    if (got == static_cast<ssize_t>(count)) return got;
    if (got >= 0 || errno != EINTR) {
      *waited = got < 0 && errno == EAGAIN;
      break;
    }
  }
  return ReadUpTo(fd, buffer, count, 0);
}

}  // namespace platform
