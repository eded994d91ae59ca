// Where the word list goes: every form OutFile can take (new, private, hard-linked, a
// symbolic link, a long name, a device, a pipe, a socket, the run log itself) and
// whatever may stand at the names of the temporary file. Each case is one row: the
// files before the run, the arguments, the console, the status, the list and the log.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Harness.h"

namespace {

using e2e::Banner;
using e2e::MaskLog;
using e2e::MaskSeconds;
using e2e::RunOptions;
using e2e::ScratchDir;

namespace fs = std::filesystem;

// The corpus of every case: five distinct words whose unsorted order is not sorted.
const std::string Text = "zeta Tin ten tan alpha\n";
const std::string Unsorted = e2e::WordLines({"alpha", "tin", "ten", "tan", "zeta"});
const std::string Sorted = e2e::WordLines({"alpha", "tan", "ten", "tin", "zeta"});
const std::string Previous = "previous\r\nlist\r\n";
const std::string EarlierLog = "records of earlier runs\n";

// The console of a run on the corpus up to the unsorted flush, and a whole one.
const std::string UpToFlush = Banner +
                              "Size of input file with files for Quorvicking: 9\n"
                              "Allocated memory in MB: 364\n"
                              "Size of Input TEXTual file: 23\n"
                              "/; Word count: 5 of them 5 distinct; Done: 64/64\n"
                              "Flushing unsorted words ...\n";

// The console of a run refused before the scan.
const std::string UpFront = Banner + "Size of input file with files for Quorvicking: 9\n";

// The name of the temporary file that the test build tries for a number.
std::string TemporaryName(int number) {
  static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tail(8, '0');
  for (int i = 7; i >= 0; --i, number /= 36) tail[static_cast<std::size_t>(i)] = Digits[number % 36];
  return ".quorvick-" + tail;
}

// Expected texts: a literal, or "golden:" and the name of a golden file.
std::string Expected(const std::string& text) { return text.rfind("golden:", 0) == 0 ? e2e::Golden(text.substr(7)) : text; }

struct FileState {
  bool Exists = false;
  mode_t Mode = 0;  // permission bits
  ino_t Inode = 0;
  nlink_t Links = 0;
  bool Fifo = false;
  bool Socket = false;
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return state;
  state = {true, info.st_mode & 07777, info.st_ino, info.st_nlink, S_ISFIFO(info.st_mode), S_ISSOCK(info.st_mode)};
  return state;
}

void MakeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

struct Case {
  const char* Name;
  std::function<void(const ScratchDir&)> Prepare;  // files beyond the corpus and the log
  std::string OutFile;                             // the argument
  RunOptions Options;
  std::string Console;  // seconds masked
  int Status;
  std::string ListPath;  // the file that holds the list afterwards; "" for none to check
  std::string List;
  std::string Log;       // after the earlier records, masked; NoLog: there is none
  std::function<void(const ScratchDir&)> Check;  // what else the case is about
};

RunOptions Umask(int mask) {
  RunOptions options;
  options.Umask = mask;
  return options;
}

RunOptions Faults(const std::string& plan) {
  RunOptions options;
  options.Faults = plan;
  return options;
}

// Runs the case with a watchdog: a run that has not ended after a minute is killed and
// reported, so that a program blocked on a pipe fails the test instead of hanging it.
e2e::Outcome RunWatched(const ScratchDir& dir, const std::vector<std::string>& args, const RunOptions& options) {
  const pid_t child = e2e::Start(dir, args, options);
  e2e::Reaper reaper{child};
  for (int tick = 0; tick < 6000; ++tick) {
    siginfo_t info {};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
      return e2e::Finish(dir, child);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the run did not end; killed by the watchdog";
  kill(child, SIGKILL);
  return e2e::Finish(dir, child);
}

const std::string Done = "golden:complete-run.console";
const std::string Record = "golden:complete-run.log";
const std::string NoLog = "no run log at all";

TEST(OutFile, EveryFormOfOutFile) {
  const std::string longName = std::string(245, 'w');
  const Case cases[] = {
      {"a new OutFile gets the usual permissions", nullptr, "out.txt", Umask(022), Done, 0, "out.txt", Sorted, Record,
       [](const ScratchDir& dir) { EXPECT_EQ(StateOf(dir / "out.txt").Mode, 0644u); }},
      {"a new OutFile under a strict umask", nullptr, "out.txt", Umask(077), Done, 0, "out.txt", Sorted, Record,
       [](const ScratchDir& dir) { EXPECT_EQ(StateOf(dir / "out.txt").Mode, 0600u); }},
      {"a private OutFile stays private",
       [](const ScratchDir& dir) {
         dir.Write("out.txt", Previous);
         chmod((dir / "out.txt").c_str(), 0600);
       },
       "out.txt", Umask(022), Done, 0, "out.txt", Sorted, Record,
       [](const ScratchDir& dir) { EXPECT_EQ(StateOf(dir / "out.txt").Mode, 0600u); }},
      {"a group-readable OutFile keeps its permissions",
       [](const ScratchDir& dir) {
         dir.Write("out.txt", Previous);
         chmod((dir / "out.txt").c_str(), 0640);
       },
       "out.txt", Umask(077), Done, 0, "out.txt", Sorted, Record,
       [](const ScratchDir& dir) { EXPECT_EQ(StateOf(dir / "out.txt").Mode, 0640u); }},
      {"a hard-linked OutFile is written in place and stays linked",
       [](const ScratchDir& dir) {
         dir.Write("out.txt", Previous);
         fs::create_hard_link(dir / "out.txt", dir / "other-name.txt");
       },
       "out.txt", {}, Done, 0, "other-name.txt", Sorted, Record,
       [](const ScratchDir& dir) {
         EXPECT_EQ(StateOf(dir / "out.txt").Links, 2u);
         EXPECT_EQ(StateOf(dir / "out.txt").Inode, StateOf(dir / "other-name.txt").Inode);
       }},
      {"a link to a file yet to be made: the link stays, the file is made",
       [](const ScratchDir& dir) {
         fs::create_directory(dir / "lists");
         fs::create_symlink("lists/words.txt", dir / "out.txt");
       },
       "out.txt", {}, Done, 0, "lists/words.txt", Sorted, Record,
       [](const ScratchDir& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "out.txt"));
         EXPECT_EQ(e2e::TemporaryFiles(dir), std::vector<std::string>{});
       }},
      {"a chain of links to a private list: the last file is replaced, keeping its permissions",
       [](const ScratchDir& dir) {
         fs::create_directory(dir / "lists");
         dir.Write("lists/words.txt", Previous);
         chmod((dir / "lists/words.txt").c_str(), 0600);
         fs::create_symlink("words.txt", dir / "lists/current");
         fs::create_symlink(dir / "lists/current", dir / "out.txt");
       },
       "out.txt", {}, Done, 0, "lists/words.txt", Sorted, Record,
       [](const ScratchDir& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "out.txt"));
         EXPECT_TRUE(fs::is_symlink(dir / "lists/current"));
         EXPECT_EQ(StateOf(dir / "lists/words.txt").Mode, 0600u);
       }},
      {"a name of 245 bytes", nullptr, longName, {}, "golden:complete-run.console", 0, longName, Sorted, Record, nullptr},
      {"a device is written in place", nullptr, "/dev/null", {}, "golden:empty-device.console", 0, "", "",
       Record, nullptr},
      {"a directory", [](const ScratchDir& dir) { fs::create_directory(dir / "out.txt"); }, "out.txt", {},
       UpFront + "Quorvick: Can't create file out.txt \n", 1, "", "", "", nullptr},
      {"a pipe is refused before anything is written", [](const ScratchDir& dir) { mkfifo((dir / "out.txt").c_str(), 0644); },
       "out.txt", {},
       Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't use out.txt as word list: it is a pipe or a socket \n",
       1, "", "", "", [](const ScratchDir& dir) { EXPECT_TRUE(StateOf(dir / "out.txt").Fifo); }},
      {"a pipe, and no run log yet: none is made",
       [](const ScratchDir& dir) {
         mkfifo((dir / "out.txt").c_str(), 0644);
         fs::remove(dir / "Quorvick.LOG");
       },
       "out.txt", {},
       Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't use out.txt as word list: it is a pipe or a socket \n",
       1, "", "", NoLog, nullptr},
      {"a link to a pipe",
       [](const ScratchDir& dir) {
         mkfifo((dir / "pipe").c_str(), 0644);
         fs::create_symlink("pipe", dir / "out.txt");
       },
       "out.txt", {},
       Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't use out.txt as word list: it is a pipe or a socket \n",
       1, "", "", "", nullptr},
      {"a socket", [](const ScratchDir& dir) { MakeSocket(dir / "out.sock"); }, "out.sock", {},
       Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't use out.sock as word list: it is a pipe or a socket \n",
       1, "", "", "", [](const ScratchDir& dir) { EXPECT_TRUE(StateOf(dir / "out.sock").Socket); }},
      {"the run log itself", nullptr, "Quorvick.LOG", {},
       Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't use Quorvick.LOG as word list: it is the run log Quorvick.LOG \n",
       1, "", "", "", nullptr},
      {"the run log by another path", [](const ScratchDir& dir) { fs::create_directory(dir / "sub"); }, "sub/../Quorvick.LOG", {},
       Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't use sub/../Quorvick.LOG as word list: it is the run log Quorvick.LOG \n",
       1, "", "", "", nullptr},
      {"the run log through a symbolic link", [](const ScratchDir& dir) { fs::create_symlink("Quorvick.LOG", dir / "log-link"); },
       "log-link", {},
       Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't use log-link as word list: it is the run log Quorvick.LOG \n",
       1, "", "", "", nullptr},
      {"the run log through a hard link",
       [](const ScratchDir& dir) { fs::create_hard_link(dir / "Quorvick.LOG", dir / "log-hard"); }, "log-hard", {},
       Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't use log-hard as word list: it is the run log Quorvick.LOG \n",
       1, "", "", "", nullptr},
      // What stood at the old fixed name of the sorted list's file is no longer touched.
      {"a link, a file and a directory at the old name beside OutFile",
       [](const ScratchDir& dir) {
         dir.Write("victim.txt", "not a word list\n");
         fs::create_symlink("victim.txt", dir / "out.txt.quorvick-sorting");
         dir.Write("out.txt.quorvick-unsorted", "someone's file\n");
         fs::create_directory(dir / "out.txt.tmp");
       },
       "out.txt", {}, Done, 0, "out.txt", Sorted, Record,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.Read("victim.txt"), "not a word list\n");
         EXPECT_TRUE(fs::is_symlink(dir / "out.txt.quorvick-sorting"));
         EXPECT_EQ(dir.Read("out.txt.quorvick-unsorted"), "someone's file\n");
         EXPECT_TRUE(fs::is_directory(dir / "out.txt.tmp"));
       }},
      // The test build takes the temporary names from a known number, so every name the
      // run will try is known: a link (to a file and to nothing), a file and a directory
      // stand at the first ones of each flush. The run passes them by, touching none.
      {"a link, a file and a directory at the names the temporary files take",
       [](const ScratchDir& dir) {
         dir.Write("victim.txt", "not a word list\n");
         dir.Write("out.txt", Previous);
         fs::create_symlink("victim.txt", dir / TemporaryName(0));
         dir.Write(TemporaryName(1), "someone's file\n");
         fs::create_directory(dir / TemporaryName(2));
         fs::create_symlink("nowhere.txt", dir / TemporaryName(4));
       },
       "out.txt", Faults("names:0"), Done, 0, "out.txt", Sorted, Record,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.Read("victim.txt"), "not a word list\n");
         EXPECT_TRUE(fs::is_symlink(dir / TemporaryName(0)));
         EXPECT_EQ(dir.Read(TemporaryName(1)), "someone's file\n");
         EXPECT_TRUE(fs::is_directory(dir / TemporaryName(2)));
         EXPECT_TRUE(fs::is_symlink(dir / TemporaryName(4)));
         EXPECT_FALSE(dir.Exists("nowhere.txt"));
         EXPECT_EQ(e2e::TemporaryFiles(dir).size(), 4u);  // those four, and none of the run's
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    dir.Write("text.txt", Text);
    dir.Write("list.lst", "text.txt\n");
    dir.Write("Quorvick.LOG", EarlierLog);
    if (c.Prepare) c.Prepare(dir);
    const e2e::Outcome outcome = RunWatched(dir, {"list.lst", c.OutFile}, c.Options);
    EXPECT_EQ(MaskSeconds(outcome.Stdout), Expected(c.Console));
    EXPECT_EQ(outcome.Status, c.Status);
    if (!c.ListPath.empty()) {
      EXPECT_EQ(dir.Read(c.ListPath), c.List);
    }
    if (c.Log == NoLog) {
      EXPECT_FALSE(dir.Exists("Quorvick.LOG"));
    } else {
      EXPECT_EQ(MaskLog(dir.Read("Quorvick.LOG")), EarlierLog + Expected(c.Log));
    }
    if (c.Check) c.Check(dir);
  }
}

