#include "platform/ReplacedFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <new>
#include <thread>

#include "platform/FileAccess.h"
#include "platform/Interruption.h"
#include "platform/Threads.h"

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

// The directory part of a path, with its slash; empty for a name in the current directory.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// True when the kernel, guarding links in shared directories, would refuse to follow this
// link for the program: it stands in a sticky directory that everyone may write, and
// belongs neither to that directory's owner nor to the program's user.
bool FollowRefused(const std::string& link, const struct stat& linkInfo) {
  const std::string directory = DirectoryOf(link);
  struct stat info {};
  if (stat(directory.empty() ? "." : directory.c_str(), &info) != 0) return true;
  const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
  return shared && linkInfo.st_uid != info.st_uid && linkInfo.st_uid != geteuid();
}

// The file a path finally names: the path itself, or the last of its chain of symbolic
// links, which need not exist yet. With `guarded`, false when a link of the chain may not
// be followed (see FollowRefused); `each` sees every name of the chain.
template <typename Each>
bool FollowLinks(const char* path, bool guarded, std::string* final, Each each) {
  std::string current = path;
  each(current);
  for (int hop = 0; hop < LinkHops; ++hop) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (guarded && FollowRefused(current, info)) return false;
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length <= 0) break;
    target[length] = '\0';
    const std::size_t slash = current.rfind('/');
    current = target[0] == '/' || slash == std::string::npos ? std::string(target) : current.substr(0, slash + 1) + target;
    each(current);
  }
  *final = current;
  return true;
}

// A name of an open descriptor rather than of a file: the standard streams' names and
// the descriptor directories, which lead wherever the descriptor does.
bool NamesDescriptor(const std::string& path) {
  for (const char* stream : {"/dev/stdin", "/dev/stdout", "/dev/stderr"}) {
    if (path == stream) return true;
  }
  return path.rfind("/dev/fd/", 0) == 0 || (path.rfind("/proc/", 0) == 0 && path.find("/fd/") != std::string::npos);
}

void RemoveTemporary(ReplacedFile& file) {
  if (file.Temporary.empty()) return;
  HoldSignals();
  unlink(file.Temporary.c_str());
  ForgetRemoval();
  ReleaseSignals();
  file.Temporary.clear();
}

}  // namespace

// A new file that takes the place of an existing one by a rename gets its pages written
// out by the rename itself on ext4 (its auto_da_alloc): for the 73 MB list of the
// high-vocabulary corpus, 0.1 s in each of the two renames. A helper thread starts that
// writeback every few milliseconds while the lines are written, so the rename finds
// little left; the lines, their checks and the rename are as they were. The thread blocks
// every signal, so that an interruption is handled where it always was.
struct WritebackAhead {
  int Fd = -1;
  std::mutex Lock;
  std::condition_variable Stopping;
  bool Stop = false;
  std::thread Thread;
};

namespace {

constexpr auto WritebackInterval = std::chrono::milliseconds(4);

void RunWriteback(WritebackAhead& writeback) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock<std::mutex> hold(writeback.Lock);
  while (!writeback.Stopping.wait_for(hold, WritebackInterval, [&] { return writeback.Stop; })) {
    hold.unlock();
    // Only starts the writing of the pages written so far; a failure changes nothing.
    sync_file_range(writeback.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    hold.lock();
  }
}

// Without a thread the rename does the writeback, as it would anyway.
void StartWriteback(ReplacedFile& file, int fd) {
  auto* const writeback = new (std::nothrow) WritebackAhead;
  if (writeback == nullptr) return;
  writeback->Fd = fd;
  if (!StartThread(writeback->Thread, RunWriteback, std::ref(*writeback))) {
    delete writeback;
    return;
  }
  file.Writeback = writeback;
}

// Before the file's descriptor is closed.
void StopWriteback(ReplacedFile& file) {
  WritebackAhead* const writeback = file.Writeback;
  if (writeback == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(writeback->Lock);
    writeback->Stop = true;
  }
  writeback->Stopping.notify_one();
  writeback->Thread.join();
  delete writeback;
  file.Writeback = nullptr;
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
      CloseDescriptor(fd);
      *error = ENAMETOOLONG;
      return false;
    }
    file.Temporary = name;
    if (replaced != nullptr) {
      struct stat created {};
      const bool sameOwner = fstat(fd, &created) == 0 && created.st_uid == replaced->st_uid && created.st_gid == replaced->st_gid;
      if (!sameOwner && fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
        CloseDescriptor(fd);
        RemoveTemporary(file);
        *error = EPERM;
        return false;
      }
      fchmod(fd, replaced->st_mode & 0777);  // on failure it stays private, which is safe
      // Extended attributes last: an access control list carries the permissions too.
      const int source = OpenToInspect(file.Target.c_str());
      const FileIdentity seen = source >= 0 ? IdentityOf(source) : FileIdentity{};
      const bool carried = seen.Known && seen.Device == static_cast<std::uint64_t>(replaced->st_dev) &&
                           seen.Inode == static_cast<std::uint64_t>(replaced->st_ino) && CopyAttributes(source, fd);
      if (source >= 0) CloseDescriptor(source);
      if (!carried) {
        CloseDescriptor(fd);
        RemoveTemporary(file);
        *error = EPERM;
        return false;
      }
    }
    file.Stream = fdopen(fd, "wb");
    if (file.Stream != nullptr) {
      if (replaced != nullptr) StartWriteback(file, fd);
      return true;
    }
    *error = errno;
    CloseDescriptor(fd);
    RemoveTemporary(file);
    return false;
  }
  *error = EEXIST;
  return false;
}

}  // namespace

