// The program at its size limits: a text file beyond 4 GiB, and the largest budget.
// Both need resources a quick local loop may not want to spend (`ctest -LE slow`).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "e2e/Harness.h"

namespace {

using e2e::Banner;
using e2e::Grouped;
using e2e::LineCount;
using e2e::MaskSeconds;
using e2e::ScratchDir;

std::uint64_t FreeBytes(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// A sparse file: its size set with ftruncate, the given bytes written at their offsets.
// False when the file system gives it real blocks (it has no holes) or a write fails.
bool WriteSparse(const std::string& path, std::uint64_t size, const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool written = ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& [offset, bytes] : pieces) {
    written = written && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
  }
  struct stat info {};
  written = written && fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_blocks) * 512 < (std::uint64_t{64} << 20);
  close(fd);
  return written;
}

// ---------------------------------------------------------------------------------------
// A text file of 4 GiB and 60 bytes, mostly a hole of NUL bytes (separators), with words
// before the 4 GiB mark, one word cut by it, words after it and one that ends the file.
// Every word is found and counted; the sizes are exact in the console and the record.

TEST(FaultSlow, SparseTextFileBeyondFourGiB) {
  ScratchDir dir;
  if (FreeBytes(dir.Path()) < (std::uint64_t{256} << 20)) GTEST_SKIP() << "less than 256 MB free in " << dir.Path();
  constexpr std::uint64_t Mark = std::uint64_t{1} << 32;
  constexpr std::uint64_t HugeSize = Mark + 60;
  const bool sparse = WriteSparse(dir / "huge.txt", HugeSize,
                                  {{0, "Alpha, first words\n"},
                                   {Mark - 4, "cros"},
                                   {Mark, "sing\n"},
                                   {Mark + 10, "Beyond the mark alpha\n"},
                                   {Mark + 55, "omega"}});
  if (!sparse) GTEST_SKIP() << "the file system of " << dir.Path() << " keeps no sparse files";
  dir.Write("small.txt", "Small words\n");
  const std::string list = "huge.txt\nsmall.txt\n";
  dir.Write("list.lst", list);

  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
  const std::vector<std::string> words = {"alpha", "beyond", "crossing", "first", "mark", "omega", "small", "the", "words"};
  const std::string wordList = e2e::WordLines(words);
  EXPECT_EQ(MaskSeconds(outcome.Stdout), MaskSeconds(Banner + "Size of input file with files for Quorvicking: " + std::to_string(list.size()) +
                                                     "\n"
                                                     "Allocated memory in MB: 364\n"
                                                     "Size of Input TEXTual file: 4,294,967,356\n"
                                                     "/; Word count: 9 of them 8 distinct; Done: 64/64\n"
                                                     "Size of Input TEXTual file: 12\n"
                                                     "-; Word count: 11 of them 9 distinct; Done: 64/64\n"
                                                     "Flushing unsorted words ...\n"
                                                     "Time for making unsorted wordlist: 1 second(s)\n"
                                                     "Deallocated memory in MB: 364\n" +
                                                     e2e::PhaseTwoConsole(wordList.size(), words.size())));
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(dir.Read("out.txt"), wordList);
  const std::string log = dir.Read("Quorvick.LOG");
  EXPECT_EQ(LineCount(log), 46u);
  for (const std::string& line : {"Size of all TEXTual Files: " + Grouped(HugeSize + 12), std::string("Word count: 11 of them 9 distinct"),
                                 std::string("Number Of Files: 2"), std::string("Number Of Lines: 4")}) {
    EXPECT_NE(log.find("\n" + line + "\n"), std::string::npos) << line;
  }
}

// ---------------------------------------------------------------------------------------
// The largest budget: its store of nearly 4 GiB is still addressed with 32-bit offsets,
// and the run goes to its end.

TEST(FaultSlow, LargestBudgetRunsToTheEnd) {
  struct sysinfo memory {};
  if (sysinfo(&memory) != 0 ||
      (static_cast<std::uint64_t>(memory.totalram) + memory.totalswap) * memory.mem_unit < (std::uint64_t{5} << 30)) {
    GTEST_SKIP() << "less than 5 GB of memory for a store of 4 GB";
  }
  constexpr std::uint64_t Weights[32] = {0,  2,  2,  4,  5,  9,  18, 34, 40, 40, 40, 34, 24, 20, 20, 15,
                                         15, 10, 10, 10, 10, 10, 10, 8,  8,  8,  7,  6,  5,  4,  3,  3};
  constexpr std::uint64_t BufferBytes = 11522 * 1024;
  std::uint64_t letterBlock = 0;
  for (int n = 1; n <= 31; ++n) letterBlock += Weights[n] * BufferBytes / 31;
  const std::uint64_t storeSize = 26 * letterBlock + 1;
  const std::string mb = std::to_string((storeSize >> 20) + 1);
  ASSERT_LT(storeSize, std::uint64_t{1} << 32);
  EXPECT_EQ(mb, "4096");

  ScratchDir dir;
  dir.Write("text.txt", "The largest budget of all\n");
  dir.Write("list.lst", "text.txt\n");
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt", "11522"});
  const std::vector<std::string> words = {"all", "budget", "largest", "of", "the"};
  const std::string wordList = e2e::WordLines(words);
  EXPECT_EQ(MaskSeconds(outcome.Stdout), MaskSeconds(Banner +
                                                     "Size of input file with files for Quorvicking: 9\n"
                                                     "Allocated memory in MB: " + mb + "\n"
                                                     "Size of Input TEXTual file: 26\n"
                                                     "/; Word count: 5 of them 5 distinct; Done: 64/64\n"
                                                     "Flushing unsorted words ...\n"
                                                     "Time for making unsorted wordlist: 1 second(s)\n"
                                                     "Deallocated memory in MB: " + mb + "\n" +
                                                     e2e::PhaseTwoConsole(wordList.size(), words.size())));
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(dir.Read("out.txt"), wordList);
  const std::string log = dir.Read("Quorvick.LOG");
  EXPECT_EQ(LineCount(log), 46u);
  EXPECT_NE(log.find("\nAllocated memory in MB: " + mb + "\n"), std::string::npos);
  EXPECT_NE(log.find("\nUsed value for third parameter in KB: 11522\n"), std::string::npos);
}

}  // namespace
