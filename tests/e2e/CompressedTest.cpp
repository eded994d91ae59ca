// Compressed text files through the built program: each form gives exactly the run over
// its decompressed files (words, lists, counts, record figures), only the size lines say
// the form and the size on disk; damaged files end the run as a read failure; a form the
// build lacks is refused by name. Fixtures are made from plain text with the stock
// command-line compressors.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "SampleText.h"
#include "e2e/Harness.h"

namespace {

using e2e::Banner;
using e2e::RunOnCpus;
using e2e::ScratchDir;
using testtext::SampleText;

struct Form {
  const char* Name;      // as the size line and the messages show it
  const char* Compress;  // the stock compressor, writing to standard output
  std::size_t Magic;     // bytes of its magic number, as far as it tells the form
  bool Built;            // whether the program under test has its decoder
  bool Members = true;   // whether a file may hold several members (streams, frames)
};

const Form Forms[] = {
    {"gzip", "gzip -c", 2, QUORVICK_HAVE_GZIP != 0},
    {"zstd", "zstd -q -c", 4, QUORVICK_HAVE_ZSTD != 0},
    {"xz", "xz -c", 6, QUORVICK_HAVE_XZ != 0},
    {"bzip2", "bzip2 -c", 10, QUORVICK_HAVE_BZIP2 != 0},  // the header and the first block's magic
    {"lzip", "lzip -c", 6, QUORVICK_HAVE_LZIP != 0},     // the magic, its version and dictionary
    {"lzma", "xz --format=lzma -c", 13, QUORVICK_HAVE_LZMA != 0, false},  // the whole header
    {"lz4", "lz4 -q -c", 6, QUORVICK_HAVE_LZ4 != 0},     // the magic, its flags and block size
};

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The form's compression of a text.
std::string Compressed(const Form& form, const ScratchDir& dir, const std::string& text) {
  dir.Write(".plain", text);
  const std::string command = std::string(form.Compress) + " < '" + (dir / ".plain") + "' > '" + (dir / ".packed") + "'";
  EXPECT_EQ(Shell(command), 0) << command;
  const std::string packed = dir.Read(".packed");
  std::filesystem::remove(dir / ".plain");
  std::filesystem::remove(dir / ".packed");
  return packed;
}

// The run log without the figures that depend on the clock.
std::string LogWithoutTimes(const std::string& log) {
  std::string kept;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    if (line.find("second") == std::string::npos) kept += line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return kept;
}

std::string SizeLine(std::uint64_t size) { return "Size of Input TEXTual file: " + e2e::Grouped(size) + "\n"; }

// A text of exactly `bytes` bytes that ends in the middle of a word.
std::string TextEndingInAWord(std::size_t bytes, unsigned seed) {
  std::string text = SampleText(bytes, seed);
  text.resize(bytes - 9);
  return text + " lastword";
}

// The files of a corpus: a text larger than the scan's chunks, one of exactly two of its
// 256 KiB chunks whose last word reaches the end, a small one, an empty one, and two texts
// compressed one after the other as `cat a b` joins them.
struct Corpus {
  std::vector<std::string> Names = {"large.txt", "chunks.txt", "small.txt", "empty.txt", "joined.txt"};
  std::vector<std::string> Texts;
  Corpus()
      : Texts{SampleText(700000, 1), TextEndingInAWord(std::size_t{2} << 18, 5), "The end of a file is a word", "",
              SampleText(3000, 2) + "tail"} {}
  std::string Joined2 = SampleText(5000, 3) + "\n";
  std::string List() const {
    std::string list;
    for (const std::string& name : Names) list += name + "\n";
    return list;
  }
};

TEST(CompressedFiles, EachFormGivesTheRunOfItsDecompressedFiles) {
  const Corpus corpus;
  ScratchDir plain;
  for (std::size_t i = 0; i < corpus.Names.size(); ++i) {
    plain.Write(corpus.Names[i], corpus.Texts[i] + (i == 4 ? corpus.Joined2 : ""));
  }
  plain.Write("corpus.lst", corpus.List());
  const e2e::Outcome reference = plain.Run({"corpus.lst", "words.wrd"});
  ASSERT_EQ(reference.Status, 0) << reference.Stdout;

  for (const Form& form : Forms) {
    SCOPED_TRACE(form.Name);
    ScratchDir packed;
    std::string expected = e2e::MaskSeconds(reference.Stdout);
    for (std::size_t i = 0; i < corpus.Names.size(); ++i) {
      // A form of one stream (.lzma) holds the joined texts in that one.
      std::string bytes = Compressed(form, packed, corpus.Texts[i] + (i == 4 && !form.Members ? corpus.Joined2 : ""));
      if (i == 4 && form.Members) bytes += Compressed(form, packed, corpus.Joined2);
      // gzip reads NUL bytes after its last member as padding, as a tape block ends.
      if (i == 4 && std::string(form.Name) == "gzip") bytes += std::string(512, '\0');
      packed.Write(corpus.Names[i], bytes);
      const std::size_t plainSize = corpus.Texts[i].size() + (i == 4 ? corpus.Joined2.size() : 0);
      const std::size_t at = expected.find(SizeLine(plainSize));
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, SizeLine(plainSize).size(),
                       "Size of Input TEXTual file: " + e2e::Grouped(bytes.size()) + " on disk, " + form.Name + " compressed\n");
    }
    packed.Write("corpus.lst", corpus.List());
    const e2e::Outcome outcome = packed.Run({"corpus.lst", "words.wrd"});
    if (!form.Built) {
      EXPECT_EQ(outcome.Status, 1);
      EXPECT_NE(outcome.Stdout.find("this build has no"), std::string::npos) << outcome.Stdout;
      continue;
    }
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(e2e::MaskSeconds(outcome.Stdout), expected);
    EXPECT_TRUE(packed.Read("words.wrd") == plain.Read("words.wrd"));
    EXPECT_EQ(LogWithoutTimes(packed.Read("Quorvick.LOG")), LogWithoutTimes(plain.Read("Quorvick.LOG")));
  }
}

