// The built program against small corpora: console, exit status, word list and run log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/Harness.h"

namespace {

using e2e::Banner;
using e2e::ScratchDir;


// Runs the built program in fresh scratch directories and checks what it leaves behind. A typical
// test writes its corpus and a list file naming it, calls Run with the arguments, then compares
// the Outcome and the files in the directory with literal or computed expectations. The cases
// follow the program's own path, from arguments through store allocation and reading to the
// unsorted flush, the sort and the final list. How far a failing run got shows in Quorvick.LOG:
// absent after a bad argument count or a missing list file, present but empty when a later stage
// fails.
std::string Line(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  // The index counts from zero and must lie within the text: past the last line feed, npos + 1
  // wraps to 0 and the walk starts over at the first line.
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(Arguments, WrongCountPrintsTheHelpScreenAndTouchesNothing) {
  // None, one and five arguments lie on both sides of the accepted range; other tests here run
  // with two, three and four.
  const std::vector<std::vector<std::string>> argumentLists = {{}, {"list.lst"}, {"a", "b", "c", "d", "e"}};
  std::string screen;
  for (const auto& args : argumentLists) {
    ScratchDir dir;
    const e2e::Outcome outcome = dir.Run(args);
    EXPECT_EQ(outcome.Status, 1);
    // A fatal check, because the substr below throws if the output is shorter than the banner.
    ASSERT_EQ(outcome.Stdout.substr(0, Banner.size()), Banner);
    const std::string rest = outcome.Stdout.substr(Banner.size());
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 101);
    EXPECT_EQ(rest.substr(0, 1), "\n");
    EXPECT_EQ(Line(rest, 86), "Usage: Quorvick InFile OutFile [BufferSize] [SortMethod]");
    // The first round only stores its screen; later rounds compare with the one before, so all
    // three argument lists must give the same text.
    if (!screen.empty()) {
      EXPECT_EQ(rest, screen);
    }
    screen = rest;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
}

TEST(Arguments, MissingListFileCreatesNoRunLog) {
  ScratchDir dir;
  const e2e::Outcome outcome = dir.Run({"no such.lst", "out.txt"});
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(outcome.Stdout, Banner + "Quorvick: Can't open file no such.lst \n");
  // The list file is opened before the run log is created, so a mistyped name leaves no files at
  // all.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(Arguments, BufferSizeSetsTheStore) {
  struct Case {
    std::string Argument;
    int MB;
  };
  // Values below 1023, negative or not numeric fall back to 1023 KB, and letters after the digits
  // are ignored. The expected figures fit 364 KB of store for one KB of argument, rounded up to
  // whole MB: 5400 * 364 / 1024 = 1919.5, shown as 1920.
  const Case cases[] = {{"0", 364}, {"-5", 364}, {"abc", 364}, {"1000", 364}, {"2048", 728},
                        {"2048KB", 728}, {"5400", 1920}, {"5592", 1988}};
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("list.lst", "");
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt", c.Argument});
    EXPECT_EQ(outcome.Status, 0) << c.Argument;
    EXPECT_NE(outcome.Stdout.find("\nAllocated memory in MB: " + std::to_string(c.MB) + "\n"), std::string::npos) << c.Argument;
    // The fallback cases are recognised by their 364 MB, so stoi is not reached for "abc", where
    // it would throw. For "2048KB" it stops at the K and gives 2048.
    EXPECT_NE(dir.Read("Quorvick.LOG").find("Used value for third parameter in KB: " + std::to_string(c.MB == 364 ? 1023 : std::stoi(c.Argument)) + "\n"),
              std::string::npos);
  }
}

TEST(Arguments, BudgetsBeyond32BitsAreRefusedAsAnAllocation) {
  // At 364 KB of store per KB, 11523 is the first value past 4 GiB (11523 * 364 / 1024 = 4096.07
  // MB). The second overflows 64 bits as well. The third is 2^32 + 1023, which would pass as a
  // plain 1023 if it were cut to 32 bits.
  for (const std::string argument : {"11523", "99999999999999999999", "4294968319"}) {
    ScratchDir dir;
    dir.Write("list.lst", "");
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt", argument});
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_EQ(outcome.Stdout, Banner +
                                  "Size of input file with files for Quorvicking: 0\n"
                                  "Quorvick: Needed memory allocation denied!\n\n");
    // Existence is checked apart from content: the log is already created when the allocation is
    // refused, but its record is not written.
    EXPECT_TRUE(dir.Exists("Quorvick.LOG"));
    EXPECT_EQ(dir.Read("Quorvick.LOG"), "");
    EXPECT_FALSE(dir.Exists("out.txt"));
  }
}

// The whole record of an empty run, as the log and the console show it.
TEST(EmptyRun, ConsoleAndRunLogByteForByte) {
  ScratchDir dir;
  dir.Write("list.lst", "");
  // An earlier record must survive, since the program appends to the log instead of replacing it.
  dir.Write("Quorvick.LOG", "earlier record\n");
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Stdout, Banner +
                                "Size of input file with files for Quorvicking: 0\n"
                                "Allocated memory in MB: 364\n"
                                "Flushing unsorted words ...\n"
                                "Time for making unsorted wordlist: 1 second(s)\n"
                                "Deallocated memory in MB: 364\n" +
                                e2e::PhaseTwoConsole(0, 0));
  EXPECT_EQ(dir.Read("out.txt"), "");
  std::string record =
      "earlier record\n"
      "Bytes per second performance: 0B/s\n"
      "Words per second performance: 0W/s\n"
      "Input File with a list of TEXTual Files: list.lst\n"
      "Size of all TEXTual Files: 0\n"
      "Word count: 0 of them 0 distinct\n"
      "Number Of Files: 0\n"
      "Number Of Lines: 0\n"
      "Allocated memory in MB: 364\n";
  // One line for each word length from 1 to 31, the longest run of letters that counts as a word.
  for (int n = 1; n <= 31; ++n) {
    // Whole KB plus one, so a portion that is an exact multiple of 1024 also gains a KB.
    const unsigned given = oracle::PortionSize(1023, n) / 1024 + 1;
    const unsigned percent = oracle::EmptyPortionUse * 100 / oracle::PortionSize(1023, n);
    char line[128];
    // The comma separates thousands, it is not a decimal point: a given of 12345 prints as
    // 12,345KB and 34 as 0,034KB.
    std::snprintf(line, sizeof line, "Words with length %02d occupy 0,033KB of %u,%03uKB given i.e. %02u%% utilization\n", n,
                  given / 1000, given % 1000, percent);
    record += line;
  }
  record +=
      "Total pseudo(including hash table) memory utilization: 07%\n"
      "Total real(wordlist's words VS allocated block) memory utilization: 0/1000\n"
      "Used value for third parameter in KB: 1023\n"
      "Use next time as third parameter: 511-\n"
      "Time for making unsorted wordlist: 1 second(s)\n"
      "Time for sorting unsorted wordlist: 1 second(s)\n\n";
  EXPECT_EQ(dir.Read("Quorvick.LOG"), record);
}

