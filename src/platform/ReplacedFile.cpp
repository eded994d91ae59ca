#include "platform/ReplacedFile.h"

#include <fcntl.h>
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

#include "platform/Cpus.h"
#include "platform/FileOpening.h"
#include "platform/FileRenaming.h"
#include "platform/FileWriting.h"
#include "platform/Interruption.h"
#include "platform/Threads.h"

namespace platform {

namespace {

// Names already taken are skipped; this many in a row means something else is wrong.
constexpr int NameAttempts = 100;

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

void RemoveTemporary(ReplacedFile& file) {
  if (file.Temporary.Name.empty()) return;
  HoldSignals();
  RemoveFile(file.Temporary);
  ForgetRemoval();
  ReleaseSignals();
  file.Temporary = FileAt{};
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

// Gives the new file `fd` what the replaced file, as checked, carries: its owner and
// group, permissions and extended attributes. 0 when all went over; EPERM when one could
// not (the caller writes in place); ESTALE when the file now at the target is not the one
// checked, or is a link.
int CarryOver(const FileAt& target, const struct stat& replaced, int fd) {
  struct stat created {};
  const bool sameOwner = fstat(fd, &created) == 0 && created.st_uid == replaced.st_uid && created.st_gid == replaced.st_gid;
  if (!sameOwner && fchown(fd, replaced.st_uid, replaced.st_gid) != 0) return EPERM;
  fchmod(fd, replaced.st_mode & 0777);  // on failure it stays private, which is safe
  // Extended attributes last: an access control list carries the permissions too. They
  // come from the file opened here, which must be the one checked.
  const int source = OpenToInspect(target);
  if (source < 0) return errno == ELOOP || errno == ENOENT ? ESTALE : EPERM;
  const FileIdentity seen = IdentityOf(source);
  int outcome = 0;
  if (!SameFile(replaced, seen)) {
    outcome = ESTALE;
  } else if (!CopyAttributes(source, fd)) {
    outcome = EPERM;
  }
  CloseDescriptor(source);
  return outcome;
}

// Creates the new file beside the target. *error is the reason when none could be made.
// `replaced` is the file it is to replace, as checked, or nullptr for a new OutFile. The
// new file takes the replaced one's owner and group; where it cannot (another user's
// file), *error is EPERM, for the caller to write in place. ESTALE: the file at the target
// is no longer the one checked.
bool CreateTemporary(ReplacedFile& file, const struct stat* replaced, int* error) {
  const std::string directory = DirectoryOf(file.Target.Path);
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    const std::string name = TemporaryName(NextNameNumber());
    const FileAt temporary{file.Target.Directory, name, directory + name};
    HoldSignals();
    // A new OutFile gets the usual permissions under the umask; a replaced one gets its
    // own, set before the first byte arrives.
    const int fd = CreateExclusive(temporary, replaced != nullptr ? 0600 : 0666);
    *error = errno;
    const bool registered = fd >= 0 && RemoveOnSignal(temporary.Directory, name.c_str());
    if (fd >= 0 && !registered) RemoveFile(temporary);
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
    file.Temporary = temporary;
    if (replaced != nullptr) {
      *error = CarryOver(file.Target, *replaced, fd);
      if (*error != 0) {
        CloseDescriptor(fd);
        RemoveTemporary(file);
        return false;
      }
    }
    file.Stream = fdopen(fd, "wb");
    if (file.Stream != nullptr) {
      if (replaced != nullptr && UsableCpus() > 1) StartWriteback(file, fd);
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

namespace {

// Opens the stream at file.Target, a new file beside it or the file itself; in phase two
// (file.Expected known) only over the file phase one wrote. What stands at the name is
// looked at once, and every file opened there afterwards is compared with it.
bool BeginAtTarget(ReplacedFile& file) {
  const bool phaseTwo = file.Expected.Known;
  const FileAt& target = file.Target;
  struct stat info {};
  const bool exists = fstatat(target.Directory, target.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return false;
  if (phaseTwo && (!exists || !SameFile(info, file.Expected))) {
    file.OtherFile = true;
    return false;
  }
  // A link standing at the name now was not there when OutFile's links were followed.
  if (exists && (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode))) return false;
  // A write-protected OutFile is not replaced behind its protection.
  if (exists && faccessat(target.Directory, target.Name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const bool inPlace = exists && (!S_ISREG(info.st_mode) || info.st_nlink > 1 || MountedOver(target, info));
  if (!inPlace) {
    int error = 0;
    if (CreateTemporary(file, exists ? &info : nullptr, &error)) return true;
    if (error == ESTALE) {
      file.OtherFile = true;
      return false;
    }
    // The directory takes no new file (no permission for it, or no room for the name), or
    // the new file cannot have OutFile's owner or attributes: a writable OutFile is
    // written in place. On any other failure (a full disk, say) writing in place would
    // only lose the previous list too.
    const bool noNewFile = error == EACCES || error == EPERM || error == ENAMETOOLONG;
    if (!exists || !noNewFile) return false;
  }
  file.Stream = OpenInPlace(target, IdentityOfStat(info), &file.OtherFile);
  return file.Stream != nullptr;
}

}  // namespace

bool BeginReplacement(const FileAt& place, ReplacedFile& file) {
  file = ReplacedFile{};
  file.Target = place;
  return BeginAtTarget(file);
}

bool BeginRewrite(const FileAt& place, const FileIdentity& written, ReplacedFile& file) {
  file = ReplacedFile{};
  file.Target = place;
  file.Expected = written;
  file.Expected.Known = true;
  return BeginAtTarget(file);
}

bool FinishReplacement(ReplacedFile& file) {
  StopWriteback(file);
  if (file.Stream != nullptr) file.Written = IdentityOf(fileno(file.Stream));
  bool done = file.Stream != nullptr && CloseWritten(file.Stream);
  file.Stream = nullptr;
  if (file.Temporary.Name.empty()) return done;
  if (done) {
    HoldSignals();
    done = file.Expected.Known ? RenameOverIfSame(file.Temporary, file.Target, file.Expected, &file.OtherFile)
                               : RenameFile(file.Temporary, file.Target);
    if (done) {
      ForgetRemoval();
      file.Temporary = FileAt{};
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
