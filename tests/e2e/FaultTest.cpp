// The built program under faults: files that cannot be written, created, opened or read,
// odd list files, a full portion, a refused budget, calls of the file layer made to fail,
// limits of file size and address space (kills are in slow/FaultKillTest.cpp).
// Each test checks the console, the exit status, OutFile and the run log.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SanitizerBuild.h"
#include "e2e/Harness.h"

namespace {

using e2e::Banner;
using e2e::Grouped;
using e2e::LineCount;
using e2e::MaskSeconds;
using e2e::Finish;
using e2e::Reaper;
using e2e::RunOptions;
using e2e::ScratchDir;
using e2e::Start;
using e2e::TemporaryFiles;

// Console lines of phase one, built up as the run goes.
struct PhaseOneConsole {
  std::string Text;
  unsigned Files = 0;
  std::uint64_t Words = 0;
  std::uint64_t Distinct = 0;

  explicit PhaseOneConsole(std::size_t listSize) {
    Text = Banner + "Size of input file with files for Quorvicking: " + std::to_string(listSize) + "\nAllocated memory in MB: 364\n";
  }
  void File(std::uint64_t size, std::uint64_t words, std::uint64_t distinct) {
    static constexpr char Wheel[] = "|/-\\";
    Words += words;
    Distinct += distinct;
    ++Files;
    Text += "Size of Input TEXTual file: " + Grouped(size) + "\n" + Wheel[Files % 4] + "; Word count: " + Grouped(Words) +
            " of them " + Grouped(Distinct) + " distinct; Done: 64/64\n";
  }
  std::string Completed(std::uint64_t listBytes, std::uint64_t count) const {
    return Text + "Flushing unsorted words ...\nTime for making unsorted wordlist: 1 second(s)\nDeallocated memory in MB: 364\n" +
           e2e::PhaseTwoConsole(listBytes, count);
  }
};

// Distinct lower-case words: the index in base 26, first letter first, padded to length.
std::string Word(std::uint64_t index, std::size_t length) {
  std::string word(length, 'a');
  for (std::size_t i = 0; i < length && index > 0; ++i, index /= 26) word[i] = static_cast<char>('a' + index % 26);
  return word;
}

// ---------------------------------------------------------------------------------------
// OutFile that cannot be written: the run fails after phase one's scan, with no
// completion record and no phase two. One that can never be created (its directory
// missing) is refused before the scan, and no run log is made for it.

TEST(FaultOutFile, WriteOrCreateFailureIsNeverReportedAsSuccess) {
  struct Case {
    const char* Name;
    std::string OutFile;
    std::size_t Words;  // distinct words of the text
    std::string Message;
    bool BeforeTheScan = false;
  };
  const Case cases[] = {
      {"full device, a short list", "/dev/full", 2, "Quorvick: Can't write file /dev/full \n"},
      // More than the flush hands over in one write.
      {"full device, a list of 1.6 MB", "/dev/full", 200000, "Quorvick: Can't write file /dev/full \n"},
      {"directory that does not exist", "no-such-dir/out.txt", 2, "Quorvick: Can't create file no-such-dir/out.txt \n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    std::string text;
    for (std::size_t i = 0; i < c.Words; ++i) text += Word(i, 6) + (i % 10 == 9 ? "\n" : " ");
    dir.Write("text.txt", text);
    dir.Write("list.lst", "text.txt\n");
    const e2e::Outcome outcome = dir.Run({"list.lst", c.OutFile});
    PhaseOneConsole console(9);
    console.File(text.size(), c.Words, c.Words);
    EXPECT_EQ(outcome.Status, 1);
    if (c.BeforeTheScan) {
      EXPECT_EQ(outcome.Stdout, e2e::Banner + "Size of input file with files for Quorvicking: 9\n" + c.Message);
      EXPECT_FALSE(dir.Exists("Quorvick.LOG"));
    } else {
      EXPECT_EQ(outcome.Stdout, console.Text + "Flushing unsorted words ...\n" + c.Message);
      EXPECT_EQ(dir.Read("Quorvick.LOG"), "");  // no completion record
    }
    EXPECT_FALSE(dir.Exists("no-such-dir"));
  }
}

// ---------------------------------------------------------------------------------------
// A listed path that cannot be scanned stops the run where it stands in the list.

TEST(FaultListedFile, PathThatCannotBeScannedStopsTheRun) {
  struct Case {
    const char* Name;
    std::size_t GoodFiles;  // scanned before the bad entry
    std::string Entry;
  };
  const Case cases[] = {
      {"a directory", 1, "folder"},
      {"a missing file after 1,000 good ones", 1000, "missing.txt"},
      {"a missing first file", 0, "missing.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder");
    std::string list;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < c.GoodFiles; ++i) {
      const std::string name = std::to_string(i) + ".txt";
      texts.push_back(Word(i, 4) + "\n");
      dir.Write(name, texts.back());
      list += name + "\n";
    }
    dir.Write("after.txt", "after\n");
    list += c.Entry + "\nafter.txt\n";
    dir.Write("list.lst", list);

    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
    PhaseOneConsole console(list.size());
    for (const std::string& text : texts) console.File(text.size(), 1, 1);
    EXPECT_EQ(outcome.Stdout, console.Text + "Quorvick: Can't open file " + c.Entry + " \n");
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_FALSE(dir.Exists("out.txt"));
    EXPECT_EQ(dir.Read("Quorvick.LOG"), "");
  }
}

// A file that delivers fewer bytes than its measured size: a sysfs attribute measures
// 4,096 bytes and holds a few. Its stale buffer bytes are never taken for text; the run
// stops with the file's name, as a listed file or as the list itself.
TEST(FaultListedFile, FileShorterThanItsSizeStopsTheRun) {
  const std::string shortFile = "/sys/devices/system/cpu/online";
  struct stat info {};
  if (stat(shortFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || e2e::ReadFile(shortFile).size() >= 4096) {
    GTEST_SKIP() << shortFile << " is not a file that holds less than its size here";
  }
  struct Case {
    const char* Name;
    bool AsList;
  };
  for (const Case& c : {Case{"a listed file", false}, Case{"the list file", true}}) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    dir.Write("text.txt", "alpha beta\n");
    const std::string list = "text.txt\n" + shortFile + "\ntext.txt\n";
    dir.Write("list.lst", list);
    const e2e::Outcome outcome = dir.Run({c.AsList ? shortFile : "list.lst", "out.txt"});
    PhaseOneConsole console(c.AsList ? 4096 : list.size());
    if (!c.AsList) {
      console.File(11, 2, 2);
      console.Text += "Size of Input TEXTual file: 4,096\n";
    }
    EXPECT_EQ(outcome.Stdout, console.Text + "Quorvick: Can't read file " + shortFile + " \n");
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_FALSE(dir.Exists("out.txt"));
    EXPECT_EQ(dir.Read("Quorvick.LOG"), "");
  }
}

// ---------------------------------------------------------------------------------------
// The forms a list file may take: nothing in it, only empty lines, CR LF ends, a CR in a
// path, a last line without LF. Every named file is scanned and the run completes.

TEST(FaultListFile, EveryFormOfTheListNamesItsFiles) {
  struct Case {
    const char* Name;
    std::string List;
    std::vector<std::string> Files;  // scanned, in order
  };
  const Case cases[] = {
      {"empty InFile", "", {}},
      {"only empty lines", "\n\r\n\n\r\r\n", {}},
      {"CR LF ends, last line without LF", "one.txt\r\ntwo.txt\r\nthree.txt", {"one.txt", "two.txt", "three.txt"}},
      {"CR inside a path, empty lines between", "\r\no\rne.txt\n\n\r\nthree.txt\r", {"one.txt", "three.txt"}},
  };
  struct Text {
    std::string Bytes;
    std::vector<std::string> Words;  // in order, repeats included
    unsigned Lines;
  };
  const std::map<std::string, Text> texts = {
      {"one.txt", {"alpha beta\n", {"alpha", "beta"}, 1}},
      {"two.txt", {"Gamma ALPHA\r\n", {"gamma", "alpha"}, 1}},
      {"three.txt", {"delta", {"delta"}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    for (const auto& [name, text] : texts) dir.Write(name, text.Bytes);
    dir.Write("list.lst", c.List);
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});

    std::vector<std::string> words;
    std::uint64_t textBytes = 0;
    std::uint64_t wordCount = 0;
    std::uint64_t lines = 0;
    PhaseOneConsole console(c.List.size());
    for (const std::string& file : c.Files) {
      const Text& text = texts.at(file);
      const std::size_t distinctBefore = words.size();
      for (const std::string& word : text.Words) {
        if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
      }
      textBytes += text.Bytes.size();
      wordCount += text.Words.size();
      lines += text.Lines;
      console.File(text.Bytes.size(), text.Words.size(), words.size() - distinctBefore);
    }
    std::sort(words.begin(), words.end());
    const std::string list = e2e::WordLines(words);
    EXPECT_EQ(MaskSeconds(outcome.Stdout), MaskSeconds(console.Completed(list.size(), words.size())));
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(dir.Read("out.txt"), list);
    const std::string log = dir.Read("Quorvick.LOG");
    EXPECT_EQ(LineCount(log), 44u + 2u);  // the record, its sort time line and the empty line
    for (const std::string& line :
         {"Size of all TEXTual Files: " + Grouped(textBytes), "Word count: " + Grouped(wordCount) + " of them " + Grouped(words.size()) + " distinct",
          "Number Of Files: " + std::to_string(c.Files.size()), "Number Of Lines: " + std::to_string(lines)}) {
      EXPECT_NE(log.find("\n" + line + "\n"), std::string::npos) << line;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Writes that fail on a regular file under a file-size limit, at each of the run's three
// writes: the unsorted list, the completion record, the sort time line. The limit's signal
// keeps its default action (which would kill the program): each failure is reported,
// status 1; OutFile is the previous list or a complete new one, and no temporary file stays.

TEST(FaultFileSizeLimit, EveryFailedWriteIsReported) {
  std::vector<std::string> words;
  std::string text;
  for (std::uint64_t i = 0; i < 10000; ++i) {
    words.push_back(Word(i * 7, 6));
    text += words.back() + (i % 12 == 11 ? "\n" : " ");
  }
  std::vector<std::string> groups[26];
  for (const std::string& word : words) groups[word[0] - 'a'].push_back(word);
  std::string unsorted;
  for (const auto& group : groups) unsorted += e2e::WordLines(group);
  std::sort(words.begin(), words.end());
  const std::string sorted = e2e::WordLines(words);
  const std::string earlier(100000, '#');  // records of earlier runs

  PhaseOneConsole phaseOne(9);
  phaseOne.File(text.size(), words.size(), words.size());
  const std::string flushed = phaseOne.Text + "Flushing unsorted words ...\n";
  const std::string complete = phaseOne.Completed(sorted.size(), words.size());
  const std::string logFailure = "Quorvick: Can't write file Quorvick.LOG \n";

  // The completion record of this corpus, from a run without a limit.
  std::size_t recordSize = 0;
  {
    ScratchDir dir;
    dir.Write("text.txt", text);
    dir.Write("list.lst", "text.txt\n");
    ASSERT_EQ(dir.Run({"list.lst", "out.txt"}).Status, 0);
    const std::string log = dir.Read("Quorvick.LOG");
    recordSize = log.find("Time for sorting unsorted wordlist:");
    ASSERT_NE(recordSize, std::string::npos);
  }

  struct Case {
    const char* Name;
    std::string Log;      // before the run
    rlim_t Limit;
    std::string Console;  // up to the failure, seconds masked
    const std::string* List;  // OutFile afterwards
  };
  const std::string previous = "previous\r\nlist\r\n";
  const Case cases[] = {
      {"the unsorted list", "", 50000, flushed + "Quorvick: Can't write file out.txt \n", &previous},
      {"the completion record", earlier, earlier.size() + 100,
       flushed + "Time for making unsorted wordlist: 1 second(s)\n" + logFailure, &unsorted},
      // Room for the record, whatever digits its figures take, and not for the sort time line.
      {"the sort time line", earlier, earlier.size() + recordSize + 20,
       complete.substr(0, complete.find("Quorvick: Done.")) + logFailure, &sorted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    dir.Write("text.txt", text);
    dir.Write("list.lst", "text.txt\n");
    dir.Write("Quorvick.LOG", c.Log);
    dir.Write("out.txt", previous);
    RunOptions options;
    options.FileSizeLimit = c.Limit;
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
    EXPECT_EQ(MaskSeconds(outcome.Stdout), MaskSeconds(c.Console));
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_TRUE(dir.Read("out.txt") == *c.List) << "OutFile is not the complete list";
    EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
    const std::string log = dir.Read("Quorvick.LOG");
    EXPECT_EQ(log.substr(0, c.Log.size()), c.Log);
    EXPECT_LE(log.size(), c.Limit);
    EXPECT_EQ(log.find("second(s)\n\n"), std::string::npos) << "the log holds a complete sort time line";
  }
}

// ---------------------------------------------------------------------------------------
// The run log cannot be opened at the start: nothing is scanned.

TEST(FaultRunLog, DirectoryInThePlaceOfTheRunLogStopsTheRun) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "Quorvick.LOG");
  dir.Write("text.txt", "alpha beta\n");
  dir.Write("list.lst", "text.txt\n");
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
  EXPECT_EQ(outcome.Stdout, Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Can't open file Quorvick.LOG.\n");
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_FALSE(dir.Exists("out.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Quorvick.LOG"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Quorvick.LOG"));
}

// ---------------------------------------------------------------------------------------
// BufferSize beyond the largest budget: refused before any file is scanned.

TEST(FaultBudget, BudgetBeyondTheLargestIsRefused) {
  for (const std::string argument : {"11523", "-2147483649", "-21474836480", "-2147483648000"}) {
    SCOPED_TRACE(argument);
    ScratchDir dir;
    dir.Write("text.txt", "alpha beta\n");
    dir.Write("list.lst", "text.txt\n");
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt", argument});
    EXPECT_EQ(outcome.Stdout, Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Needed memory allocation denied!\n\n");
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_TRUE(dir.Exists("Quorvick.LOG"));
    EXPECT_EQ(dir.Read("Quorvick.LOG"), "");
    EXPECT_FALSE(dir.Exists("out.txt"));
  }
}

// ---------------------------------------------------------------------------------------
// A full portion: the failure line, the 39-line failure record with the figures up to the
// failing word, status 1 and no OutFile. The portion of 31-letter words starting with 'a'
// holds 1,960 entries at BufferSize 1023; the 1,961st word of it fails, even a repeat.

TEST(FaultCapacity, FullPortionEndsTheRunWithTheFailureRecord) {
  std::uint32_t portions[32] = {};
  for (std::size_t n = 1; n <= 31; ++n) portions[n] = oracle::PortionSize(1023, n);
  const std::uint32_t Fitting = oracle::EntriesThatFit(portions[31], 31);  // 1,960
  struct Case {
    const char* Name;
    std::string FailingWord;
    std::string Faults;  // for the test build: the record's append fails as on a full disk
  };
  const auto aWord = [](std::uint32_t index) { return Word(index * 26, 31); };  // 31 letters, the first an 'a'
  const Case cases[] = {
      {"a new word", aWord(Fitting), ""},
      {"a word already stored", aWord(7), ""},
      {"a new word, and the record cannot be appended", aWord(Fitting), "write:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    const std::string first = "Hello world, a quick test\n";
    std::string full;
    for (std::uint32_t i = 0; i < Fitting; ++i) full += aWord(i) + "\n";
    full += c.FailingWord + "\n";
    for (std::uint32_t i = 0; i < 10; ++i) full += aWord(Fitting + 100 + i) + " short words\n";  // never reached
    dir.Write("first.txt", first);
    dir.Write("full.txt", full);
    dir.Write("after.txt", "after\n");
    const std::string list = "first.txt\nfull.txt\nafter.txt\n";
    dir.Write("list.lst", list);
    dir.Write("Quorvick.LOG", "earlier record\n");

    RunOptions options;
    options.Faults = c.Faults;
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
    PhaseOneConsole console(list.size());
    console.File(first.size(), 5, 5);
    EXPECT_EQ(outcome.Stdout, console.Text + "Size of Input TEXTual file: " + Grouped(full.size()) +
                                  "\n\nQuorvick: Failure! Increment 'Memory for each Letter' parameter(third one)!\n" +
                                  (c.Faults.empty() ? "" : "Quorvick: Can't write file Quorvick.LOG \n"));
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_FALSE(dir.Exists("out.txt"));
    if (!c.Faults.empty()) {
      EXPECT_EQ(dir.Read("Quorvick.LOG"), "earlier record\n");
      continue;
    }

    // Use of each portion: one pass over the two files, up to the failing word.
    oracle::OnePass pass(portions);
    EXPECT_TRUE(pass.File(first, "", first.size()));
    EXPECT_FALSE(pass.File(full, "", full.size()));
    const std::vector<std::uint32_t> highWater = pass.HighWater();
    std::string record = "earlier record\n"
                         "Input File with a list of TEXTual Files: list.lst\n"
                         "Size of all TEXTual Files: " + Grouped(first.size() + full.size()) + "\n"
                         "Word count: 1,966 of them 1,965 distinct\n"
                         "Number Of Files: 2\n"
                         "Number Of Lines: 1962\n"
                         "Allocated memory in MB: 364\n";
    for (std::size_t n = 1; n <= 31; ++n) {
      const std::uint32_t portion = portions[n];
      const std::uint32_t occupied = highWater[n - 1] / 1024 + 1;
      const std::uint32_t given = portion / 1024 + 1;
      char line[128];
      std::snprintf(line, sizeof line, "Words with length %02zu occupy %u,%03uKB of %u,%03uKB given i.e. %02u%% utilization\n", n,
                    occupied / 1000, occupied % 1000, given / 1000, given % 1000, highWater[n - 1] * 100 / portion);
      record += line;
    }
    record +=
        "Used value for third parameter in KB: 1023\n"
        "Quorvick: Failure! Increment 'Memory for each Letter' parameter(third one)!\n\n";
    const std::string log = dir.Read("Quorvick.LOG");
    EXPECT_EQ(log, record);
    EXPECT_EQ(LineCount(log), 1u + 39u + 1u);
    EXPECT_NE(log.find("Words with length 31 occupy 0,099KB of 0,100KB given i.e. 99% utilization\n"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------------------
// Failures that no real file produces on demand, made by the test build's fault plan: each
// open, read, write, flush, close and rename of a run on a small corpus, and a read in the
// middle of a large file. Every one is reported with its file and status; OutFile is the
// previous list, the complete unsorted or the complete sorted list; no temporary file
// stays. The calls of such a run, in order: open 1 the list, 2 the log, 3 the text, 4 the
// unsorted list's file, 5 the reload, 6 the sorted list's file, 7 the log again; read 1
// the list, 2 the text, 3 the reload; write 1 the unsorted list, 2 the record, 3 the sorted
// list, 4 the sort time line; close 1 the unsorted list, 2 the log, 3 the sorted list,
// 4 the log; rename 1 the unsorted list, 2 the sorted one. A list written in place takes
// one more open, right after the one that failed.

// The text of a complete run's console up to and including a line of it.
std::string Through(const std::string& console, const std::string& line) {
  const std::size_t at = console.find(line);
  return at == std::string::npos ? "no such line: " + line : console.substr(0, at + line.size());
}

TEST(FaultSeam, EveryFailingCallIsReported) {
  const std::string text = "zeta Tin ten tan alpha\n";
  const std::string unsorted = e2e::WordLines({"alpha", "tin", "ten", "tan", "zeta"});
  const std::string sorted = e2e::WordLines({"alpha", "tan", "ten", "tin", "zeta"});
  const std::string previous = "previous\r\nlist\r\n";
  const std::string earlier = "records of earlier runs\n";
  const std::string complete = e2e::Golden("complete-run.console");
  const std::string record = e2e::Golden("complete-run.log");
  const std::string flushing = Through(complete, "Flushing unsorted words ...\n");
  const std::string phaseOne = Through(complete, "Deallocated memory in MB: 364\n");
  const std::string sorting = Through(complete, "\nFlushing sorted words ...\n");
  const std::string withoutSortTime = record.substr(0, record.find("Time for sorting"));
  const std::string cannotWrite = "Quorvick: Can't write file out.txt \n";
  struct Case {
    const char* Name;
    std::string Faults;
    bool HadPrevious;      // OutFile holds a list before the run
    std::string Console;   // seconds masked
    int Status;
    const std::string* List;  // OutFile afterwards; nullptr: no OutFile
    std::string Log;       // after the earlier records, seconds masked
  };
  const Case cases[] = {
      {"the unsorted list's write", "write:1", true, flushing + cannotWrite, 1, &previous, ""},
      {"the unsorted list's flush", "flush:1", true, flushing + cannotWrite, 1, &previous, ""},
      {"the unsorted list's close", "close:1", true, flushing + cannotWrite, 1, &previous, ""},
      {"the unsorted list's rename", "rename:1", true, flushing + cannotWrite, 1, &previous, ""},
      {"the unsorted list's rename, no previous list", "rename:1", false, flushing + cannotWrite, 1, nullptr, ""},
      {"the unsorted list's file, no previous list", "open:4", false, flushing + "Quorvick: Can't create file out.txt \n", 1, nullptr, ""},
      {"the record's write", "write:2", true, Through(complete, "Time for making unsorted wordlist: N second(s)\n") +
                                               "Quorvick: Can't write file Quorvick.LOG \n", 1, &unsorted, ""},
      {"the log's close after the record", "close:2", true, Through(complete, "Time for making unsorted wordlist: N second(s)\n") +
                                                          "Quorvick: Can't write file Quorvick.LOG \n", 1, &unsorted, withoutSortTime},
      {"the reload's open", "open:5", true, phaseOne + "Quorvick: Can't open file out.txt \n", 255, &unsorted, withoutSortTime},
      {"the reload's read", "read:3", true, phaseOne + "Allocated memory for words in MB: 1\nQuorvick: Can't read file out.txt \n", 255,
       &unsorted, withoutSortTime},
      {"no file for the sorted list, not even in place", "open:6,open:7", false, sorting + "Quorvick: Can't create file out.txt \n", 1, &unsorted, withoutSortTime},
      {"the sorted list's write", "write:3", true, sorting + cannotWrite, 1, &unsorted, withoutSortTime},
      {"the sorted list's close", "close:3", true, sorting + cannotWrite, 1, &unsorted, withoutSortTime},
      {"the sorted list's rename", "rename:2", true, sorting + cannotWrite, 1, &unsorted, withoutSortTime},
      {"the log's reopening", "open:7", true, Through(complete, "Time for sorting unsorted wordlist: N second(s)\n") +
                                               "Quorvick: Can't open file Quorvick.LOG.\n", 1, &sorted, withoutSortTime},
      {"the sort time line's write", "write:4", true, Through(complete, "Time for sorting unsorted wordlist: N second(s)\n") +
                                                      "Quorvick: Can't write file Quorvick.LOG \n", 1, &sorted, withoutSortTime},
      {"the log's close after the sort time line", "close:4", true, Through(complete, "Time for sorting unsorted wordlist: N second(s)\n") +
                                                                   "Quorvick: Can't write file Quorvick.LOG \n", 1, &sorted, record},
      // Where the directory takes no new file, a writable OutFile is written in place.
      {"no new file beside OutFile: both lists in place", "open:4,open:7", true, complete, 0, &sorted, record},
      {"no helper thread for the sort", "thread:1-", true, complete, 0, &sorted, record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    dir.Write("text.txt", text);
    dir.Write("list.lst", "text.txt\n");
    dir.Write("Quorvick.LOG", earlier);
    if (c.HadPrevious) dir.Write("out.txt", previous);
    struct stat before {};
    stat((dir / "out.txt").c_str(), &before);
    // Held open, the original file keeps its inode number from being given to another.
    const int original = open((dir / "out.txt").c_str(), O_RDONLY);
    RunOptions options;
    options.Faults = c.Faults;
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
    EXPECT_EQ(MaskSeconds(outcome.Stdout), c.Console);
    EXPECT_EQ(outcome.Status, c.Status);
    if (c.List == nullptr) {
      EXPECT_FALSE(dir.Exists("out.txt"));
    } else {
      EXPECT_EQ(dir.Read("out.txt"), *c.List);
    }
    EXPECT_EQ(e2e::MaskLog(dir.Read("Quorvick.LOG")), earlier + c.Log);
    EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
    if (c.Faults == "open:4,open:7") {
      struct stat after {};
      stat((dir / "out.txt").c_str(), &after);
      EXPECT_EQ(after.st_ino, before.st_ino) << "OutFile was replaced, not written in place";
    }
    if (original >= 0) close(original);
  }
}

// A written list whose close fails after every write succeeded, as a network file system
// reports a deferred write error at the close: the list is not taken for written, whether
// it went to a new file (named here by the test build's known names) or into OutFile
// itself (a hard-linked OutFile, named by its path).
TEST(FaultSeam, CloseFailingAfterEveryWriteIsAFailedWrite) {
  const std::string complete = e2e::Golden("complete-run.console");
  const std::string record = e2e::Golden("complete-run.log");
  const std::string flushing = Through(complete, "Flushing unsorted words ...\n");
  const std::string sorting = Through(complete, "\nFlushing sorted words ...\n");
  const std::string withoutSortTime = record.substr(0, record.find("Time for sorting"));
  const std::string cannotWrite = "Quorvick: Can't write file out.txt \n";
  const std::string previous = "previous\r\nlist\r\n";
  const std::string unsorted = e2e::WordLines({"alpha", "tin", "ten", "tan", "zeta"});
  struct Case {
    const char* Name;
    std::string Faults;
    bool HardLinked;
    std::string Console;
    const std::string* List;  // OutFile afterwards; nullptr: not to be checked (written in place)
    std::string Log;
  };
  const Case cases[] = {
      {"the unsorted list's new file", "names:0,close@.quorvick-00000000:1", false, flushing + cannotWrite, &previous, ""},
      {"the sorted list's new file", "names:0,close@.quorvick-00000001:1", false, sorting + cannotWrite, &unsorted, withoutSortTime},
      {"the unsorted list in place", "close@out.txt:1", true, flushing + cannotWrite, nullptr, ""},
      {"the sorted list in place", "close@out.txt:2", true, sorting + cannotWrite, nullptr, withoutSortTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    dir.Write("text.txt", "zeta Tin ten tan alpha\n");
    dir.Write("list.lst", "text.txt\n");
    dir.Write("out.txt", previous);
    if (c.HardLinked) std::filesystem::create_hard_link(dir / "out.txt", dir / "other-name.txt");
    RunOptions options;
    options.Faults = c.Faults;
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
    EXPECT_EQ(MaskSeconds(outcome.Stdout), c.Console);
    EXPECT_EQ(outcome.Status, 1);
    if (c.List != nullptr) {
      EXPECT_EQ(dir.Read("out.txt"), *c.List);
    }
    EXPECT_EQ(e2e::MaskLog(dir.Read("Quorvick.LOG")), c.Log);
    EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
  }
}

// A plan may name the file it fails, whatever the order in which the scan's threads open
// and read the files: the named file's open or read fails, and the run stops with its name.
TEST(FaultSeam, PlanNamesTheFileItFails) {
  struct Case {
    std::string Faults;
    std::string Message;
  };
  const Case cases[] = {
      {"read@file-5.txt:1", "Quorvick: Can't read file file-5.txt \n"},
      {"open@file-3.txt:1", "Quorvick: Can't open file file-3.txt \n"},
      {"read@big.txt:3", "Quorvick: Can't read file big.txt \n"},
  };
  ScratchDir dir;
  std::string list;
  for (int i = 0; i < 8; ++i) {
    dir.Write("file-" + std::to_string(i) + ".txt", Word(static_cast<std::uint64_t>(i), 5) + " common\n");
    list += "file-" + std::to_string(i) + ".txt\n";
  }
  std::string big;
  for (std::uint64_t i = 0; big.size() < (std::uint64_t{8} << 20); ++i) big += Word(i, 7) + (i % 10 == 9 ? "\n" : " ");
  dir.Write("big.txt", big);
  dir.Write("list.lst", list + "big.txt\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Faults);
    RunOptions options;
    options.Faults = c.Faults;
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
    ASSERT_GE(outcome.Stdout.size(), c.Message.size());
    EXPECT_EQ(outcome.Stdout.substr(outcome.Stdout.size() - c.Message.size()), c.Message);
    EXPECT_EQ(outcome.Stdout.find("Flushing"), std::string::npos);
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_FALSE(dir.Exists("out.txt"));
  }
}

// A read that fails in the middle of a large text file stops the run with the file's
// name; the previous list stays.
TEST(FaultSeam, ReadFailingInTheMiddleOfALargeFile) {
  ScratchDir dir;
  std::string text;
  for (std::uint64_t i = 0; text.size() < (std::uint64_t{8} << 20); ++i) text += Word(i, 7) + (i % 10 == 9 ? "\n" : " ");
  dir.Write("big.txt", text);
  dir.Write("list.lst", "big.txt\n");
  dir.Write("out.txt", "previous\r\n");
  RunOptions options;
  options.Faults = "read:4";  // the list, then the file's first pieces
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
  const std::string failure = "Quorvick: Can't read file big.txt \n";
  ASSERT_GE(outcome.Stdout.size(), failure.size());
  EXPECT_EQ(outcome.Stdout.substr(outcome.Stdout.size() - failure.size()), failure);
  EXPECT_NE(outcome.Stdout.find("Size of Input TEXTual file: " + Grouped(text.size()) + "\n"), std::string::npos);
  EXPECT_EQ(outcome.Stdout.find("Flushing"), std::string::npos);
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(dir.Read("out.txt"), "previous\r\n");
  EXPECT_EQ(dir.Read("Quorvick.LOG"), "");
  EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------
// Under a limit of the address space the program reaches its own first lines: a budget
// the limit cannot hold is the allocation refusal, never a crash; a limit that holds the
// store lets a small run complete (helper threads it cannot have, it does without).

constexpr bool AddressSanitizer = sanitizer::Address;

TEST(FaultMemoryLimit, SixtyFourMegabytesPrintTheRefusal) {
  if (AddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
  ScratchDir dir;
  dir.Write("text.txt", "alpha beta\n");
  dir.Write("list.lst", "text.txt\n");
  RunOptions options;
  options.AddressSpaceLimit = rlim_t{64} << 20;
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
  EXPECT_EQ(outcome.Stdout, Banner + "Size of input file with files for Quorvicking: 9\nQuorvick: Needed memory allocation denied!\n\n");
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_FALSE(dir.Exists("out.txt"));
  EXPECT_EQ(dir.Read("Quorvick.LOG"), "");
}

TEST(FaultMemoryLimit, SmallRunUnderAModestLimitCompletes) {
  if (AddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
  ScratchDir dir;
  dir.Write("text.txt", "zeta Tin ten tan alpha\n");
  dir.Write("list.lst", "text.txt\n");
  RunOptions options;
  options.AddressSpaceLimit = rlim_t{768} << 20;  // the store of the default budget takes 364 MB of it
  const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
  EXPECT_EQ(MaskSeconds(outcome.Stdout), e2e::Golden("complete-run.console"));
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(dir.Read("out.txt"), e2e::WordLines({"alpha", "tan", "ten", "tin", "zeta"}));
}

// ---------------------------------------------------------------------------------------
// Under a low limit of open files a tree of small files is read as under none: the files
// opened ahead of the list position leave the descriptors to the files taken in order.
// (It ended with "Can't open file" on a file that opens well, at 200 and below.)

TEST(FaultDescriptorLimit, TreeOfSmallFilesReadsUnderAnyLimit) {
  ScratchDir dir;
  std::string list;
  std::vector<std::string> words;
  for (int i = 0; i < 1500; ++i) {
    const std::string word = Word(static_cast<std::uint64_t>(i), 6);
    dir.Write("f" + std::to_string(i) + ".txt", word + " common\n");
    list += "f" + std::to_string(i) + ".txt\n";
    words.push_back(word);
  }
  words.push_back("common");
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  dir.Write("list.lst", list);
  const e2e::Outcome free = dir.Run({"list.lst", "free.txt"});
  ASSERT_EQ(free.Status, 0) << free.Stdout;
  ASSERT_EQ(dir.Read("free.txt"), e2e::WordLines(words));
  for (const rlim_t limit : {rlim_t{20}, rlim_t{64}, rlim_t{200}}) {
    RunOptions options;
    options.DescriptorLimit = limit;
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"}, options);
    EXPECT_EQ(outcome.Status, 0) << "limit " << limit << "\n" << outcome.Stdout;
    EXPECT_EQ(MaskSeconds(outcome.Stdout), MaskSeconds(free.Stdout)) << "limit " << limit;
    EXPECT_EQ(dir.Read("out.txt"), dir.Read("free.txt")) << "limit " << limit;
  }
}

}  // namespace