// An OutFile of another user keeps its owner: a replacement is given to that owner where
// the program may do so (run by root), and otherwise the list is written in place.
TEST(OutFile, AnotherUsersOutFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make files of other users";
  constexpr uid_t Owner = 4321;
  constexpr int Nobody = 65534;
  struct Case {
    const char* Name;
    uid_t FileOwner;
    int RunAs;
    bool Replaced;  // a new file took OutFile's place (else it was written in place)
  };
  const Case cases[] = {
      {"run by root: the new file is given to the owner", Owner, -1, true},
      {"run by another user, whom the file lets write: written in place", 0, Nobody, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    chmod(dir.Path().c_str(), 0777);
    dir.Write("text.txt", Text);
    dir.Write("list.lst", "text.txt\n");
    dir.Write("Quorvick.LOG", "");
    chmod((dir / "Quorvick.LOG").c_str(), 0666);
    dir.Write("out.txt", Previous);
    chmod((dir / "out.txt").c_str(), 0666);
    ASSERT_EQ(chown((dir / "out.txt").c_str(), c.FileOwner, c.FileOwner), 0);
    const FileState before = StateOf(dir / "out.txt");
    // Held open, the original file keeps its inode number from being given to another.
    const int original = open((dir / "out.txt").c_str(), O_RDONLY);
    RunOptions options;
    options.User = c.RunAs;
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
    EXPECT_EQ(MaskSeconds(outcome.Stdout), e2e::Golden("complete-run.console"));
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(dir.Read("out.txt"), Sorted);
    struct stat after {};
    ASSERT_EQ(stat((dir / "out.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.FileOwner);
    EXPECT_EQ(after.st_gid, c.FileOwner);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(after.st_ino != before.Inode, c.Replaced);
    EXPECT_EQ(e2e::TemporaryFiles(dir), std::vector<std::string>{});
    close(original);
  }
}

// A symbolic link in a sticky directory that everyone may write (as /tmp is) is followed
// only where the kernel itself would follow it under fs.protected_symlinks: a link that
// belongs to the directory's owner or to the user running the program. Another user's
// link there is refused, and the file it points at (root's own, here) is left as it is.
TEST(OutFile, LinkInASharedDirectoryIsFollowedOnlyAsTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make links of other users";
  constexpr uid_t Other = 4321;
  struct Case {
    const char* Name;
    uid_t DirectoryOwner;
    uid_t LinkOwner;
    bool Followed;
  };
  const Case cases[] = {
      {"another user's link: refused", 0, Other, false},
      {"the caller's own link: followed", 0, 0, true},
      {"a link of the directory's owner: followed", Other, Other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    dir.Write("text.txt", Text);
    dir.Write("list.lst", "text.txt\n");
    dir.Write("private.txt", "root's own\n");
    chmod((dir / "private.txt").c_str(), 0600);
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chown((dir / "shared").c_str(), c.DirectoryOwner, c.DirectoryOwner), 0);
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    fs::create_symlink(dir / "private.txt", dir / "shared/out.txt");
    ASSERT_EQ(lchown((dir / "shared/out.txt").c_str(), c.LinkOwner, c.LinkOwner), 0);
    const e2e::Outcome outcome = dir.Run({"list.lst", "shared/out.txt"});
    if (c.Followed) {
      EXPECT_EQ(MaskSeconds(outcome.Stdout), e2e::Golden("complete-run.console"));
      EXPECT_EQ(outcome.Status, 0);
      EXPECT_EQ(dir.Read("private.txt"), Sorted);
      EXPECT_EQ(StateOf(dir / "private.txt").Mode, 0600u);
    } else {
      EXPECT_EQ(outcome.Stdout, UpFront + "Quorvick: Can't create file shared/out.txt \n");
      EXPECT_EQ(outcome.Status, 1);
      EXPECT_EQ(dir.Read("private.txt"), "root's own\n");
    }
    EXPECT_TRUE(fs::is_symlink(dir / "shared/out.txt"));
    EXPECT_EQ(e2e::TemporaryFiles(dir), std::vector<std::string>{});
  }
}

// The text of a complete run's console up to and including a line of it.
std::string Through(const std::string& console, const std::string& line) {
  const std::size_t at = console.find(line);
  return at == std::string::npos ? "no such line: " + line : console.substr(0, at + line.size());
}

// Phase two works on the file phase one wrote. Anyone who may write OutFile's directory
// can put another file or a link in its place between the phases; the test build does it
// just before the reload's open, between the reload and the sorted list's new file (a FIFO,
// which a list written in place would be opened on) or just before the sorted list's
// rename. The run stops with status 1, and what was swapped in, and the file a link
// points at, stay as they are.
TEST(OutFile, FileSwappedInBetweenThePhasesIsLeftAsItIs) {
  const std::string complete = e2e::Golden("complete-run.console");
  const std::string record = e2e::Golden("complete-run.log");
  const std::string refusal = "Quorvick: Can't sort file out.txt : another file took the place of the word list, left as it is \n";
  const std::string someoneElses = "someone else's list\r\n";
  enum class Swapped { Link, File, Fifo };  // a link to victim.txt, a file of someone else's, a FIFO
  struct Case {
    const char* Name;
    Swapped Kind;
    std::string Faults;
    std::string Console;
  };
  const Case cases[] = {
      {"a link, before the reload", Swapped::Link, "open@out.txt:1/swap=swapped", Through(complete, "Deallocated memory in MB: 364\n")},
      {"another file, before the reload", Swapped::File, "open@out.txt:1/swap=swapped", Through(complete, "Deallocated memory in MB: 364\n")},
      // The reload reads the file it opened; the FIFO stands at the name when the sorted
      // list's file is made.
      {"a FIFO, between the reload and the sorted list's file", Swapped::Fifo, "read@out.txt:1/swap=swapped",
       Through(complete, "\nFlushing sorted words ...\n")},
      {"a link, before the sorted list's rename", Swapped::Link, "rename@out.txt:2/swap=swapped",
       Through(complete, "\nFlushing sorted words ...\n")},
      {"another file, before the sorted list's rename", Swapped::File, "rename@out.txt:2/swap=swapped",
       Through(complete, "\nFlushing sorted words ...\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    dir.Write("text.txt", Text);
    dir.Write("list.lst", "text.txt\n");
    dir.Write("Quorvick.LOG", EarlierLog);
    dir.Write("out.txt", Previous);
    dir.Write("victim.txt", "root's own\n");
    if (c.Kind == Swapped::Link) fs::create_symlink("victim.txt", dir / "swapped");
    if (c.Kind == Swapped::File) dir.Write("swapped", someoneElses);
    if (c.Kind == Swapped::Fifo) {
      ASSERT_EQ(mkfifo((dir / "swapped").c_str(), 0644), 0);
    }
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, Faults(c.Faults));
    EXPECT_EQ(MaskSeconds(outcome.Stdout), c.Console + refusal);
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_EQ(dir.Read("victim.txt"), "root's own\n");
    if (c.Kind == Swapped::Link) {
      EXPECT_TRUE(fs::is_symlink(dir / "out.txt"));
    }
    if (c.Kind == Swapped::File) {
      EXPECT_EQ(dir.Read("out.txt"), someoneElses);
    }
    if (c.Kind == Swapped::Fifo) {
      EXPECT_TRUE(StateOf(dir / "out.txt").Fifo);
    }
    EXPECT_FALSE(dir.Exists("swapped")) << "the swap did not happen";
    EXPECT_EQ(MaskLog(dir.Read("Quorvick.LOG")), EarlierLog + record.substr(0, record.find("Time for sorting")));
    EXPECT_EQ(e2e::TemporaryFiles(dir), std::vector<std::string>{});
  }
}

// An OutFile that names a standard stream or a descriptor, or is the file the console
// goes to, would have the list and the console cut each other off, and the replaced list
// would leave the console writing into a deleted file: refused before anything is written.
TEST(OutFile, StandardStreamIsRefused) {
  for (const std::string& name :
       std::vector<std::string>{"/dev/stdout", "/dev/stderr", "/dev/fd/1", "/proc/self/fd/1", "link-to-stdout", e2e::CaptureName}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    dir.Write("text.txt", Text);
    dir.Write("list.lst", "text.txt\n");
    dir.Write("Quorvick.LOG", EarlierLog);
    fs::create_symlink("/dev/stdout", dir / "link-to-stdout");
    const e2e::Outcome outcome = dir.Run({"list.lst", name});
    EXPECT_EQ(outcome.Stdout, Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't use " + name +
                                  " as word list: it is a standard stream \n");
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_EQ(dir.Read("Quorvick.LOG"), EarlierLog);
    EXPECT_EQ(e2e::TemporaryFiles(dir), std::vector<std::string>{});
  }
}

// Runs a shell command line in the directory; true when it succeeds.
bool Shell(const ScratchDir& dir, const std::string& line) {
  return std::system(("cd '" + dir.Path() + "' && " + line).c_str()) == 0;
}

// The access control list and the extended attributes of a replaced OutFile go over to
// the new file; where the new file cannot take one, the list is written in place and the
// file keeps them.
TEST(OutFile, AccessListAndExtendedAttributesStay) {
  {
    ScratchDir probe;
    probe.Write("probe", "");
    if (!Shell(probe, "setfacl -m u:4321:r probe 2>/dev/null && setfattr -n user.x -v y probe 2>/dev/null")) {
      GTEST_SKIP() << "the file system of the scratch directories takes no access control lists or user attributes";
    }
  }
  struct Case {
    const char* Name;
    std::string Faults;  // "" for the shipped program
    bool Replaced;
  };
  const Case cases[] = {
      {"a new file takes OutFile's place with them", "", true},
      {"a new file that cannot take them: written in place", "xattr:1-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    dir.Write("text.txt", Text);
    dir.Write("list.lst", "text.txt\n");
    dir.Write("out.txt", Previous);
    chmod((dir / "out.txt").c_str(), 0600);
    ASSERT_TRUE(Shell(dir, "setfacl -m u:4321:r out.txt && setfattr -n user.x -v y out.txt"));
    ASSERT_TRUE(Shell(dir, "getfacl -p out.txt > before.acl && getfattr -d -m - out.txt > before.attr"));
    const ino_t inode = StateOf(dir / "out.txt").Inode;
    const int original = open((dir / "out.txt").c_str(), O_RDONLY);  // keeps the inode number from being reused
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, c.Faults.empty() ? RunOptions{} : Faults(c.Faults));
    close(original);
    EXPECT_EQ(MaskSeconds(outcome.Stdout), e2e::Golden("complete-run.console"));
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(dir.Read("out.txt"), Sorted);
    EXPECT_EQ(StateOf(dir / "out.txt").Inode != inode, c.Replaced);
    ASSERT_TRUE(Shell(dir, "getfacl -p out.txt > after.acl && getfattr -d -m - out.txt > after.attr"));
    EXPECT_EQ(dir.Read("after.acl"), dir.Read("before.acl"));
    EXPECT_EQ(dir.Read("after.attr"), dir.Read("before.attr"));
    EXPECT_NE(dir.Read("after.acl").find("user:4321:r--"), std::string::npos);
    EXPECT_EQ(e2e::TemporaryFiles(dir), std::vector<std::string>{});
  }
}


// Names in a directory below the scratch directory that a run's temporary file would take.
std::vector<std::string> TemporaryFilesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".quorvick-", 0) == 0) names.push_back(name);
  }
  return names;
}

// Sets fs.protected_symlinks while it lives and puts back what it was. The setting is the
// machine's: runs of this test in other builds at the same time wait for each other on a
// lock, so that none takes another's setting for the one to put back.
struct ProtectedSymlinks {
  static constexpr const char* Setting = "/proc/sys/fs/protected_symlinks";
  int Lock = -1;
  std::string Before;
  bool Settable = false;
  ProtectedSymlinks() {
    Lock = open("/tmp/quorvick-protected-symlinks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Lock >= 0) flock(Lock, LOCK_EX);
    Before = e2e::ReadFile(Setting);
    Settable = !Before.empty() && Put(Before[0]);
  }
  static bool Put(char value) {
    const int fd = open(Setting, O_WRONLY | O_CLOEXEC);
    const bool put = fd >= 0 && write(fd, &value, 1) == 1;
    if (fd >= 0) close(fd);
    return put;
  }
  ~ProtectedSymlinks() {
    if (Settable) {
      EXPECT_TRUE(Put(Before[0])) << "fs.protected_symlinks left at another value";
    }
    if (Lock >= 0) close(Lock);
  }
};

// Another user plants a link to root's private file at OutFile's name, in a sticky
// directory everyone may write, at the very moment between the program's look at the name
// and its open of what it found there: the test build does the planting just before that
// open, in each phase and on each way of writing the list, with the kernel's own guard of
// such links off and on. The link is never followed: the run stops where it would have
// opened it (phase one's "Can't create file", phase two's "another file took the place"),
// or, for a new OutFile, the finished list replaces the link itself. Root's file keeps its
// bytes. Another file planted there is not taken for the one checked either.
TEST(OutFile, LinkPlantedBetweenTheCheckAndTheOpenIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can plant another user's link and set fs.protected_symlinks";
  constexpr uid_t Other = 4321;
  const std::string complete = e2e::Golden("complete-run.console");
  const std::string record = e2e::Golden("complete-run.log");
  const std::string cannotCreate = UpToFlush + "Quorvick: Can't create file shared/out.txt \n";
  const std::string tookThePlace =
      "Quorvick: Can't sort file shared/out.txt : another file took the place of the word list, left as it is \n";
  const std::string phaseOneRecord = record.substr(0, record.find("Time for sorting"));
  const std::string someoneElses = "someone else's list\r\n";
  enum class Before { Previous, HardLinked, Nothing };
  struct Case {
    const char* Name;
    Before OutFile;
    bool PlantFile;  // another user's regular file in place of the link
    std::string Faults;
    std::string Console;
    int Status;
    std::string Log;  // after the earlier records, masked
  };
  const Case cases[] = {
      {"phase one, replaced: before its attributes are read", Before::Previous, false, "inspect@shared/out.txt:1/swap=shared/planted",
       cannotCreate, 1, ""},
      {"phase one, replaced: another file before its attributes are read", Before::Previous, true,
       "inspect@shared/out.txt:1/swap=shared/planted", cannotCreate, 1, ""},
      {"phase one, written in place: before it is opened", Before::HardLinked, false, "open@shared/out.txt:1/swap=shared/planted",
       cannotCreate, 1, ""},
      {"phase one, a new OutFile: before the rename", Before::Nothing, false, "rename@shared/out.txt:1/swap=shared/planted", complete, 0,
       record},
      {"phase two: before the reload", Before::Previous, false, "open@shared/out.txt:1/swap=shared/planted",
       Through(complete, "Deallocated memory in MB: 364\n") + tookThePlace, 1, phaseOneRecord},
      {"phase two, replaced: before its attributes are read", Before::Previous, false, "inspect@shared/out.txt:2/swap=shared/planted",
       Through(complete, "\nFlushing sorted words ...\n") + tookThePlace, 1, phaseOneRecord},
      {"phase two, written in place: before it is opened", Before::HardLinked, false, "open@shared/out.txt:3/swap=shared/planted",
       Through(complete, "\nFlushing sorted words ...\n") + tookThePlace, 1, phaseOneRecord},
  };
  const ProtectedSymlinks setting;
  if (!setting.Settable) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  for (const char guard : {'0', '1'}) {
    ASSERT_TRUE(ProtectedSymlinks::Put(guard));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("fs.protected_symlinks ") + guard + ", " + c.Name);
      ScratchDir dir;
      dir.Write("text.txt", Text);
      dir.Write("list.lst", "text.txt\n");
      dir.Write("Quorvick.LOG", EarlierLog);
      dir.Write("victim.txt", "root's own\n");
      chmod((dir / "victim.txt").c_str(), 0600);
      fs::create_directory(dir / "shared");
      ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
      if (c.OutFile != Before::Nothing) dir.Write("shared/out.txt", Previous);
      if (c.OutFile == Before::HardLinked) fs::create_hard_link(dir / "shared/out.txt", dir / "shared/other-name.txt");
      if (c.PlantFile) {
        dir.Write("shared/planted", someoneElses);
        ASSERT_EQ(chown((dir / "shared/planted").c_str(), Other, Other), 0);
      } else {
        fs::create_symlink(dir / "victim.txt", dir / "shared/planted");
        ASSERT_EQ(lchown((dir / "shared/planted").c_str(), Other, Other), 0);
      }
      const e2e::Outcome outcome = dir.Run({"list.lst", "shared/out.txt"}, Faults(c.Faults));
      EXPECT_EQ(MaskSeconds(outcome.Stdout), c.Console);
      EXPECT_EQ(outcome.Status, c.Status);
      EXPECT_EQ(dir.Read("victim.txt"), "root's own\n");
      EXPECT_FALSE(dir.Exists("shared/planted")) << "the link was not planted";
      if (c.Status == 0) {
        EXPECT_FALSE(fs::is_symlink(dir / "shared/out.txt"));
        EXPECT_EQ(dir.Read("shared/out.txt"), Sorted);
      } else if (c.PlantFile) {
        EXPECT_EQ(dir.Read("shared/out.txt"), someoneElses);
      } else {
        EXPECT_TRUE(fs::is_symlink(dir / "shared/out.txt"));
      }
      EXPECT_EQ(MaskLog(dir.Read("Quorvick.LOG")), EarlierLog + c.Log);
      EXPECT_EQ(TemporaryFilesIn(dir / "shared"), std::vector<std::string>{});
    }
  }
}

