// A gzip file of one member too large to be inflated by one worker (read in spans of its
// compressed bytes on 8 CPUs or more) through the built program on one CPU and on all:
// the same console byte for byte (its Done figures among it), the same word list as its
// plain text's and the same run log; a flipped byte in a late span ends the run as a read
// failure with the list and the log left as they were. The fixture is made by the test
// (words between runs of bytes from 0x80 up, which pack poorly), written by pigz.
#include <sched.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/Harness.h"

namespace {

using e2e::ScratchDir;

std::string PoorlyPacked(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 40000; ++i) {
    std::string word;
    for (int j = 0, n = 2 + static_cast<int>(random() % 9); j < n; ++j) word.push_back(static_cast<char>('a' + random() % 26));
    vocabulary.push_back(word);
  }
  std::string text;
  text.reserve(bytes + 64);
  while (text.size() < bytes) {
    text += vocabulary[random() % vocabulary.size()];
    for (int j = 0, n = 1 + static_cast<int>(random() % 8); j < n; ++j) text.push_back(static_cast<char>(0x80 | (random() & 0x7F)));
  }
  text.resize(bytes);
  return text;
}

std::string LogWithoutTimes(const std::string& log) { return e2e::MaskLog(log); }

TEST(LargeGzip, OneMemberOnOneCpuAndOnAllGivesTheSameRun) {
  if (QUORVICK_HAVE_GZIP == 0) GTEST_SKIP() << "no gzip decoder";
  ScratchDir plain;
  plain.Write("large.txt", PoorlyPacked(std::size_t{30} << 20, 51));
  plain.Write("list.lst", "large.txt\n");
  ASSERT_EQ(plain.Run({"list.lst", "words.wrd"}).Status, 0);
  ScratchDir dir;
  const std::string command = "pigz -6 -p 4 -c < '" + (plain / "large.txt") + "' > '" + (dir / "large.dat") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string packed = dir.Read("large.dat");
  ASSERT_GT(packed.size(), std::size_t{17} << 20) << "the file must be read in spans";
  std::string damaged = packed;
  damaged[packed.size() * 9 / 10] = static_cast<char>(damaged[packed.size() * 9 / 10] ^ 0x21);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::string console;
  std::string log;
  for (const int count : {1, CPU_COUNT(&allowed)}) {
    SCOPED_TRACE(count);
    dir.Write("large.dat", packed);
    dir.Write("list.lst", "large.dat\n");
    std::filesystem::remove(dir / "Quorvick.LOG");
    const e2e::Outcome outcome = e2e::RunOnCpus(dir, allowed, count, {"list.lst", "words.wrd"});
    EXPECT_EQ(outcome.Status, 0);
    if (console.empty()) console = e2e::MaskSeconds(outcome.Stdout);
    EXPECT_EQ(e2e::MaskSeconds(outcome.Stdout), console);
    // A progress line inside the file, where the figure is drawn from the shares' cuts.
    const std::size_t done = console.find("Done: ");
    ASSERT_NE(done, std::string::npos) << console;
    const int shares = std::atoi(console.c_str() + done + 6);
    EXPECT_TRUE(shares > 0 && shares < 64) << console;
    EXPECT_TRUE(dir.Read("words.wrd") == plain.Read("words.wrd"));
    if (log.empty()) log = LogWithoutTimes(dir.Read("Quorvick.LOG"));
    EXPECT_EQ(LogWithoutTimes(dir.Read("Quorvick.LOG")), log);
    dir.Write("large.dat", damaged);
    dir.Write("words.wrd", "old\r\nlist\r\n");
    dir.Write("Quorvick.LOG", "old log\n");
    const e2e::Outcome failed = e2e::RunOnCpus(dir, allowed, count, {"list.lst", "words.wrd"});
    EXPECT_EQ(failed.Status, 1);
    EXPECT_NE(failed.Stdout.find("Quorvick: Can't read file large.dat \n"), std::string::npos) << failed.Stdout;
    EXPECT_EQ(dir.Read("words.wrd"), "old\r\nlist\r\n");
    EXPECT_EQ(dir.Read("Quorvick.LOG"), "old log\n");
  }
}

}  // namespace