// Small texts and the words they give; the word list is sorted, each word once.
TEST(Words, SmallTextsGiveTheirWordLists) {
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<std::string> Words;  // sorted
    unsigned long WordCount;
    unsigned long Lines;
  };
  const std::string w31(31, 'q');
  const std::string w32(32, 'r');
  // One byte of each separator range around the letters: 0x00, tab, '@', '[', '`', '{', 0x7f, 0x80, 0xff.
  static constexpr char SeparatedBytes[] = "a\0b\tc@d[e`f{g\x7fh\x80i\xffj";
  // The length is passed explicitly because the text holds a zero byte at index 1; built from the
  // pointer alone, the string would end after "a". The - 1 leaves out the literal's terminating
  // zero.
  const std::string Separated(SeparatedBytes, sizeof SeparatedBytes - 1);
  // WordCount counts repeats, while the distinct count is taken from the size of Words. Lines
  // counts line feeds only, so a last line without one adds nothing. In "don't e-mail R2D2" the
  // apostrophe, hyphen and digits split the text into don, t, e, mail, r and d, six words.
  const Case cases[] = {
      {"case folding", "Word WORD wOrD word\n", {"word"}, 4, 1},
      {"apostrophe, hyphen, digits", "don't e-mail R2D2\n", {"d", "don", "e", "mail", "r", "t"}, 6, 1},
      {"high bytes split words", "caf\xe9 na\xc3\xafve\n", {"caf", "na", "ve"}, 3, 1},
      {"31 letters is a word, 32 is none", w31 + " " + w32 + " x\n", {w31, "x"}, 2, 1},
      {"a word at the very end of the file", "alpha beta", {"alpha", "beta"}, 2, 0},
      {"the same with a line feed", "alpha beta\n", {"alpha", "beta"}, 2, 1},
      {"CR-only line ends count no lines", "one\rtwo\rthree\r", {"one", "three", "two"}, 3, 0},
      {"every separator class", Separated, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, 10, 0},
      {"no letters", "123 456\n\n", {}, 0, 2},
      {"empty file", "", {}, 0, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("text.txt", c.Text);
    dir.Write("list.lst", "text.txt\n");
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
    EXPECT_EQ(outcome.Status, 0) << c.Name;
    EXPECT_EQ(dir.Read("out.txt"), e2e::WordLines(c.Words)) << c.Name;
    const std::string log = dir.Read("Quorvick.LOG");
    EXPECT_NE(log.find("Word count: " + std::to_string(c.WordCount) + " of them " + std::to_string(c.Words.size()) + " distinct\n"),
              std::string::npos)
        << c.Name;
    EXPECT_NE(log.find("Number Of Lines: " + std::to_string(c.Lines) + "\n"), std::string::npos) << c.Name;
    EXPECT_NE(log.find("Size of all TEXTual Files: " + std::to_string(c.Text.size()) + "\n"), std::string::npos) << c.Name;
  }
}

