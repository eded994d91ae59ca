#include "platform/OutFilePlace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Interruption.h"

namespace platform {

namespace {

constexpr int LinkHops = 40;

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when the kernel, guarding links in shared directories, would refuse to follow this
// link for the program: it stands in a sticky directory that everyone may write, and
// belongs neither to that directory's owner nor to the program's user.
bool FollowRefused(int directory, const struct stat& linkInfo) {
  struct stat info {};
  if (fstat(directory, &info) != 0) return true;
  const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
  return shared && linkInfo.st_uid != info.st_uid && linkInfo.st_uid != geteuid();
}

// The names a path leads through by its links, by name only: for telling a name of a
// descriptor, never for opening anything.
template <typename Each>
void EachNameOfChain(const char* path, Each each) {
  std::string current = path;
  each(current);
  for (int hop = 0; hop < LinkHops; ++hop) {
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length <= 0) return;
    target[length] = '\0';
    current = target[0] == '/' ? std::string(target) : DirectoryOf(current) + target;
    each(current);
  }
}

// A name of an open descriptor rather than of a file: the standard streams' names and
// the descriptor directories, which lead wherever the descriptor does.
bool NamesDescriptor(const std::string& path) {
  for (const char* stream : {"/dev/stdin", "/dev/stdout", "/dev/stderr"}) {
    if (path == stream) return true;
  }
  return path.rfind("/dev/fd/", 0) == 0 || (path.rfind("/proc/", 0) == 0 && path.find("/fd/") != std::string::npos);
}

// Follows the chain from `path`, each link read on a descriptor of the link itself (so
// the link checked is the link read) and each next directory opened relative to the one
// before. False when a link may not be followed, a directory cannot be had, or the chain
// does not end.
bool ResolveLinks(const char* path, FileAt* place) {
  std::string current = path;
  int directory = AT_FDCWD;
  std::string relative = DirectoryOf(current);  // the next directory, relative to `directory`
  for (int hop = 0; hop <= LinkHops; ++hop) {
    const std::string name = NameOf(current);
    const int next = openat(directory, relative.empty() ? "." : relative.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory != AT_FDCWD) close(directory);
    directory = next;
    if (directory < 0 || name.empty()) break;
    const int link = openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (link < 0 || fstat(link, &info) != 0 || !S_ISLNK(info.st_mode)) {
      const bool usable = link >= 0 || errno == ENOENT;
      if (link >= 0) close(link);
      if (!usable) break;
      *place = FileAt{directory, name, current};
      return true;
    }
    // A link too many, as the kernel counts them, or one it would not follow.
    char target[PATH_MAX];
    const ssize_t length = hop == LinkHops || FollowRefused(directory, info) ? -1 : readlinkat(link, "", target, sizeof target - 1);
    close(link);
    if (length <= 0) break;
    target[length] = '\0';
    const std::string nextPath = target;
    current = target[0] == '/' ? nextPath : DirectoryOf(current) + nextPath;
    relative = DirectoryOf(nextPath);
  }
  if (directory >= 0 && directory != AT_FDCWD) close(directory);
  return false;
}

// A failure to create a file that says nothing of later: the disk or the descriptors or
// memory may be had again by the end of the scan.
bool Passing(int error) { return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR; }

// True when a new file can be made in the directory: a file with no name, or, where the
// file system has none of those, a file removed as soon as it is made.
bool TakesNewFile(int directory) {
  const int unnamed = openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    close(unnamed);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Passing(errno);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".quorvick-probe-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    HoldSignals();
    const int fd = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int error = errno;
    if (fd >= 0) {
      unlinkat(directory, name.c_str(), 0);
      close(fd);
    }
    ReleaseSignals();
    if (fd >= 0) return true;
    if (error != EEXIST) return Passing(error);
  }
  return true;  // every name taken says nothing of whether the list's own could be
}

}  // namespace

OutFileUse CheckOutFile(const char* path, const FileAt* place, std::FILE* runLog) {
  bool descriptor = false;
  EachNameOfChain(path, [&descriptor](const std::string& name) { descriptor = descriptor || NamesDescriptor(name); });
  if (descriptor) return OutFileUse::IsStandardStream;
  struct stat info {};
  const bool exists = place != nullptr ? fstatat(place->Directory, place->Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                                       : stat(path, &info) == 0;
  if (!exists) return OutFileUse::Usable;  // created when the list is written
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return OutFileUse::PipeOrSocket;
  // The console going into the list's own file would be cut off by its replacement.
  for (const int stream : {1, 2}) {
    if (S_ISREG(info.st_mode) && SameFile(info, IdentityOf(stream))) return OutFileUse::IsStandardStream;
  }
  if (runLog != nullptr && SameFile(info, IdentityOf(fileno(runLog)))) return OutFileUse::IsRunLog;
  return OutFileUse::Usable;
}

bool FindOutFile(const char* outFile, FileAt* place) {
  FileAt found;
  if (!ResolveLinks(outFile, &found)) return false;
  struct stat info {};
  bool usable = false;
  if (fstatat(found.Directory, found.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    // A write-protected OutFile is not replaced behind its protection.
    usable = !S_ISDIR(info.st_mode) && faccessat(found.Directory, found.Name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0;
  } else {
    usable = errno == ENOENT && TakesNewFile(found.Directory);
  }
  if (!usable) {
    ReleaseOutFile(found);
    return false;
  }
  *place = found;
  return true;
}

void ReleaseOutFile(FileAt& place) {
  if (place.Directory >= 0) close(place.Directory);
  place.Directory = -1;
}

bool MountedOver(const FileAt& file, const struct stat& info) {
  struct stat directory {};
  if (fstat(file.Directory, &directory) == 0 && directory.st_dev != info.st_dev) return true;
  // A file bind-mounted from the same file system keeps its device: the mount ids tell.
  struct statx mine {};
  struct statx its {};
  if (statx(file.Directory, file.Name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &mine) != 0 ||
      statx(file.Directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &its) != 0) {
    return false;
  }
  if ((mine.stx_mask & STATX_MNT_ID) == 0 || (its.stx_mask & STATX_MNT_ID) == 0) return false;
  return mine.stx_mnt_id != its.stx_mnt_id;
}

}  // namespace platform
