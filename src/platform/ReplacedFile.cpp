#include "platform/ReplacedFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileAccess.h"
#include "platform/Interruption.h"

namespace platform {

namespace {

// Names already taken are skipped; this many in a row means something else is wrong.
constexpr int NameAttempts = 100;
constexpr int LinkHops = 40;

bool nameSeeded = false;
std::uint64_t nameSeed = 0;
std::uint64_t namesTried = 0;

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// Unpredictable enough that no one can place something at the next name in time; the
// exclusive creation is what makes a taken name harmless.
std::uint64_t NextNameNumber() {
  const std::uint64_t tried = namesTried++;
  if (nameSeeded) return nameSeed + tried;
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return Mix((static_cast<std::uint64_t>(getpid()) << 40) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
             (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ Mix(tried));
}

// The file a path finally names: the path itself, or the last of its chain of symbolic
// links, which need not exist yet.
std::string FinalTarget(const char* path) {
  std::string current = path;
  for (int hop = 0; hop < LinkHops; ++hop) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length <= 0) break;
    target[length] = '\0';
    const std::size_t slash = current.rfind('/');
    current = target[0] == '/' || slash == std::string::npos ? std::string(target) : current.substr(0, slash + 1) + target;
  }
  return current;
}

// The directory part of a path, with its slash; empty for a name in the current directory.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void RemoveTemporary(ReplacedFile& file) {
  if (file.Temporary.empty()) return;
  HoldSignals();
  unlink(file.Temporary.c_str());
  ForgetRemoval();
  ReleaseSignals();
  file.Temporary.clear();
}

// Creates the new file beside the target. *error is the reason when none could be made.
// `replaced` is the file it is to replace, or nullptr for a new OutFile. The new file takes
// the replaced one's owner and group; where it cannot (another user's file), *error is
// EPERM, for the caller to write in place.
bool CreateTemporary(ReplacedFile& file, const struct stat* replaced, int* error) {
  const std::string directory = DirectoryOf(file.Target);
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    const std::string name = directory + TemporaryName(NextNameNumber());
    HoldSignals();
    // A new OutFile gets the usual permissions under the umask; a replaced one gets its
    // own, set before the first byte arrives.
    const int fd = CreateExclusive(name.c_str(), replaced != nullptr ? 0600 : 0666);
    *error = errno;
    const bool registered = fd >= 0 && RemoveOnSignal(name.c_str());
    if (fd >= 0 && !registered) unlink(name.c_str());
    ReleaseSignals();
    if (fd < 0) {
      if (*error == EEXIST) continue;
      return false;
    }
    if (!registered) {
      close(fd);
      *error = ENAMETOOLONG;
      return false;
    }
    file.Temporary = name;
    if (replaced != nullptr) {
      struct stat created {};
      const bool sameOwner = fstat(fd, &created) == 0 && created.st_uid == replaced->st_uid && created.st_gid == replaced->st_gid;
      if (!sameOwner && fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
        close(fd);
        RemoveTemporary(file);
        *error = EPERM;
        return false;
      }
      fchmod(fd, replaced->st_mode & 0777);  // on failure it stays private, which is safe
    }
    file.Stream = fdopen(fd, "wb");
    if (file.Stream != nullptr) return true;
    *error = errno;
    close(fd);
    RemoveTemporary(file);
    return false;
  }
  *error = EEXIST;
  return false;
}

}  // namespace

OutFileUse CheckOutFile(const char* path, std::FILE* runLog) {
  struct stat info {};
  if (stat(path, &info) != 0) return OutFileUse::Usable;  // created when the list is written
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return OutFileUse::PipeOrSocket;
  struct stat log {};
  if (runLog != nullptr && fstat(fileno(runLog), &log) == 0 && log.st_dev == info.st_dev && log.st_ino == info.st_ino) {
    return OutFileUse::IsRunLog;
  }
  return OutFileUse::Usable;
}

bool BeginReplacement(const char* outFile, ReplacedFile& file) {
  file = ReplacedFile{};
  file.Target = FinalTarget(outFile);
  struct stat info {};
  const bool exists = stat(file.Target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return false;
  // A write-protected OutFile is not replaced behind its protection.
  if (exists && access(file.Target.c_str(), W_OK) != 0) return false;
  const bool inPlace = exists && (!S_ISREG(info.st_mode) || info.st_nlink > 1);
  if (!inPlace) {
    int error = 0;
    if (CreateTemporary(file, exists ? &info : nullptr, &error)) return true;
    // The directory takes no new file (no permission for it, or no room for the name), or
    // the new file cannot have OutFile's owner: a writable OutFile is written in place. On any other failure (a full disk, say)
    // writing in place would only lose the previous list too.
    const bool noNewFile = error == EACCES || error == EPERM || error == ENAMETOOLONG;
    if (!exists || !noNewFile) return false;
  }
  file.Stream = OpenInPlace(file.Target.c_str());
  return file.Stream != nullptr;
}

bool FinishReplacement(ReplacedFile& file) {
  bool done = file.Stream != nullptr && CloseWritten(file.Stream);
  file.Stream = nullptr;
  if (file.Temporary.empty()) return done;
  if (done) {
    HoldSignals();
    done = RenameFile(file.Temporary.c_str(), file.Target.c_str());
    if (done) {
      ForgetRemoval();
      file.Temporary.clear();
    }
    ReleaseSignals();
  }
  RemoveTemporary(file);
  return done;
}

void AbandonReplacement(ReplacedFile& file) {
  if (file.Stream != nullptr) std::fclose(file.Stream);
  file.Stream = nullptr;
  RemoveTemporary(file);
}

void SetTemporaryNameSeed(std::uint64_t seed) {
  nameSeeded = true;
  nameSeed = seed;
  namesTried = 0;
}

std::string TemporaryName(std::uint64_t number) {
  static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char tail[9];
  for (int i = 7; i >= 0; --i, number /= 36) tail[i] = Digits[number % 36];
  tail[8] = '\0';
  return std::string(TemporaryPrefix) + tail;
}

}  // namespace platform
