#include "platform/FileOpening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/FaultHook.h"

namespace platform {

namespace {

bool standardInputClosed = false;

// Opens for reading without waiting on a pipe, and keeps the descriptor only when its
// kind is acceptable; then reading blocks as usual.
std::FILE* OpenReadable(int at, const char* name, const char* path, bool devicesToo, int extraFlags, FileIdentity* identity) {
  if (Injected(FileCall::Open, path)) return nullptr;
  const int fd = openat(at, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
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

}  // namespace

bool MakeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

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

std::FILE* OpenForReading(const char* path) { return OpenReadable(AT_FDCWD, path, path, false, 0, nullptr); }

std::FILE* OpenListForReading(const char* path) { return OpenReadable(AT_FDCWD, path, path, true, 0, nullptr); }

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

void CloseDescriptor(int fd) {
  Untrack(fd);
  close(fd);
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

std::FILE* StreamFromDescriptor(int fd) {
  std::FILE* const stream = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
  if (stream == nullptr) CloseDescriptor(fd);
  return stream;
}

void CloseStream(std::FILE* stream) {
  Untrack(fileno(stream));
  std::fclose(stream);
}

std::FILE* OpenWrittenForReading(const FileAt& file, FileIdentity* identity) {
  return OpenReadable(file.Directory, file.Name.c_str(), file.Path.c_str(), true, O_NOFOLLOW, identity);
}

int OpenToInspect(const FileAt& file) {
  if (Injected(FileCall::Inspect, file.Path.c_str())) return -1;
  return openat(file.Directory, file.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace platform
