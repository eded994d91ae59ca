#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

std::atomic<FaultHook> faultHook{nullptr};

// True when the test build wants this call to fail; errno is set as for a failed call.
bool Injected(FileCall call) {
  const FaultHook hook = faultHook.load(std::memory_order_relaxed);
  if (hook == nullptr || !hook(call)) return false;
  errno = call == FileCall::Open ? EACCES : call == FileCall::Thread ? EAGAIN : EIO;
  return true;
}

// Opens for reading without waiting on a pipe, and keeps the descriptor only when its
// kind is acceptable; then reading blocks as usual.
std::FILE* OpenReadable(const char* path, bool devicesToo) {
  if (Injected(FileCall::Open)) return nullptr;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  const bool kindOk = fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || (devicesToo && (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))));
  const int flags = kindOk ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* const stream = fdopen(fd, "rb");
  if (stream == nullptr) close(fd);
  return stream;
}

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

void SetFaultHook(FaultHook hook) { faultHook.store(hook); }

bool ThreadRefused() { return Injected(FileCall::Thread); }

std::FILE* OpenStream(const char* path, const char* mode) {
  if (Injected(FileCall::Open)) return nullptr;
  return std::fopen(path, mode);
}

bool IsRegularFile(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* OpenForReading(const char* path) { return OpenReadable(path, false); }

std::FILE* OpenListForReading(const char* path) { return OpenReadable(path, true); }

int OpenMeasured(const char* path, std::uint64_t* size) {
  if (Injected(FileCall::Open)) return -1;
  // O_NONBLOCK keeps a pipe from being waited on; a regular file reads as usual with it.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    close(fd);
    return -1;
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

bool ReadDescriptor(int fd, void* buffer, std::size_t count) {
  if (count == 0) return true;
  if (Injected(FileCall::Read)) return false;
  return ReadToEnd(fd, buffer, count) == static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t ReadToEnd(int fd, void* buffer, std::size_t count) { return ReadUpTo(fd, buffer, count, AtPosition); }

bool ReadDescriptorAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  if (count == 0) return true;
  if (Injected(FileCall::Read)) return false;
  return ReadUpTo(fd, buffer, count, static_cast<std::int64_t>(offset)) == static_cast<std::ptrdiff_t>(count);
}

void CloseDescriptor(int fd) { close(fd); }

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
  if (Injected(FileCall::Read)) return false;
  return std::fread(buffer, 1, count, stream) == count;
}

bool WriteBytes(std::FILE* stream, const void* bytes, std::size_t count) {
  if (count == 0) return true;
  if (Injected(FileCall::Write)) return false;
  return std::fwrite(bytes, 1, count, stream) == count;
}

bool WritesSucceeded(std::FILE* stream) {
  if (Injected(FileCall::Flush)) return false;
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

bool CloseWritten(std::FILE* stream) {
  const bool written = WritesSucceeded(stream);
  const bool injected = Injected(FileCall::Close);
  return std::fclose(stream) == 0 && written && !injected;
}

int CreateExclusive(const char* path, mode_t mode) {
  if (Injected(FileCall::Open)) return -1;
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::FILE* OpenInPlace(const char* path) {
  if (Injected(FileCall::Open)) return nullptr;
  const int fd = open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  const bool kindOk = fstat(fd, &info) == 0 && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode);
  const int flags = kindOk ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* const stream = fdopen(fd, "wb");
  if (stream == nullptr) close(fd);
  return stream;
}

bool RenameFile(const char* from, const char* to) {
  if (Injected(FileCall::Rename)) return false;
  return std::rename(from, to) == 0;
}

std::ptrdiff_t ReadPiece(int fd, void* buffer, std::size_t count) {
  if (Injected(FileCall::Read)) return -1;
  return ReadToEnd(fd, buffer, count);
}

std::ptrdiff_t ReadStart(int fd, void* buffer, std::size_t count) { return ReadUpTo(fd, buffer, count, 0); }

}  // namespace platform
