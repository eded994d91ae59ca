#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::atomic<FaultHook> faultHook{nullptr};

bool standardInputClosed = false;

// The path each descriptor was opened under, for the fault hook to name the file of a
// read, write or close. Kept only while a hook is set (a test build): the program as
// shipped never takes the lock.
constexpr int TrackedDescriptors = 4096;
std::mutex trackLock;
std::string trackedPaths[TrackedDescriptors];

bool Tracking() { return faultHook.load(std::memory_order_relaxed) != nullptr; }

void Track(int fd, const char* path) {
  if (fd < 0 || fd >= TrackedDescriptors || !Tracking()) return;
  const std::lock_guard<std::mutex> hold(trackLock);
  trackedPaths[fd] = path != nullptr ? path : "";
}

void Untrack(int fd) {
  if (fd < 0 || fd >= TrackedDescriptors || !Tracking()) return;
  const std::lock_guard<std::mutex> hold(trackLock);
  trackedPaths[fd].clear();
}

// True when the test build wants this call to fail; errno is set as for a failed call.
bool Injected(FileCall call, const char* path) {
  const FaultHook hook = faultHook.load(std::memory_order_relaxed);
  if (hook == nullptr || !hook(call, path)) return false;
  errno = call == FileCall::Open ? EACCES : call == FileCall::Thread ? EAGAIN : EIO;
  return true;
}

// The same for a call on a descriptor, named by the path it was opened under.
bool InjectedOn(FileCall call, int fd) {
  if (!Tracking()) return false;
  std::string path;
  if (fd >= 0 && fd < TrackedDescriptors) {
    const std::lock_guard<std::mutex> hold(trackLock);
    path = trackedPaths[fd];
  }
  return Injected(call, path.empty() ? nullptr : path.c_str());
}

bool InjectedOn(FileCall call, std::FILE* stream) { return InjectedOn(call, fileno(stream)); }

// Makes a descriptor opened with O_NONBLOCK block again; false when it cannot be.
bool MakeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

FileIdentity IdentityOfStat(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
}

bool SameFile(const struct stat& info, const FileIdentity& expected) {
  return expected.Known && static_cast<std::uint64_t>(info.st_dev) == expected.Device &&
         static_cast<std::uint64_t>(info.st_ino) == expected.Inode;
}

// Opens for reading without waiting on a pipe, and keeps the descriptor only when its
// kind is acceptable; then reading blocks as usual.
std::FILE* OpenReadable(const char* path, bool devicesToo, int extraFlags, FileIdentity* identity) {
  if (Injected(FileCall::Open, path)) return nullptr;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
  if (fd < 0) return nullptr;
  struct stat info {};
  const bool kindOk = fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || (devicesToo && (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))));
  if (!kindOk || !MakeBlocking(fd)) {
    close(fd);
    return nullptr;
  }
  if (identity != nullptr) *identity = IdentityOfStat(info);
  std::FILE* const stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  Track(fd, path);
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

bool ThreadRefused() { return Injected(FileCall::Thread, nullptr); }

std::FILE* OpenStream(const char* path, const char* mode) {
  if (Injected(FileCall::Open, path)) return nullptr;
  std::FILE* const stream = std::fopen(path, mode);
  if (stream != nullptr) Track(fileno(stream), path);
  return stream;
}

