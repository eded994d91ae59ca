/*
 * Carries output from creating or reopening a file to closing it, through a stdio stream or a bare
 * descriptor. Buffered stream writes can fail late, so their success is settled only when
 * CloseWritten has flushed and closed the stream, whereas WriteDescriptor hands its bytes to the
 * kernel at once. Extended attributes are copied separately, between two open descriptors.
 */
#include "platform/FileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FaultHook.h"
#include "platform/FileOpening.h"

namespace platform {

bool WriteBytes(std::FILE* stream, const void* bytes, std::size_t count) {
  if (count == 0) return true;
  if (InjectedOn(FileCall::Write, stream)) return false;
  return std::fwrite(bytes, 1, count, stream) == count;
}

bool WritesSucceeded(std::FILE* stream) {
  if (InjectedOn(FileCall::Flush, stream)) return false;
  // ferror still reports an earlier failed write even when this last flush has nothing left to
  // send and succeeds.
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

bool CloseWritten(std::FILE* stream) {
  // The flush and error check come first because the stream cannot be asked after fclose; the
  // descriptor is untracked before the close frees its number for another open to take.
  const bool written = WritesSucceeded(stream);
  const int fd = fileno(stream);
  const bool injected = InjectedOn(FileCall::Close, fd);
  Untrack(fd);
  // An injected failure is that of a network file system reporting a deferred write
  // error at the close: the stream is closed all the same, and the close says it failed.
  const int closed = std::fclose(stream);
  return (injected ? EOF : closed) == 0 && written;
}

bool WriteDescriptor(int fd, const void* bytes, std::size_t count) {
  if (count == 0) return true;
  if (InjectedOn(FileCall::Write, fd)) return false;
  const auto* from = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    const ssize_t put = write(fd, from, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    // A write may take only part: if 4 of 10 bytes are taken, the next call starts at byte 4 with
    // 6 left.
    from += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

int CreateExclusive(const FileAt& file, mode_t mode) {
  if (Injected(FileCall::Open, file.Path.c_str())) return -1;
  const int fd = openat(file.Directory, file.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  Track(fd, file.Path.c_str());
  return fd;
}

std::FILE* OpenInPlace(const FileAt& file, const FileIdentity& expected, bool* otherFile) {
  if (Injected(FileCall::Open, file.Path.c_str())) return nullptr;
  // Without O_TRUNC: nothing is cut before the file is known to be the one checked.
  const int fd = openat(file.Directory, file.Name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP means a symbolic link stands at the name, which O_NOFOLLOW refuses. *otherFile is only
    // ever set to true here, so it must start out false.
    if (errno == ELOOP) *otherFile = true;
    return nullptr;
  }
  struct stat info {};
  bool kindOk = fstat(fd, &info) == 0 && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode);
  if (kindOk && !SameFile(info, expected)) {
    *otherFile = true;
    kindOk = false;
  }
  // Only a regular file has a length to cut; a device opened for writing has none.
  if (kindOk && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) kindOk = false;
  if (!kindOk || !MakeBlocking(fd)) {
    close(fd);
    return nullptr;
  }
  std::FILE* const stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  Track(fd, file.Path.c_str());
  return stream;
}

bool CopyAttributes(int from, int to) {
  if (InjectedOn(FileCall::Attribute, to)) return false;
  const ssize_t listSize = flistxattr(from, nullptr, 0);
  // A file system without extended attributes leaves nothing to copy, which counts as success.
  if (listSize < 0) return errno == ENOTSUP;
  std::vector<char> names(static_cast<std::size_t>(listSize) + 1);
  const ssize_t got = listSize == 0 ? 0 : flistxattr(from, names.data(), names.size());
  if (got < 0) return false;
  std::vector<char> value;
  for (ssize_t at = 0; at < got;) {
    const char* const name = names.data() + at;
    // The list holds names each ended by a zero byte, so stepping past "user.a" moves 7 bytes.
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    const ssize_t size = fgetxattr(from, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t read = fgetxattr(from, name, value.data(), static_cast<std::size_t>(size));
    if (read < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0) != 0) return false;
  }
  return true;
}

}  // namespace platform
