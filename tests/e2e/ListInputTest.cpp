// InFile that is not a regular file: a pipe into standard input ("-"), a redirected
// standard input, a process substitution, a FIFO, a character device. Each is read to its
// end and the run is that of the same list in a regular file, size line included; a
// directory still cannot be opened.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "e2e/Harness.h"

namespace {

using e2e::Banner;
using e2e::ScratchDir;

// Runs a shell command line in the directory, `$Q` naming the program, and collects its
// standard output.
e2e::Outcome RunShell(const ScratchDir& dir, const std::string& line) {
  const std::string command = "cd '" + dir.Path() + "' && Q='" + e2e::BinaryPath() + "' bash -c '" + line + "' > .console";
  const int status = std::system(command.c_str());
  e2e::Outcome outcome;
  outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.Stdout = dir.Read(".console");
  return outcome;
}

// A list with a CR, an empty line and a last line without LF, over two small files.
void WriteCorpus(const ScratchDir& dir) {
  dir.Write("one.txt", "Words from a list that came down a pipe\n");
  dir.Write("two.txt", "and more words\n");
  dir.Write("corpus.lst", "one.txt\r\n\ntwo.txt\none.txt");
}

TEST(ListInput, EveryStreamIsReadToItsEndLikeARegularList) {
  ScratchDir dir;
  WriteCorpus(dir);
  const e2e::Outcome reference = dir.Run({"corpus.lst", "words.wrd"});
  ASSERT_EQ(reference.Status, 0);
  ASSERT_NE(reference.Stdout.find("Size of input file with files for Quorvicking: 25\n"), std::string::npos);
  const std::string words = dir.Read("words.wrd");
  const char* const lines[] = {
      "cat corpus.lst | \"$Q\" - words.wrd",
      "\"$Q\" - words.wrd < corpus.lst",
      "\"$Q\" <(cat corpus.lst) words.wrd",
      "rm -f list.fifo && mkfifo list.fifo && { cat corpus.lst > list.fifo & } && \"$Q\" list.fifo words.wrd",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    dir.Write("words.wrd", "");
    const e2e::Outcome outcome = RunShell(dir, line);
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(e2e::MaskSeconds(outcome.Stdout), e2e::MaskSeconds(reference.Stdout));
    EXPECT_EQ(dir.Read("words.wrd"), words);
  }
}

TEST(ListInput, EmptyStreamsAreEmptyLists) {
  ScratchDir dir;
  for (const char* line : {"\"$Q\" /dev/null words.wrd", "\"$Q\" - words.wrd < /dev/null", ": | \"$Q\" - words.wrd"}) {
    SCOPED_TRACE(line);
    const e2e::Outcome outcome = RunShell(dir, line);
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_NE(outcome.Stdout.find("Size of input file with files for Quorvicking: 0\nAllocated memory in MB: 364\n"),
              std::string::npos);
    EXPECT_EQ(dir.Read("words.wrd"), "");
  }
}

TEST(ListInput, DirectoryCannotBeOpened) {
  ScratchDir dir;
  const e2e::Outcome outcome = dir.Run({".", "words.wrd"});
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(outcome.Stdout, Banner + "Quorvick: Can't open file . \n");
  EXPECT_FALSE(dir.Exists("Quorvick.LOG"));
}

}  // namespace