TEST(Words, UnsortedListKeepsLetterLengthAndFirstSight) {
  ScratchDir dir;
  dir.Write("text.txt", "b ab a ba tin ten tan Tin\n");
  dir.Write("list.lst", "text.txt\n");
  // A method letter that matches none leaves the list as phase one wrote it.
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt", "1023", "x"});
  EXPECT_EQ(outcome.Status, 0);
  // Words are grouped by first letter, then by length, then kept in the order first seen: "ab"
  // precedes "b" although read after it, and tin, ten, tan stay as read. "Tin" folds into "tin"
  // and adds no entry.
  EXPECT_EQ(dir.Read("out.txt"), e2e::WordLines({"a", "ab", "b", "ba", "tin", "ten", "tan"}));
  EXPECT_NE(outcome.Stdout.find("Allocated memory for pointers-to-words in MB: 1\n\nFlushing sorted words ...\n"), std::string::npos);
  EXPECT_EQ(outcome.Stdout.find("Sort pass"), std::string::npos);
}

TEST(Words, ProgressLineEveryMebiWord) {
  ScratchDir dir;
  std::string text;
  // Two words more than 2^20, so the final count differs from the one in the progress line. At two
  // bytes a word this makes 2,097,156 bytes, and the 2^20th word ends just short of the end, hence
  // 63/64 there.
  for (int i = 0; i < (1 << 20) + 2; ++i) text += "a ";
  dir.Write("text.txt", text);
  dir.Write("list.lst", "text.txt\n");
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Stdout, Banner +
                                "Size of input file with files for Quorvicking: 9\n"
                                "Allocated memory in MB: 364\n"
                                "Size of Input TEXTual file: 2,097,156\n"
                                "/; Word count: 1,048,576 of them 1 distinct; Done: 63/64\r"
                                "-; Word count: 1,048,578 of them 1 distinct; Done: 64/64\n"
                                "Flushing unsorted words ...\n"
                                "Time for making unsorted wordlist: 1 second(s)\n"
                                "Deallocated memory in MB: 364\n" +
                                e2e::PhaseTwoConsole(3, 1));
  EXPECT_EQ(dir.Read("out.txt"), "a\r\n");
}

TEST(ListFile, LineRules) {
  ScratchDir dir;
  // A path longer than 255 bytes is used like any other.
  std::string deep = "d";
  while (deep.size() < 300) deep += "/directory_with_a_long_name";
  // The path grows by 27 bytes a step to 325, built from short names because common Linux file
  // systems limit a single name to 255 bytes.
  std::filesystem::create_directories(dir / deep);
  dir.Write(deep + "/long.txt", "longpath\n");
  dir.Write("one.txt", "first\n");
  dir.Write("two.txt", "second\n");
  dir.Write("last.txt", "final\n");
  // CR anywhere is dropped, empty and CR-only lines are skipped, a last line without LF counts.
  dir.Write("list.lst", "one\r.txt\r\n\r\n\n\r\r\ntwo.txt\n" + deep + "/long.txt\nlast.txt");
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
  EXPECT_EQ(outcome.Status, 0) << outcome.Stdout;
  EXPECT_EQ(dir.Read("out.txt"), e2e::WordLines({"final", "first", "longpath", "second"}));
  // The three empty or CR-only lines between one.txt and two.txt are not counted as files.
  EXPECT_NE(dir.Read("Quorvick.LOG").find("Number Of Files: 4\n"), std::string::npos);
}