bool IsRegularFile(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* OpenForReading(const char* path) { return OpenReadable(path, false, 0, nullptr); }

std::FILE* OpenListForReading(const char* path) { return OpenReadable(path, true, 0, nullptr); }

int OpenMeasured(const char* path, std::uint64_t* size) {
  if (Injected(FileCall::Open, path)) return -1;
  // O_NONBLOCK keeps a pipe from being waited on; a regular file reads as usual with it.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    close(fd);
    return -1;
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  Track(fd, path);
  return fd;
}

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

void CloseDescriptor(int fd) {
  Untrack(fd);
  close(fd);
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

bool WriteBytes(std::FILE* stream, const void* bytes, std::size_t count) {
  if (count == 0) return true;
  if (InjectedOn(FileCall::Write, stream)) return false;
  return std::fwrite(bytes, 1, count, stream) == count;
}

bool WritesSucceeded(std::FILE* stream) {
  if (InjectedOn(FileCall::Flush, stream)) return false;
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

bool CloseWritten(std::FILE* stream) {
  const bool written = WritesSucceeded(stream);
  const int fd = fileno(stream);
  const bool injected = InjectedOn(FileCall::Close, fd);
  Untrack(fd);
  // An injected failure is that of a network file system reporting a deferred write
  // error at the close: the stream is closed all the same, and the close says it failed.
  const int closed = std::fclose(stream);
  return (injected ? EOF : closed) == 0 && written;
}

int CreateExclusive(const char* path, mode_t mode) {
  if (Injected(FileCall::Open, path)) return -1;
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  Track(fd, path);
  return fd;
}

namespace {

// Opens for writing in place without waiting on a pipe; a pipe or socket is refused, and
// so is a file other than the expected one when one is expected.
std::FILE* OpenWritable(const char* path, int extraFlags, const FileIdentity* expected, bool* otherFile) {
  if (Injected(FileCall::Open, path)) return nullptr;
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    if (errno == ELOOP && (extraFlags & O_NOFOLLOW) != 0 && otherFile != nullptr) *otherFile = true;
    return nullptr;
  }
  struct stat info {};
  bool kindOk = fstat(fd, &info) == 0 && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode);
  if (kindOk && expected != nullptr && !SameFile(info, *expected)) {
    if (otherFile != nullptr) *otherFile = true;
    kindOk = false;
  }
  // Only a regular file has a length to cut; a device opened for writing has none.
  if (kindOk && expected != nullptr && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) kindOk = false;
  if (!kindOk || !MakeBlocking(fd)) {
    close(fd);
    return nullptr;
  }
  std::FILE* const stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  Track(fd, path);
  return stream;
}

}  // namespace

std::FILE* OpenInPlace(const char* path) { return OpenWritable(path, O_TRUNC, nullptr, nullptr); }

bool RenameFile(const char* from, const char* to) {
  if (Injected(FileCall::Rename, to)) return false;
  return std::rename(from, to) == 0;
}

void SettleStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 0) standardInputClosed = true;
    // The lower ones are open by now, so the lowest free descriptor is this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool StandardInputWasClosed() { return standardInputClosed; }

int OpenStreamForReading(const char* path) {
  if (Injected(FileCall::Open, path)) return -1;
  // A FIFO waits here for its writer, as reading it to its end needs.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return -1;
  }
  Track(fd, path);
  return fd;
}

int CreateAnonymous(const char* directory) {
  if (Injected(FileCall::Open, directory)) return -1;
  int fd = open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a new file of a name no one can guess, removed
  // at once.
  std::string name = std::string(directory) + "/.quorvick-list-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

bool WriteDescriptor(int fd, const void* bytes, std::size_t count) {
  if (count == 0) return true;
  if (InjectedOn(FileCall::Write, fd)) return false;
  const auto* from = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    const ssize_t put = write(fd, from, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    from += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

std::FILE* StreamFromDescriptor(int fd) {
  std::FILE* const stream = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
  if (stream == nullptr) CloseDescriptor(fd);
  return stream;
}

void CloseStream(std::FILE* stream) {
  Untrack(fileno(stream));
  std::fclose(stream);
}

FileIdentity IdentityOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? IdentityOfStat(info) : FileIdentity{};
}

std::FILE* OpenWrittenForReading(const char* path, FileIdentity* identity) {
  return OpenReadable(path, true, O_NOFOLLOW, identity);
}

int OpenToInspect(const char* path) { return open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }

std::FILE* OpenInPlaceIfSame(const char* path, const FileIdentity& expected, bool* otherFile) {
  return OpenWritable(path, O_NOFOLLOW, &expected, otherFile);
}

bool RenameOverIfSame(const char* from, const char* to, const FileIdentity& expected, bool* otherFile) {
  if (Injected(FileCall::Rename, to)) return false;
  struct stat info {};
  if (lstat(to, &info) == 0 ? !SameFile(info, expected) : errno != ENOENT) {
    *otherFile = true;
    errno = EEXIST;
    return false;
  }
  return std::rename(from, to) == 0;
}

bool CopyAttributes(int from, int to) {
  if (InjectedOn(FileCall::Attribute, to)) return false;
  const ssize_t listSize = flistxattr(from, nullptr, 0);
  if (listSize < 0) return errno == ENOTSUP;
  std::vector<char> names(static_cast<std::size_t>(listSize) + 1);
  const ssize_t got = listSize == 0 ? 0 : flistxattr(from, names.data(), names.size());
  if (got < 0) return false;
  std::vector<char> value;
  for (ssize_t at = 0; at < got;) {
    const char* const name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    const ssize_t size = fgetxattr(from, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t read = fgetxattr(from, name, value.data(), static_cast<std::size_t>(size));
    if (read < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0) != 0) return false;
  }
  return true;
}

std::ptrdiff_t ReadPiece(int fd, void* buffer, std::size_t count) {
  if (InjectedOn(FileCall::Read, fd)) return -1;
  return ReadToEnd(fd, buffer, count);
}

std::ptrdiff_t ReadStart(int fd, void* buffer, std::size_t count) { return ReadUpTo(fd, buffer, count, 0); }

}  // namespace platform