// Cut short, bad data, a bad check, the magic number followed by text: each is a read
// failure of that file, after the files before it were scanned, and leaves the word list
// and the run log as they were.
TEST(CompressedFiles, DamagedFileEndsTheRunAsAReadFailure) {
  const std::string text = SampleText(200000, 4);
  for (const Form& form : Forms) {
    if (!form.Built) continue;
    SCOPED_TRACE(form.Name);
    ScratchDir dir;
    const std::string good = Compressed(form, dir, text);
    ASSERT_GT(good.size(), 64u);
    std::string badData = good;
    badData[good.size() / 2] = static_cast<char>(badData[good.size() / 2] ^ 0x40);
    std::string badCheck = good;
    badCheck[good.size() - 2] = static_cast<char>(badCheck[good.size() - 2] ^ 0x01);
    std::vector<std::pair<std::string, std::string>> damages = {
        {"cut short", good.substr(0, good.size() - good.size() / 3)},
        {"bad data", badData},
        {"bad check", badCheck},
        {"magic and text", good.substr(0, form.Magic) + "plain words after the magic number\n"},
        {"NUL bytes and a byte after the end", good + std::string(600, '\0') + "x"},
    };
    // gzip reads NUL bytes after its end as padding; xz too, in fours (its stream padding).
    if (std::string(form.Name) != "gzip") damages.push_back({"601 NUL bytes after the end", good + std::string(601, '\0')});
    for (const auto& [name, bytes] : damages) {
      SCOPED_TRACE(name);
      dir.Write("first.txt", "plain words first\n");
      dir.Write("damaged.dat", bytes);
      dir.Write("list.lst", "first.txt\ndamaged.dat\nfirst.txt\n");
      dir.Write("words.wrd", "old\r\nlist\r\n");
      dir.Write("Quorvick.LOG", "old log\n");
      const e2e::Outcome outcome = dir.Run({"list.lst", "words.wrd"});
      EXPECT_EQ(outcome.Status, 1);
      const std::string message = "Quorvick: Can't read file damaged.dat \n";
      ASSERT_GE(outcome.Stdout.size(), message.size());
      EXPECT_EQ(outcome.Stdout.substr(outcome.Stdout.size() - message.size()), message) << outcome.Stdout;
      EXPECT_NE(outcome.Stdout.find("Size of Input TEXTual file: 18\n"), std::string::npos);
      EXPECT_EQ(dir.Read("words.wrd"), "old\r\nlist\r\n");
      EXPECT_EQ(dir.Read("Quorvick.LOG"), "old log\n");
    }
  }
}

// Runs a program other than the one under test in the directory.
e2e::Outcome RunProgram(const ScratchDir& dir, const std::string& program, const std::string& args) {
  const std::string command = "cd '" + dir.Path() + "' && '" + program + "' " + args + " > .console";
  e2e::Outcome outcome;
  outcome.Status = Shell(command);
  outcome.Stdout = dir.Read(".console");
  std::filesystem::remove(dir / ".console");
  return outcome;
}