// A place where no list can ever be written is refused before the scan, with the message
// a failed creation gives after it: no store is allocated, no listed file is opened (the
// list names one that does not exist), and no run log is made. What the refusal tries
// leaves no file behind.
TEST(OutFile, PlaceThatCanNeverTakeTheListIsRefusedBeforeTheScan) {
  struct Case {
    const char* Name;
    std::function<void(const ScratchDir&)> Prepare;
    std::string OutFile;
    int User;  // -1: the test's own
  };
  const Case cases[] = {
      {"its directory does not exist", nullptr, "missing/out.txt", -1},
      {"its directory is a file", nullptr, "text.txt/out.txt", -1},
      {"it is a directory", [](const ScratchDir& dir) { fs::create_directory(dir / "out.txt"); }, "out.txt", -1},
      {"a link to a place in a missing directory", [](const ScratchDir& dir) { fs::create_symlink("missing/out.txt", dir / "link.txt"); },
       "link.txt", -1},
      {"a file system that takes no new file", nullptr, "/proc/quorvick-words.txt", -1},
      {"a chain of 41 links, more than the kernel follows",
       [](const ScratchDir& dir) {
         for (int i = 0; i < 41; ++i) fs::create_symlink(i == 40 ? "out.txt" : "link" + std::to_string(i + 1), dir / ("link" + std::to_string(i)));
       },
       "link0", -1},
      {"a directory that cannot be searched",
       [](const ScratchDir& dir) {
         fs::create_directory(dir / "closed");
         chmod((dir / "closed").c_str(), 0700);
       },
       "closed/out.txt", 4321},
      {"a directory that cannot be written, no OutFile yet",
       [](const ScratchDir& dir) {
         fs::create_directory(dir / "fixed");
         chmod((dir / "fixed").c_str(), 0755);
       },
       "fixed/out.txt", 4321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.User >= 0 && geteuid() != 0) continue;  // only root can run it as another user
    ScratchDir dir;
    dir.Write("text.txt", Text);
    dir.Write("list.lst", "not-there.txt\ntext.txt\n");
    if (c.Prepare) c.Prepare(dir);
    RunOptions options;
    if (c.User >= 0) {
      options.User = c.User;
      chmod(dir.Path().c_str(), 0777);  // for the other user's run log
    }
    const std::vector<std::string> before = dir.Names();
    const e2e::Outcome outcome = dir.Run({"list.lst", c.OutFile}, options);
    EXPECT_EQ(outcome.Stdout, Banner + "Size of input file with files for Quorvicking: 23\nQuorvick: Can't create file " + c.OutFile + " \n");
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_FALSE(dir.Exists("Quorvick.LOG"));
    EXPECT_EQ(dir.Names(), before);
    if (fs::is_directory(dir / "fixed")) {
      EXPECT_TRUE(fs::is_empty(dir / "fixed"));
    }
  }
  // A directory that takes files is no reason: the probe of a complete run leaves nothing.
  ScratchDir dir;
  dir.Write("text.txt", Text);
  dir.Write("list.lst", "text.txt\n");
  fs::create_directory(dir / "lists");
  const e2e::Outcome outcome = dir.Run({"list.lst", "lists/out.txt"});
  EXPECT_EQ(outcome.Status, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "lists")) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.txt"});
}