TEST(ListFile, UnopenableListedFileStopsTheRunAndKeepsOutFile) {
  // A directory needs its own case: on Linux, opening one for reading can succeed, so it is not
  // caught the way a missing name is.
  for (const std::string bad : {"missing.txt", "adir"}) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "adir");
    dir.Write("good.txt", "good words\n");
    dir.Write("list.lst", "good.txt\n" + bad + "\ngood.txt\n");
    dir.Write("out.txt", "previous list\r\n");
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
    EXPECT_EQ(outcome.Status, 1);
    // The fixed 19 bytes are two "good.txt" lines of 9 and the line feed after the bad name. Only
    // one text size is printed, as the run stops before the second good.txt.
    EXPECT_EQ(outcome.Stdout, Banner +
                                  "Size of input file with files for Quorvicking: " + std::to_string(19 + bad.size()) + "\n"
                                  "Allocated memory in MB: 364\n"
                                  "Size of Input TEXTual file: 11\n"
                                  "/; Word count: 2 of them 2 distinct; Done: 64/64\n"
                                  "Quorvick: Can't open file " + bad + " \n");
    EXPECT_EQ(dir.Read("out.txt"), "previous list\r\n");
    EXPECT_EQ(dir.Read("Quorvick.LOG"), "");
  }
}

TEST(OutFile, WriteErrorOfTheUnsortedListIsAFailure) {
  ScratchDir dir;
  dir.Write("text.txt", "some words here\n");
  dir.Write("list.lst", "text.txt\n");
  // On Linux /dev/full opens normally and fails writes with "no space left", so the error comes
  // from writing and not from opening.
  const e2e::Outcome outcome = dir.Run({"list.lst", "/dev/full"});
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_NE(outcome.Stdout.find("Flushing unsorted words ...\nQuorvick: Can't write file /dev/full \n"), std::string::npos);
  EXPECT_EQ(outcome.Stdout.find("Done."), std::string::npos);
  EXPECT_EQ(dir.Read("Quorvick.LOG"), "");
}

TEST(OutFile, SortedListGoesThroughALinkToItsTarget) {
  ScratchDir dir;
  dir.Write("text.txt", "beta alpha\n");
  dir.Write("list.lst", "text.txt\n");
  std::filesystem::create_directory(dir / "real");
  // The target is relative to the link's own directory and does not exist yet, so the run has to
  // create it through the link.
  std::filesystem::create_symlink("real/words.txt", dir / "out.txt");
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
  EXPECT_EQ(outcome.Status, 0);
  // Renaming a finished file over out.txt itself would replace the link with a regular file and
  // leave real/words.txt missing.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.txt"));
  EXPECT_EQ(dir.Read("real/words.txt"), e2e::WordLines({"alpha", "beta"}));
}

TEST(SortMethods, AllMethodsWriteTheSameSortedList) {
  std::string text;
  const char* words[] = {"pear", "apple", "Peach", "apricot", "plum", "banana", "blueberry", "ap", "b", "zucchini", "za"};
  // Three rounds give every word duplicates, and the middle one separates them with CR LF instead
  // of blanks.
  for (int round = 0; round < 3; ++round) {
    for (const char* word : words) text += std::string(word) + (round == 1 ? "\r\n" : " ");
  }
  struct Case {
    std::string Argument;
    std::string Message;
    bool Passes;
  };
  // The method is chosen by the first letter in either case, as "Bee" and "D" show. Only the two
  // X26 methods report passes.
  const Case cases[] = {
      {"a", "Sorting(with 'InsertionSort') ...", false},
      {"Bee", "Sorting(with 'InsertionX26Sort') ...\n", true},
      {"c", "Sorting(with 'MultiKeyQuickSortSort' by J. Bentley and R. Sedgewick) ...", false},
      {"D", "Sorting(with 'MultiKeyQuickSortX26Sort' by J. Bentley and R. Sedgewick) ...\n", true},
  };
  // Only the p words depend on the sort: phase one leaves pear, plum, peach, shorter words first,
  // and sorting moves peach to the front.
  const std::string expected =
      e2e::WordLines({"ap", "apple", "apricot", "b", "banana", "blueberry", "peach", "pear", "plum", "za", "zucchini"});
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("text.txt", text);
    dir.Write("list.lst", "text.txt\n");
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt", "1023", c.Argument});
    EXPECT_EQ(outcome.Status, 0) << c.Argument;
    EXPECT_EQ(dir.Read("out.txt"), expected) << c.Argument;
    // Messages of methods with passes carry their own line feed before the pass lines; for the
    // others, the line feed ahead of "Flushing" ends the message.
    const std::string afterIndex = "Allocated memory for pointers-to-words in MB: 1\n" + c.Message +
                                   (c.Passes ? e2e::PassLines() : "") + "\nFlushing sorted words ...\n";
    EXPECT_NE(outcome.Stdout.find(afterIndex), std::string::npos) << c.Argument;
    const std::string log = dir.Read("Quorvick.LOG");
    // The expected ending is exactly 50 characters long, so a change to its text must change this
    // number too.
    EXPECT_EQ(log.substr(log.size() - 50), "\nTime for sorting unsorted wordlist: 1 second(s)\n\n");
  }
}

}  // namespace