TEST(CompressedFiles, FormMissingFromTheBuildIsRefusedByName) {
  ScratchDir dir;
  const Form& xz = Forms[2];
  const Form& gzip = Forms[0];
  dir.Write("words.xz", Compressed(xz, dir, "words in an xz file\n"));
  dir.Write("list.lst", "words.xz\n");
  dir.Write("words.wrd", "old\r\n");
  const e2e::Outcome outcome = RunProgram(dir, QUORVICK_WITHOUT_XZ_BINARY, "list.lst words.wrd");
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(outcome.Stdout, Banner +
                                "Size of input file with files for Quorvicking: 9\n"
                                "Allocated memory in MB: 364\n"
                                "Quorvick: Can't read file words.xz : xz compressed, and this build has no xz decoder "
                                "(build option QUORVICK_XZ) \n");
  EXPECT_EQ(dir.Read("words.wrd"), "old\r\n");
  EXPECT_FALSE(dir.Exists("Quorvick.LOG") && !dir.Read("Quorvick.LOG").empty());
  // The forms it has still work.
  if (gzip.Built) {
    dir.Write("words.gz", Compressed(gzip, dir, "words in a gzip file\n"));
    dir.Write("list.lst", "words.gz\n");
    EXPECT_EQ(RunProgram(dir, QUORVICK_WITHOUT_XZ_BINARY, "list.lst words.wrd").Status, 0);
    EXPECT_EQ(dir.Read("words.wrd"), e2e::WordLines({"a", "file", "gzip", "in", "words"}));
  }
}

// First bytes that begin like a magic number but are not one: the file is text.
TEST(CompressedFiles, LookAlikeFirstBytesAreText) {
  ScratchDir dir;
  const std::vector<std::string> texts = {"BZhello world\n", "\x1F" "fake gzip\n", "\x28\xB5\x2F zstd\n",
                                          "\xFD" "7zXZ xz\n", "BZh0 bzip\n", "\x1F"};
  std::string list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    dir.Write("text" + std::to_string(i), texts[i]);
    list += "text" + std::to_string(i) + "\n";
  }
  dir.Write("list.lst", list);
  const e2e::Outcome outcome = dir.Run({"list.lst", "words.wrd"});
  EXPECT_EQ(outcome.Status, 0) << outcome.Stdout;
  EXPECT_EQ(outcome.Stdout.find("compressed"), std::string::npos);
  EXPECT_EQ(dir.Read("words.wrd"), e2e::WordLines({"bzh", "bzhello", "bzip", "fake", "gzip", "world", "xz", "zstd", "zxz"}));
}

// A read of a compressed file that fails (the test build's fault plan: every read after
// the list's) ends the run as for a plain file, whole (a small gzip file) or streamed.
TEST(CompressedFiles, ReadFailureEndsTheRunAsForAPlainFile) {
  const std::string text = SampleText(3000000, 6);
  for (const Form& form : Forms) {
    if (!form.Built) continue;
    SCOPED_TRACE(form.Name);
    for (const std::string& bytes : {std::string(), std::string("large")}) {
      ScratchDir dir;
      dir.Write("packed.dat", Compressed(form, dir, bytes.empty() ? "a few words\n" : text));
      dir.Write("list.lst", "packed.dat\n");
      dir.Write("words.wrd", "old\r\n");
      dir.Write("Quorvick.LOG", "old log\n");
      e2e::RunOptions options;
      options.Faults = "read:2-";
      const e2e::Outcome outcome = dir.Run({"list.lst", "words.wrd"}, options);
      EXPECT_EQ(outcome.Status, 1);
      const std::string message = "Quorvick: Can't read file packed.dat \n";
      ASSERT_GE(outcome.Stdout.size(), message.size()) << outcome.Stdout;
      EXPECT_EQ(outcome.Stdout.substr(outcome.Stdout.size() - message.size()), message) << outcome.Stdout;
      EXPECT_EQ(dir.Read("words.wrd"), "old\r\n");
      EXPECT_EQ(dir.Read("Quorvick.LOG"), "old log\n");
    }
  }
}