// A file bind-mounted over OutFile (as containers mount single files) cannot be replaced
// by a rename: it is written in place, like a file with other hard links, and the mounted
// file receives the list. In a mount namespace of the test's own.
TEST(OutFile, BindMountedOutFileIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount";
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of its own can be had here: " << std::strerror(errno);
  }
  ScratchDir dir;
  dir.Write("text.txt", Text);
  dir.Write("list.lst", "text.txt\n");
  dir.Write("Quorvick.LOG", EarlierLog);
  fs::create_directory(dir / "source");
  dir.Write("source/words.txt", Previous);
  dir.Write("out.txt", "the mount point\n");
  if (mount((dir / "source/words.txt").c_str(), (dir / "out.txt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "a bind mount is refused here: " << std::strerror(errno);
  }
  const ino_t mounted = StateOf(dir / "out.txt").Inode;
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
  EXPECT_EQ(MaskSeconds(outcome.Stdout), e2e::Golden("complete-run.console"));
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(dir.Read("out.txt"), Sorted);
  EXPECT_EQ(StateOf(dir / "out.txt").Inode, mounted);
  EXPECT_EQ(e2e::TemporaryFiles(dir), std::vector<std::string>{});
  EXPECT_EQ(umount2((dir / "out.txt").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(dir.Read("source/words.txt"), Sorted);
  EXPECT_EQ(dir.Read("out.txt"), "the mount point\n");
  EXPECT_EQ(MaskLog(dir.Read("Quorvick.LOG")), EarlierLog + e2e::Golden("complete-run.log"));
}


// A file system that merely has no room, for a new file or for the list, is no reason to
// refuse the run before the scan: the room may come by its end. It fails where a full
// disk always has, at the flush, and leaves nothing behind. On small tmpfs mounts, in a
// mount namespace of the test's own.
TEST(OutFile, FullFileSystemStillFailsWhenTheListIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount";
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of its own can be had here: " << std::strerror(errno);
  }
  struct Case {
    const char* Name;
    const char* Options;
    bool Fill;  // a file takes every block first
    std::string Console;
  };
  const Case cases[] = {
      {"no file can be made: every inode taken", "nr_inodes=1", false, UpToFlush + "Quorvick: Can't create file full/out.txt \n"},
      {"no block for the list", "size=64k", true, UpToFlush + "Quorvick: Can't write file full/out.txt \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    dir.Write("text.txt", Text);
    dir.Write("list.lst", "text.txt\n");
    fs::create_directory(dir / "full");
    if (mount("quorvick-test", (dir / "full").c_str(), "tmpfs", 0, c.Options) != 0) {
      GTEST_SKIP() << "a tmpfs mount is refused here: " << std::strerror(errno);
    }
    if (c.Fill) {
      const int fd = open((dir / "full/filler").c_str(), O_WRONLY | O_CREAT, 0644);
      const std::string block(4096, 'x');
      while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
      }
      if (fd >= 0) close(fd);
    }
    const e2e::Outcome outcome = dir.Run({"list.lst", "full/out.txt"});
    EXPECT_EQ(outcome.Stdout, c.Console);
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_FALSE(dir.Exists("full/out.txt"));
    EXPECT_EQ(TemporaryFilesIn(dir / "full"), std::vector<std::string>{});
    EXPECT_EQ(umount2((dir / "full").c_str(), MNT_DETACH), 0);
  }
}

}  // namespace