OutFileUse CheckOutFile(const char* path, std::FILE* runLog) {
  bool descriptor = false;
  std::string final;
  FollowLinks(path, false, &final, [&descriptor](const std::string& name) { descriptor = descriptor || NamesDescriptor(name); });
  if (descriptor) return OutFileUse::IsStandardStream;
  struct stat info {};
  if (stat(path, &info) != 0) return OutFileUse::Usable;  // created when the list is written
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return OutFileUse::PipeOrSocket;
  // The console going into the list's own file would be cut off by its replacement.
  for (const int stream : {1, 2}) {
    struct stat standard {};
    if (S_ISREG(info.st_mode) && fstat(stream, &standard) == 0 && standard.st_dev == info.st_dev && standard.st_ino == info.st_ino) {
      return OutFileUse::IsStandardStream;
    }
  }
  struct stat log {};
  if (runLog != nullptr && fstat(fileno(runLog), &log) == 0 && log.st_dev == info.st_dev && log.st_ino == info.st_ino) {
    return OutFileUse::IsRunLog;
  }
  return OutFileUse::Usable;
}

namespace {

// Opens the stream at file.Target, a new file beside it or the file itself; in phase two
// (file.Expected known) only over the file phase one wrote.
bool BeginAtTarget(ReplacedFile& file) {
  const bool phaseTwo = file.Expected.Known;
  struct stat info {};
  const bool exists = (phaseTwo ? lstat(file.Target.c_str(), &info) : stat(file.Target.c_str(), &info)) == 0;
  if (phaseTwo && (!exists || static_cast<std::uint64_t>(info.st_dev) != file.Expected.Device ||
                   static_cast<std::uint64_t>(info.st_ino) != file.Expected.Inode)) {
    file.OtherFile = true;
    return false;
  }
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
  file.Stream = phaseTwo ? OpenInPlaceIfSame(file.Target.c_str(), file.Expected, &file.OtherFile) : OpenInPlace(file.Target.c_str());
  return file.Stream != nullptr;
}

}  // namespace

bool BeginReplacement(const char* outFile, ReplacedFile& file) {
  file = ReplacedFile{};
  if (!FollowLinks(outFile, true, &file.Target, [](const std::string&) {})) return false;
  return BeginAtTarget(file);
}

bool BeginRewrite(const std::string& target, const FileIdentity& written, ReplacedFile& file) {
  file = ReplacedFile{};
  file.Target = target;
  file.Expected = written;
  file.Expected.Known = true;
  return BeginAtTarget(file);
}

bool FinishReplacement(ReplacedFile& file) {
  StopWriteback(file);
  if (file.Stream != nullptr) file.Written = IdentityOf(fileno(file.Stream));
  bool done = file.Stream != nullptr && CloseWritten(file.Stream);
  file.Stream = nullptr;
  if (file.Temporary.empty()) return done;
  if (done) {
    HoldSignals();
    done = file.Expected.Known ? RenameOverIfSame(file.Temporary.c_str(), file.Target.c_str(), file.Expected, &file.OtherFile)
                               : RenameFile(file.Temporary.c_str(), file.Target.c_str());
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
  StopWriteback(file);
  if (file.Stream != nullptr) CloseStream(file.Stream);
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