// pzstd starts every file with a skippable frame; a bzip2 header followed by anything but
// a block's magic is text.
TEST(CompressedFiles, SkippableFrameFirstAndBzip2HeaderWithoutBlock) {
  ScratchDir dir;
  std::string list = "bzh.txt\n";
  dir.Write("bzh.txt", "BZh9 hello world\n");
  const bool zstd = Forms[1].Built;
  if (zstd) {
    dir.Write(".plain", "parallel zstd words\n");
    ASSERT_EQ(Shell("pzstd -q -c < '" + (dir / ".plain") + "' > '" + (dir / "words.zst") + "'"), 0);
    std::filesystem::remove(dir / ".plain");
    ASSERT_EQ(dir.Read("words.zst").substr(0, 4), std::string("\x50\x2A\x4D\x18", 4));
    list += "words.zst\n";
  }
  dir.Write("list.lst", list);
  const e2e::Outcome outcome = dir.Run({"list.lst", "words.wrd"});
  EXPECT_EQ(outcome.Status, 0) << outcome.Stdout;
  EXPECT_NE(outcome.Stdout.find("Size of Input TEXTual file: 17\n"), std::string::npos);
  EXPECT_EQ(outcome.Stdout.find("Quorvick: Can't"), std::string::npos);
  EXPECT_EQ(dir.Read("words.wrd"), zstd ? e2e::WordLines({"bzh", "hello", "parallel", "words", "world", "zstd"})
                                        : e2e::WordLines({"bzh", "hello", "world"}));
}

// A zstd frame whose window is larger than the decoder may take ends the run with the
// window's size and the limit (a frame by hand: a 256 MiB window, one raw block).
TEST(CompressedFiles, ZstdWindowAboveTheLimitIsSaid) {
  if (!Forms[1].Built) GTEST_SKIP() << "no zstd decoder";
  ScratchDir dir;
  const std::string text = "words in a frame with a large window\n";
  std::string frame("\x28\xB5\x2F\xFD\x00\x90", 6);
  const std::uint32_t header = 1u | static_cast<std::uint32_t>(text.size() << 3);
  for (int i = 0; i < 3; ++i) frame += static_cast<char>((header >> (8 * i)) & 0xFF);
  dir.Write("window.zst", frame + text);
  dir.Write("list.lst", "window.zst\n");
  dir.Write("words.wrd", "old\r\n");
  const e2e::Outcome outcome = dir.Run({"list.lst", "words.wrd"});
  EXPECT_EQ(outcome.Status, 1);
  const std::string message = "Quorvick: Can't read file window.zst : its window of 256 MiB is larger than the limit of 128 MiB \n";
  ASSERT_GE(outcome.Stdout.size(), message.size()) << outcome.Stdout;
  EXPECT_EQ(outcome.Stdout.substr(outcome.Stdout.size() - message.size()), message);
  EXPECT_EQ(dir.Read("words.wrd"), "old\r\n");
}

// A large compressed file (several progress lines) gives the same console in every run
// and on any number of CPUs: the Done figure is the share of the file its decoder had
// consumed by the end of each chunk.
TEST(CompressedFiles, ProgressLinesDoNotDependOnTimingOrCpus) {
  std::mt19937 random(21);
  std::string text;
  while (text.size() < (std::size_t{14} << 20)) {
    for (std::size_t n = 1 + random() % 6; n > 0; --n) text += static_cast<char>('a' + random() % 26);
    text += random() % 11 == 0 ? '\n' : ' ';
  }
  for (const Form& form : {Forms[0], Forms[1]}) {
    if (!form.Built) continue;
    SCOPED_TRACE(form.Name);
    ScratchDir dir;
    const std::string packed = Compressed(form, dir, text);
    ASSERT_GT(packed.size(), std::size_t{1} << 20);
    dir.Write("large.dat", packed);
    dir.Write("list.lst", "large.dat\n");
    std::string first;
    for (const char* cpus : {"", "taskset -c 0 ", "taskset -c 0,1 ", "", "taskset -c 0 "}) {
      SCOPED_TRACE(cpus);
      const std::string command = "cd '" + dir.Path() + "' && " + cpus + "'" + e2e::BinaryPath() +
                                  "' list.lst words.wrd 2>&1 | sed -n '/^Size of Input/,/^Flushing/p' > .console";
      ASSERT_EQ(Shell(command), 0);
      const std::string console = dir.Read(".console");
      EXPECT_GE(e2e::LineCount(console), 3u);
      EXPECT_NE(console.find("\r"), std::string::npos);
      if (first.empty()) first = console;
      EXPECT_EQ(console, first);
    }
  }
}

