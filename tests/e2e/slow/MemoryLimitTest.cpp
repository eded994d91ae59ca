// Runs under limits of the address space from 100 MB to 2 GB: files of every form (gzip,
// zstd, xz, bzip2, lz4, lzip, lzma), large ones read by their units on worker threads and
// small ones decoded ahead, and a list whose one line is 100 MB long. Whatever memory is refused, and wherever (the store, a decoder on a
// worker, the string of a list line, phase two), the run ends by itself with status 0 or
// 1 and one line that starts "Quorvick: ", never by a signal (an exception that leaves a
// thread ends the process with SIGABRT). A complete run gives the list of the run under
// no limit.
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "SanitizerBuild.h"
#include "e2e/Harness.h"

namespace {

using e2e::ScratchDir;

constexpr bool Sanitized = sanitizer::Any;

std::string Words(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 40000; ++i) {
    std::string word;
    for (unsigned n = 2 + random() % 10; n > 0; --n) word += static_cast<char>('a' + random() % 26);
    vocabulary.push_back(word);
  }
  std::string text;
  while (text.size() < bytes) text += vocabulary[random() % vocabulary.size()] + (random() % 11 == 0 ? "\n" : " ");
  return text;
}

// The lines of the console that start "Quorvick: ", the banner's own left out.
int ProgramLines(const std::string& console) {
  int count = 0;
  std::size_t start = 0;
  while (start < console.size()) {
    std::size_t end = console.find_first_of("\r\n", start);
    if (end == std::string::npos) end = console.size();
    if (console.compare(start, 10, "Quorvick: ") == 0 && console.compare(start, 13, "Quorvick: 'Oh") != 0) ++count;
    start = end + 1;
  }
  return count;
}

TEST(MemoryLimit, EveryFormAndALongListEndByThemselvesUnderAnyLimit) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than these limits";
  ScratchDir dir;
  dir.Write("plain.txt", Words(std::size_t{6} << 20, 1));
  dir.Write("small.txt", Words(30000, 2));
  // Large files read by their units (blocks, members, frames) on workers, and small ones
  // decoded ahead of the list position.
  const char* const commands[] = {
      "bzip2 -9 -c plain.txt > large.bz2",  "pigz -p 4 -b 128 -c plain.txt > members.gz",
      "gzip -6 -c plain.txt > one.gz",      "pzstd -q -p 4 -3 -c plain.txt > frames.zst",
      "xz -T4 --block-size=1000000 -c plain.txt > blocks.xz",
      "gzip -c small.txt > small.gz",       "zstd -q -c small.txt > small.zst",
      "xz -c small.txt > small.xz",         "bzip2 -c small.txt > small.bz2",
      "lz4 -q -c plain.txt > large.lz4",    "lzip -c plain.txt > large.lz",
      "xz --format=lzma -c small.txt > small.lzma",
  };
  for (const char* command : commands) {
    const std::string line = "cd '" + dir.Path() + "' && " + command;
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  dir.Write("forms.lst",
            "large.bz2\nmembers.gz\none.gz\nframes.zst\nblocks.xz\nsmall.gz\nsmall.zst\nsmall.xz\nsmall.bz2\nlarge.lz4\n"
            "large.lz\nsmall.lzma\nplain.txt\n");
  dir.Write("long.lst", std::string(std::size_t{100} << 20, 'n') + "\nplain.txt\n");
  const e2e::Outcome free = dir.Run({"forms.lst", "free.txt"});
  ASSERT_EQ(free.Status, 0) << free.Stdout;
  const std::string list = dir.Read("free.txt");

  for (rlim_t megabytes = 100; megabytes <= 2000; megabytes += 100) {
    for (const char* listFile : {"forms.lst", "long.lst"}) {
      SCOPED_TRACE(std::string(listFile) + " under " + std::to_string(megabytes) + " MB");
      e2e::RunOptions options;
      options.AddressSpaceLimit = megabytes << 20;
      const e2e::Outcome outcome = dir.Run({listFile, "out.txt"}, options);
      EXPECT_TRUE(outcome.Status == 0 || outcome.Status == 1) << "status " << outcome.Status;
      EXPECT_EQ(ProgramLines(outcome.Stdout), 1) << outcome.Stdout.substr(0, 2000);
      if (outcome.Status == 0 && std::string(listFile) == "forms.lst") {
        EXPECT_TRUE(dir.Read("out.txt") == list);
      }
    }
  }
}

}  // namespace
