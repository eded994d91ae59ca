// InFile that is not a regular file: a pipe into standard input ("-"), a redirected
// standard input, a process substitution, a FIFO, a character device. Each is read to its
// end and the run is that of the same list in a regular file, size line included; a
// directory still cannot be opened.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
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

// A list longer than one piece of the copy (64 KiB): every listed file is scanned, and the
// size line gives every byte that came down the pipe.
TEST(ListInput, StreamLongerThanOnePieceOfTheCopy) {
  ScratchDir dir;
  const std::string folder = "a-folder-with-a-name-long-enough-to-make-long-lines";
  std::filesystem::create_directory(dir / folder);
  std::string list;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = folder + "/text-" + std::to_string(i) + ".txt";
    dir.Write(name, "common word" + std::to_string(i % 7) + " w" + std::string(1, static_cast<char>('a' + i % 26)) + "\n");
    list += name + "\n";
  }
  ASSERT_GT(list.size(), 2u * 65536u);
  dir.Write("big.lst", list);
  const e2e::Outcome reference = dir.Run({"big.lst", "reference.wrd"});
  ASSERT_EQ(reference.Status, 0);
  const std::string referenceLog = e2e::MaskLog(dir.Read("Quorvick.LOG"));
  std::filesystem::remove(dir / "Quorvick.LOG");
  const e2e::Outcome outcome = RunShell(dir, "cat big.lst | \"$Q\" - words.wrd");
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_NE(outcome.Stdout.find("Size of input file with files for Quorvicking: " + std::to_string(list.size()) + "\n"), std::string::npos);
  EXPECT_EQ(e2e::MaskSeconds(outcome.Stdout), e2e::MaskSeconds(reference.Stdout));
  EXPECT_EQ(dir.Read("words.wrd"), dir.Read("reference.wrd"));
  const std::string log = e2e::MaskLog(dir.Read("Quorvick.LOG"));
  EXPECT_NE(log.find("\nNumber Of Files: 3000\n"), std::string::npos);
  EXPECT_EQ(log.substr(log.find('\n', log.find("Input File with"))), referenceLog.substr(referenceLog.find('\n', referenceLog.find("Input File with"))));
}

// The copy of a stream goes where TMPDIR says, else /tmp: a TMPDIR that names no
// directory makes the stream impossible to copy.
TEST(ListInput, CopyOfAStreamGoesUnderTmpdir) {
  struct Case {
    const char* Name;
    std::string Setting;
    bool Copied;
  };
  const Case cases[] = {
      {"a directory of the run's", "TMPDIR=copies", true},
      {"a directory that does not exist", "TMPDIR=no-such-directory", false},
      {"empty: /tmp", "TMPDIR=", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    WriteCorpus(dir);
    std::filesystem::create_directory(dir / "copies");
    dir.Write("words.wrd", "kept\r\n");
    const e2e::Outcome outcome = RunShell(dir, "cat corpus.lst | " + c.Setting + " \"$Q\" - words.wrd");
    if (c.Copied) {
      EXPECT_EQ(outcome.Status, 0);
      EXPECT_NE(outcome.Stdout.find("Size of input file with files for Quorvicking: 25\n"), std::string::npos);
      EXPECT_NE(dir.Read("words.wrd"), "kept\r\n");
    } else {
      EXPECT_EQ(outcome.Status, 1);
      EXPECT_EQ(outcome.Stdout, Banner + "Quorvick: Can't open file - \n");
      EXPECT_EQ(dir.Read("words.wrd"), "kept\r\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "copies"));
  }
}

// Standard descriptors closed at the start: a closed standard input is no list ("-"
// names nothing), and no file the run opens takes a closed descriptor's place, so a list
// never reads as empty and the console never goes into a file of the run's.
TEST(ListInput, ClosedStandardDescriptors) {
  ScratchDir dir;
  WriteCorpus(dir);
  const e2e::Outcome reference = dir.Run({"corpus.lst", "reference.wrd"});
  ASSERT_EQ(reference.Status, 0);
  {
    SCOPED_TRACE("- with standard input closed");
    ScratchDir closed;
    WriteCorpus(closed);
    closed.Write("keep.txt", "kept\r\n");
    const e2e::Outcome outcome = RunShell(closed, "cat corpus.lst | \"$Q\" - keep.txt <&-");
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_EQ(outcome.Stdout, Banner + "Quorvick: Can't open file - \n");
    EXPECT_EQ(closed.Read("keep.txt"), "kept\r\n");
    EXPECT_FALSE(closed.Exists("Quorvick.LOG"));
  }
  for (const char* line : {"\"$Q\" corpus.lst words.wrd <&- 2>&-", "\"$Q\" <(cat corpus.lst) words.wrd <&-"}) {
    SCOPED_TRACE(line);
    dir.Write("words.wrd", "");
    const e2e::Outcome outcome = RunShell(dir, line);
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(e2e::MaskSeconds(outcome.Stdout), e2e::MaskSeconds(reference.Stdout));
    EXPECT_EQ(dir.Read("words.wrd"), dir.Read("reference.wrd"));
  }
  {
    SCOPED_TRACE("standard output and error closed");
    dir.Write("words.wrd", "");
    EXPECT_EQ(RunShell(dir, "\"$Q\" corpus.lst words.wrd >&- 2>&-").Status, 0);
    EXPECT_EQ(dir.Read("words.wrd"), dir.Read("reference.wrd"));
  }
}

}  // namespace