// A full store inside a compressed file: the failure record's size of all text counts
// that file's text up to and including the chunk of 64 KiB where the run stopped (the rest
// is not decoded to be counted). The failing 31-letter word lies inside the third chunk.
TEST(CompressedFiles, FailureRecordCountsTheTextUpToTheFailingChunk) {
  const auto aWord = [](std::uint32_t index) {
    std::string word(31, 'a');
    index *= 26;
    for (std::size_t i = 0; i < 31 && index > 0; ++i, index /= 26) word[i] = static_cast<char>('a' + index % 26);
    return word;
  };
  const std::uint32_t Fitting = oracle::EntriesThatFit(oracle::PortionSize(1023, 31), 31);  // 'a' words of 31 letters: 1,960
  std::string text;
  for (std::size_t i = 0; i < 88352 / 2; ++i) text += "x ";
  for (std::uint32_t i = 0; i <= Fitting; ++i) text += aWord(i) + "\n";
  const std::size_t failingWordAt = text.size() - 32;
  ASSERT_EQ(failingWordAt / 65536, 2u);
  for (int i = 0; i < 20000; ++i) text += "after words\n";
  for (const Form& form : Forms) {
    if (!form.Built) continue;
    SCOPED_TRACE(form.Name);
    ScratchDir dir;
    dir.Write("first.txt", "Hello world\n");
    dir.Write("full.dat", Compressed(form, dir, text));
    dir.Write("list.lst", "first.txt\nfull.dat\n");
    const e2e::Outcome outcome = dir.Run({"list.lst", "out.txt"});
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_NE(outcome.Stdout.find("Quorvick: Failure! Increment"), std::string::npos) << outcome.Stdout;
    const std::string log = dir.Read("Quorvick.LOG");
    EXPECT_NE(log.find("\nSize of all TEXTual Files: " + e2e::Grouped(12 + 3 * 65536) + "\n"), std::string::npos) << log;
  }
}

// A large xz file of many blocks (read by its blocks side by side) on one CPU, two and
// all: the run of its plain text, the same console (its Done figures) on every count; a
// late block damaged, or the file cut inside one, ends the run as a read failure after
// the files before it, the word list and the log left as they were.
TEST(CompressedFiles, XzOfManyBlocksOnEveryCpuCount) {
  if (QUORVICK_HAVE_XZ == 0) GTEST_SKIP() << "no xz decoder";
  const std::string text = SampleText(std::size_t{4} << 20, 31);
  ScratchDir plain;
  plain.Write("large.txt", text);
  plain.Write("list.lst", "large.txt\n");
  ASSERT_EQ(plain.Run({"list.lst", "words.wrd"}).Status, 0);
  ScratchDir dir;
  const std::string packed = Compressed(Form{"xz", "xz -1 -T3 --block-size=196608 -c", 6, true}, dir, text);
  ASSERT_GT(packed.size(), std::size_t{1} << 20);
  std::string badData = packed;
  badData[packed.size() * 3 / 4] = static_cast<char>(badData[packed.size() * 3 / 4] ^ 0x40);
  const std::vector<std::pair<const char*, std::string>> damages = {
      {"bad data in a late block", badData}, {"cut in a late block", packed.substr(0, packed.size() * 3 / 4)}};
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::string first;
  for (const int count : {1, 2, CPU_COUNT(&allowed)}) {
    SCOPED_TRACE(count);
    dir.Write("large.dat", packed);
    dir.Write("list.lst", "large.dat\n");
    std::filesystem::remove(dir / "Quorvick.LOG");
    const e2e::Outcome outcome = RunOnCpus(dir, allowed, count, {"list.lst", "words.wrd"});
    EXPECT_EQ(outcome.Status, 0);
    if (first.empty()) first = e2e::MaskSeconds(outcome.Stdout);
    EXPECT_EQ(e2e::MaskSeconds(outcome.Stdout), first);
    EXPECT_TRUE(dir.Read("words.wrd") == plain.Read("words.wrd"));
    EXPECT_EQ(LogWithoutTimes(dir.Read("Quorvick.LOG")), LogWithoutTimes(plain.Read("Quorvick.LOG")));
    for (const auto& [name, bytes] : damages) {
      SCOPED_TRACE(name);
      dir.Write("first.txt", "plain words first\n");
      dir.Write("damaged.dat", bytes);
      dir.Write("list.lst", "first.txt\ndamaged.dat\n");
      dir.Write("words.wrd", "old\r\nlist\r\n");
      dir.Write("Quorvick.LOG", "old log\n");
      const e2e::Outcome failed = RunOnCpus(dir, allowed, count, {"list.lst", "words.wrd"});
      EXPECT_EQ(failed.Status, 1);
      const std::string message = "Quorvick: Can't read file damaged.dat \n";
      ASSERT_GE(failed.Stdout.size(), message.size());
      EXPECT_EQ(failed.Stdout.substr(failed.Stdout.size() - message.size()), message) << failed.Stdout;
      EXPECT_EQ(dir.Read("words.wrd"), "old\r\nlist\r\n");
      EXPECT_EQ(dir.Read("Quorvick.LOG"), "old log\n");
    }
  }
}

}  // namespace
