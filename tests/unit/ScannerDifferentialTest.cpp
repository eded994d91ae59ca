// The scan in every thread layout, with both cutting kernels, against a reference that
// shares nothing with it: the oracle's byte-at-a-time pass over each whole file, read in
// one piece, with a set of the words seen and the portions' use counted by hand. Console bytes,
// counts, the store's high-water marks and the unsorted list must all be the reference's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CompressText.h"
#include "SanitizerBuild.h"
#include "WordListOracle.h"
#include "collect/ScanTuning.h"
#include "collect/scan/TextScanner.h"
#include "collect/store/UnsortedFlush.h"
#include "collect/store/WordStore.h"

namespace {

std::string ReadAll(std::FILE* file) {
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  if (std::fread(text.data(), 1, text.size(), file) != text.size()) text.clear();
  return text;
}

struct ScanResult {
  collect::ScanOutcome Outcome;
  std::string Console;
  shared::RunTotals Totals;
  std::vector<std::uint32_t> HighWater;
  std::string WordList;
};

// The oracle's one pass over the list (WordListOracle.h), as a scan's result.
ScanResult Reference(const collect::StoreLayout& layout, const std::string& list) {
  oracle::OnePass pass(layout.PortionSize);
  const oracle::Ending ending = pass.ScanList(list);
  ScanResult result;
  result.Outcome = ending == oracle::Ending::Complete     ? collect::ScanOutcome::Complete
                   : ending == oracle::Ending::CannotOpen ? collect::ScanOutcome::CannotOpen
                                                          : collect::ScanOutcome::PortionFull;
  result.Console = pass.Console();
  const oracle::Counts& counts = pass.Totals();
  result.Totals.WordCount = counts.WordCount;
  result.Totals.LineCount = counts.LineCount;
  result.Totals.TextBytes = counts.TextBytes;
  result.Totals.FileCount = static_cast<std::uint32_t>(counts.FileCount);
  result.Totals.DistinctCount = static_cast<std::uint32_t>(counts.DistinctCount);
  result.HighWater = pass.HighWater();
  if (ending == oracle::Ending::Complete) {
    result.WordList = pass.WordList();
    result.Totals.FlushedBytes = static_cast<std::uint32_t>(pass.WordBytes());
  }
  return result;
}

struct Layout {
  collect::CutKernel Kernel;
  bool Choose;
  unsigned Reading;
  unsigned Entering;
  unsigned DiskWait = 0;  // threads for reads that wait on the disk, taking part throughout
  std::size_t RecentSets = 0;  // of each reading thread's table of recent words; 0: the program's
};

std::string Describe(const Layout& layout) {
  if (layout.Choose) return "threads chosen from the CPUs";
  return std::string(layout.Kernel == collect::CutKernel::Plain ? "plain kernel" : "block kernel") + ", " +
         std::to_string(layout.Reading) + " threads beside the caller, " + std::to_string(layout.Entering) +
         " entering groups" + (layout.DiskWait != 0 ? ", " + std::to_string(layout.DiskWait) + " more for reads from disk" : "") +
         (layout.RecentSets != 0 ? ", tables of " + std::to_string(layout.RecentSets) + " sets of recent words" : "");
}

// The kernel and the thread layout vary separately, so a difference names its cause.
constexpr Layout Layouts[] = {
    {collect::CutKernel::Plain, false, 0, 1},  {collect::CutKernel::Blocks, false, 0, 1},
    {collect::CutKernel::Blocks, false, 0, 3}, {collect::CutKernel::Plain, false, 1, 1},
    {collect::CutKernel::Blocks, false, 1, 1}, {collect::CutKernel::Plain, false, 3, 2},
    {collect::CutKernel::Blocks, false, 3, 2}, {collect::CutKernel::Blocks, false, 6, 4},
    // Every letter a group of its own: on one thread, on a few, and on more threads than
    // the groups of a chunk's letters usually keep busy.
    {collect::CutKernel::Blocks, false, 0, 26}, {collect::CutKernel::Blocks, false, 2, 26},
    {collect::CutKernel::Plain, false, 5, 7},   {collect::CutKernel::Blocks, false, 12, 26},
    {collect::CutKernel::Blocks, true, 0, 0},
    // The threads kept for reads that wait on the disk, as if every read did.
    {collect::CutKernel::Blocks, false, 2, 3, 5},
    // Tables of recent words so small that words are pushed out and listed again, within
    // a chunk too.
    {collect::CutKernel::Blocks, false, 3, 2, 0, 1}, {collect::CutKernel::Plain, false, 1, 4, 0, 2},
    {collect::CutKernel::Blocks, false, 5, 26, 0, 64}, {collect::CutKernel::Blocks, false, 0, 3, 0, 1},
    {collect::CutKernel::Plain, false, 0, 1, 0, 2},
};

// Under ThreadSanitizer each layout of threads runs once: a plain-kernel layout whose
// threads, groups and tables a block-kernel layout repeats (its twin) is left to the other
// builds, which run every layout. The two kernels cut the same chunks on the same threads,
// so the twin only doubles that build's time (the largest part of the test command's);
// the plain kernel still runs there in the layouts that have no twin.
bool SameThreads(const Layout& a, const Layout& b) {
  return a.Choose == b.Choose && a.Reading == b.Reading && a.Entering == b.Entering && a.DiskWait == b.DiskWait &&
         a.RecentSets == b.RecentSets;
}

std::vector<Layout> LayoutsHere() {
  std::vector<Layout> here;
  for (const Layout& layout : Layouts) {
    const bool twin = layout.Kernel == collect::CutKernel::Plain &&
                      std::any_of(std::begin(Layouts), std::end(Layouts), [&](const Layout& other) {
                        return other.Kernel == collect::CutKernel::Blocks && SameThreads(layout, other);
                      });
    if (!(sanitizer::Thread && twin)) here.push_back(layout);
  }
  return here;
}

class ScannerDifferential : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(collect::AllocateWordStore(store_, collect::ComputeLayout(1023 * 1024))); }
  static void TearDownTestSuite() { collect::ReleaseWordStore(store_); }

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quorvick-diff-" + std::to_string(getpid()) + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteText(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  ScanResult Scan(const std::string& list, const Layout& layout) {
    collect::InitialiseWordStore(store_);
    const std::string listPath = WriteText("list.lst", list);
    std::FILE* listFile = std::fopen(listPath.c_str(), "rb");
    std::FILE* console = std::tmpfile();
    ScanResult result;
    const collect::ScanInput input{listFile, list.size(), "list.lst", console, layout.Kernel, layout.Choose, layout.Reading,
                                   layout.Entering, layout.DiskWait, layout.DiskWait != 0, layout.RecentSets};
    result.Outcome = collect::ScanFileList(input, store_, result.Totals);
    result.Console = ReadAll(console);
    result.HighWater.assign(store_.HighWater + 1, store_.HighWater + 32);
    std::FILE* out = std::tmpfile();
    if (result.Outcome == collect::ScanOutcome::Complete) collect::FlushUnsortedWords(store_, result.Totals, out);
    result.WordList = ReadAll(out);
    std::fclose(out);
    std::fclose(console);
    std::fclose(listFile);
    return result;
  }

  // Returns the reference's result, for checks of its own.
  ScanResult ExpectAsReference(const std::string& list) {
    const ScanResult reference = Reference(store_.Layout, list);
    for (const Layout& layout : LayoutsHere()) {
      SCOPED_TRACE(Describe(layout));
      ExpectSame(reference, Scan(list, layout));
    }
    return reference;
  }

  static void ExpectSame(const ScanResult& reference, const ScanResult& scan) {
    EXPECT_EQ(scan.Outcome, reference.Outcome);
    EXPECT_EQ(scan.Console, reference.Console);
    EXPECT_EQ(scan.Totals.WordCount, reference.Totals.WordCount);
    EXPECT_EQ(scan.Totals.LineCount, reference.Totals.LineCount);
    EXPECT_EQ(scan.Totals.TextBytes, reference.Totals.TextBytes);
    EXPECT_EQ(scan.Totals.FileCount, reference.Totals.FileCount);
    EXPECT_EQ(scan.Totals.DistinctCount, reference.Totals.DistinctCount);
    EXPECT_EQ(scan.Totals.FlushedBytes, reference.Totals.FlushedBytes);
    EXPECT_EQ(scan.HighWater, reference.HighWater);
    EXPECT_EQ(scan.WordList, reference.WordList);
  }

  static collect::WordStore store_;
  std::filesystem::path dir_;
};
collect::WordStore ScannerDifferential::store_;

// Text with every byte value, runs of letters of every length up to 40 (so some pass 31),
// both cases, and LF, CR and high bytes among the separators.
std::string MixedText(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    const unsigned kind = random() % 10;
    if (kind < 6) {
      const std::size_t length = 1 + random() % (kind == 0 ? 40 : 8);
      for (std::size_t i = 0; i < length; ++i) {
        const char base = random() % 4 == 0 ? 'A' : 'a';
        text += static_cast<char>(base + random() % (kind == 1 ? 3 : 26));
      }
    } else if (kind < 9) {
      text += " \n\r-'0\t"[random() % 7];
    } else {
      text += static_cast<char>(random() % 256);
    }
  }
  text.resize(size);
  return text;
}

constexpr std::size_t Chunk = collect::ScanChunkBytes;

TEST_F(ScannerDifferential, FileSizesAroundTheReadUnits) {
  // Chunks and 64-byte blocks: file ends and word ends on both sides of those boundaries.
  std::string list;
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 127, 128, 4095, 98303, 98304, 98305, Chunk - 1, Chunk, Chunk + 1, 2 * Chunk + 1, 700001};
  unsigned seed = 1;
  for (std::size_t size : sizes) {
    list += WriteText("t" + std::to_string(size) + ".txt", MixedText(size, seed++)) + "\n";
  }
  ExpectAsReference(list);
}

TEST_F(ScannerDifferential, RunsOfLettersAtChunkEnds) {
  // Runs that end exactly at a chunk's end (a separator opens the next chunk), runs that
  // cross it at every split of interest, and a file that ends inside a run. A run of 40
  // letters ending at the boundary is no word; carrying one letter fewer would make one.
  std::string list;
  int file = 0;
  for (const std::size_t length : {1u, 30u, 31u, 32u, 33u, 40u}) {
    for (const std::size_t after : {0u, 1u, 5u, 40u}) {
      std::string text(Chunk - length, ' ');
      text += std::string(length, 'q') + std::string(after, 'Z') + " tail\nend";
      list += WriteText("run" + std::to_string(file++) + ".txt", text) + "\n";
    }
  }
  list += WriteText("long.txt", std::string(2 * Chunk + 10, 'x') + " last") + "\n";
  list += WriteText("ends.txt", std::string(Chunk - 3, '.') + "abcdef") + "\n";
  ExpectAsReference(list);
}

TEST_F(ScannerDifferential, ProgressPointsAndManyFiles) {
  // Past 2^20 words twice, with the counts crossing a progress point inside a chunk and
  // across files; many small files in between, read ahead of the one being entered.
  std::string words;
  for (int i = 0; i < 700000; ++i) words += i % 3 == 0 ? "ab\n" : "Cd ";
  std::string list = WriteText("big1.txt", words) + "\n";
  for (int i = 0; i < 200; ++i) list += WriteText("small" + std::to_string(i) + ".txt", MixedText(100 + i * 37, 100 + i)) + "\r\n";
  list += WriteText("big2.txt", words + MixedText(300000, 7)) + "\n\n";
  list += WriteText("big3.txt", words);  // the last line without LF
  ExpectAsReference(list);
}

TEST_F(ScannerDifferential, FailuresStopAtTheFirstInListOrder) {
  // Files behind a failing one are read ahead, some failing too; only the first counts.
  const std::string good = WriteText("good.txt", MixedText(5000, 3));
  const std::string missing = (dir_ / "missing.txt").string();
  std::filesystem::create_directory(dir_ / "sub");
  std::string smallFiles;
  for (int i = 0; i < 40; ++i) smallFiles += WriteText("s" + std::to_string(i) + ".txt", MixedText(300, 50 + i)) + "\n";
  const struct {
    const char* Name;
    std::string List;
  } cases[] = {
      {"missing file", good + "\n" + missing + "\n" + good + "\n"},
      {"directory", good + "\n" + (dir_ / "sub").string() + "\n"},
      {"failures behind a failure", smallFiles + missing + "\n" + smallFiles + (dir_ / "sub").string() + "\n" + missing + "2\n"},
      {"zero byte in a line", good + "\n" + good + std::string(1, '\0') + "junk\n" + good + "\n"},
      {"zero byte first", std::string(1, '\0') + good + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ExpectAsReference(c.List).Outcome, collect::ScanOutcome::CannotOpen);
  }
  EXPECT_NE(ExpectAsReference(good + "\n" + good + std::string(1, '\0') + "\n").Console.find("Can't open file " + good + " \n"),
            std::string::npos);
}

TEST_F(ScannerDifferential, CapacityFailureAtTheSameWord) {
  // A portion of 31-letter words of the letter k fills up, behind small files read ahead,
  // with new words of other letters right behind the failing word, which other groups
  // enter past it and which must be taken back out of the figures. The failure must come
  // at the same word with the same counts in every layout: at a new word, at a repeat of
  // a stored word in the same chunk (the portion is full although nothing new arrives),
  // or at a repeat chunks later.
  const std::uint32_t fitting = oracle::EntriesThatFit(store_.Layout.PortionSize[31], 31);  // entries of 31 letters
  std::mt19937 random(5);
  const auto word = [&](char first, int length) {
    std::string text(1, first);
    for (int j = 1; j < length; ++j) text += static_cast<char>('a' + random() % 26);
    return text;
  };
  std::vector<std::string> flood;
  for (std::uint32_t i = 0; i < fitting; ++i) flood.push_back(word('k', 31));
  // Ahead of it, enough distinct words that the entering groups run apart, some chunks
  // ahead of the others.
  std::string overflowing;
  for (int i = 0; i < 300000; ++i) overflowing += word("bclz"[i % 4], 5 + i % 5) + ' ';
  for (std::size_t i = 0; i < flood.size() + 40; ++i) {
    overflowing += (i < flood.size() ? flood[i] : word('k', 31)) + (i % 5 == 0 ? "\n" : " ");
    for (const char first : {'b', 'c', 'l', 'z'}) overflowing += word(first, 7) + ' ';
  }
  std::string filled;
  for (const std::string& w : flood) filled += w + ' ';
  std::string others;
  for (int i = 0; i < 9000; ++i) others += word("bclz"[i % 4], 6) + (i % 9 == 0 ? "\n" : " ");
  std::string smallFiles;  // with no word of the letter k, which would take room in the portion
  for (int i = 0; i < 20; ++i) {
    std::string text = MixedText(2000, 80 + i);
    std::replace(text.begin(), text.end(), 'k', 'j');
    std::replace(text.begin(), text.end(), 'K', 'J');
    smallFiles += WriteText("s" + std::to_string(i) + ".txt", text) + "\n";
  }
  const std::string after = WriteText("after.txt", MixedText(9000, 2)) + "\n";
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"a new word finds no room", overflowing},
      {"a repeat in the same chunk", filled + "bee " + flood[7] + " cee " + flood[0] + " dee\n"},
      {"a repeat chunks later", filled + others + flood[3] + " " + others},
  };
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string list = smallFiles + WriteText("full" + std::to_string(file++) + ".txt", c.Text) + "\n" + after;
    EXPECT_EQ(ExpectAsReference(list).Outcome, collect::ScanOutcome::PortionFull);
  }
}

TEST_F(ScannerDifferential, SmallFilesPackedIntoOneBuffer) {
  // Many small files share a chunk buffer: each keeps its size line, its closing progress
  // line and its counts, a running progress line may fall inside any of them, a word never
  // runs from one file into the next (a file may end in letters and the next start with
  // them), and empty files, files of one letter and files just too large to join the
  // buffer come between.
  std::mt19937 random(31);
  std::string list;
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    const std::size_t words = 700 + random() % 200;
    for (std::size_t w = 0; w < words; ++w) text += w % 7 == 0 ? "Ab\n" : "cd ";
    text += i % 2 == 0 ? "endsinletters" : "x";
    if (i % 100 == 0) text = "";
    if (i % 100 == 1) text = "Q";
    if (i % 250 == 2) text = MixedText(collect::ScanChunkBytes - 64 - random() % 200, 300 + i);
    list += WriteText("p" + std::to_string(i) + ".txt", text) + "\n";
  }
  const ScanResult reference = ExpectAsReference(list);
  EXPECT_EQ(reference.Outcome, collect::ScanOutcome::Complete);
  EXPECT_GT(reference.Totals.WordCount, std::uint64_t{1} << 20);
}

TEST_F(ScannerDifferential, CapacityFailureInsidePackedSmallFiles) {
  // The portion of 31-letter words of the letter k fills up across many small files that
  // share buffers, with words of other letters all around, which other groups enter past
  // the failure. The failure comes at a new word, or at a repeat of a stored word in a
  // later small file, with the counts of that moment, in every layout.
  const std::uint32_t fitting = oracle::EntriesThatFit(store_.Layout.PortionSize[31], 31);
  std::mt19937 random(17);
  const auto word = [&](char first, int length) {
    std::string text(1, first);
    for (int j = 1; j < length; ++j) text += static_cast<char>('a' + random() % 26);
    return text;
  };
  std::vector<std::string> flood;
  for (std::uint32_t i = 0; i < fitting + 20; ++i) flood.push_back(word('k', 31));
  const auto files = [&](const std::string& name, std::size_t from, std::size_t to, bool repeatAtEnd) {
    std::string list;
    std::size_t next = from;
    for (int i = 0; next < to || (repeatAtEnd && i < 400); ++i) {
      std::string text;
      for (int w = 0; w < 30; ++w) text += word("bclz"[w % 4], 4 + w % 6) + (w % 9 == 0 ? "\n" : " ");
      for (int w = 0; w < 3 && next < to; ++w) text += flood[next++] + ' ';
      if (repeatAtEnd && next == to) text += flood[i % 50] + ' ';
      for (int w = 0; w < 30; ++w) text += word("bclz"[w % 4], 5) + ' ';
      list += WriteText(name + std::to_string(i) + ".txt", text) + "\n";
    }
    return list;
  };
  const struct {
    const char* Name;
    std::string List;
  } cases[] = {
      {"a new word finds no room", files("n", 0, flood.size(), false)},
      {"a repeat in a later small file", files("r", 0, fitting, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ExpectAsReference(c.List).Outcome, collect::ScanOutcome::PortionFull);
  }
}

TEST_F(ScannerDifferential, FileMeasuredEmptyThatYieldsBytes) {
  // The files of /proc measure 0 bytes and still give text: it is scanned to its end and
  // counted, while the size line shows the measured 0.
  const std::string list = "/proc/version\n" + WriteText("a.txt", "one two\n") + "\n/proc/self/environ\n";
  const ScanResult reference = ExpectAsReference(list);
  EXPECT_EQ(reference.Outcome, collect::ScanOutcome::Complete);
  EXPECT_EQ(reference.Console.rfind("Size of Input TEXTual file: 0\n", 0), 0u);
  EXPECT_GT(reference.Totals.TextBytes, 8u);
  EXPECT_GT(reference.Totals.WordCount, 2u);
}

TEST_F(ScannerDifferential, SmallCompressedFilesDecodedAhead) {
  // Small compressed files are decoded ahead of the list position, side by side, a few
  // chunks each; the rest of a longer text is decoded in order. The progress lines show
  // the share of disk bytes taken by each chunk's end, so every layout must show exactly
  // what the pass in turn shows, which has the words and counts of the same files
  // uncompressed.
  const std::vector<collect::TextForm> forms = testtext::BuiltForms();
  if (forms.empty()) GTEST_SKIP() << "this build has no decoder";
  std::mt19937 random(12);
  const auto denseWords = [&](std::size_t size) {  // about 200,000 words in 1.2 MB that stay large compressed
    std::string text;
    while (text.size() < size) {
      for (std::size_t n = 1 + random() % 8; n > 0; --n) text += static_cast<char>('a' + random() % 26);
      text += random() % 9 == 0 ? '\n' : ' ';
    }
    text.resize(size);
    return text;
  };
  const auto filler = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i % 3 == 0 ? "ab\n" : "Cd ";
    return text;
  };
  // A progress point falls some chunks into the long file, which is decoded ahead only in
  // part and takes over 256 KiB on disk, so the share shown is short of the whole.
  std::vector<std::string> texts{filler((std::size_t{1} << 20) - 60000)};
  const std::size_t longText = texts.size();
  texts.push_back(denseWords(19 * Chunk + 123));
  for (int i = 0; i < 40; ++i) texts.push_back(MixedText(1000 + (i * 37717) % (3 * Chunk), 200 + i));
  texts.push_back(MixedText(4 * Chunk, 10));  // exactly four chunks: the text ends at a chunk's end
  std::string plainList;
  std::vector<std::string> packedPaths;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    plainList += WriteText("p" + std::to_string(i) + ".txt", texts[i]) + "\n";
    const std::string packed = testtext::Compress(forms[i % forms.size()], texts[i]);
    ASSERT_FALSE(packed.empty());
    if (i == longText) {
      EXPECT_GT(packed.size(), std::size_t{1} << 18);
      EXPECT_LE(packed.size(), collect::LargeFileBytes);
    }
    packedPaths.push_back(WriteText("c" + std::to_string(i), packed));
  }
  const auto listOf = [&](std::size_t from, std::size_t to) {
    std::string list;
    for (std::size_t i = from; i < to; ++i) list += packedPaths[i] + "\n";
    return list;
  };
  const ScanResult reference = Reference(store_.Layout, plainList);
  const std::string packedList = listOf(0, packedPaths.size());
  const ScanResult inTurn = Scan(packedList, Layouts[0]);
  EXPECT_EQ(inTurn.Outcome, collect::ScanOutcome::Complete);
  EXPECT_EQ(inTurn.WordList, reference.WordList);
  EXPECT_EQ(inTurn.Totals.WordCount, reference.Totals.WordCount);
  EXPECT_EQ(inTurn.Totals.TextBytes, reference.Totals.TextBytes);
  EXPECT_EQ(inTurn.HighWater, reference.HighWater);
  EXPECT_NE(inTurn.Console.find("Done: 2"), std::string::npos);
  for (const Layout& layout : LayoutsHere()) {
    SCOPED_TRACE(Describe(layout));
    ExpectSame(inTurn, Scan(packedList, layout));
  }

  // Cut short some chunks into its text, behind files decoded ahead and before others.
  std::string cut = testtext::Compress(forms[0], MixedText(5 * Chunk, 11));
  cut.resize(cut.size() * 2 / 3);
  const std::string damagedList = listOf(1, 30) + WriteText("cut", cut) + "\n" + listOf(30, 40);
  const ScanResult damagedInTurn = Scan(damagedList, Layouts[0]);
  EXPECT_EQ(damagedInTurn.Outcome, collect::ScanOutcome::CannotRead);
  for (const Layout& layout : LayoutsHere()) {
    SCOPED_TRACE(Describe(layout));
    ExpectSame(damagedInTurn, Scan(damagedList, layout));
  }
}

TEST_F(ScannerDifferential, LargeCompressedFilesDecodedByUnits) {
  // Large files of many units (bzip2 blocks and streams, gzip members, zstd frames, xz
  // streams), decoded on workers side by side or in turn, give the reference's console
  // and counts in every layout; units end at chunk ends and inside chunks. A unit damaged
  // in the middle of a file fails the scan the same way in every layout.
  const std::vector<collect::TextForm> forms = testtext::BuiltForms();
  if (forms.empty()) GTEST_SKIP() << "this build has no decoder";
  std::string plainList;
  std::string packedList;
  std::string damagedList;
  for (std::size_t f = 0; f < forms.size(); ++f) {
    const std::string text = MixedText(std::size_t{2} << 20, 300 + static_cast<unsigned>(f));
    std::string packed;
    for (std::size_t at = 0, i = 0; at < text.size(); ++i) {
      const std::size_t length = i % 2 == 0 ? 2 * Chunk : 150001;
      packed += testtext::Compress(forms[f], text.substr(at, length));
      at += length;
    }
    ASSERT_GT(packed.size(), std::size_t{1} << 20);
    plainList += WriteText("u" + std::to_string(f) + ".txt", text) + "\n";
    packedList += WriteText("u" + std::to_string(f), packed) + "\n";
    if (f == 0) {
      packed[packed.size() / 2] = static_cast<char>(packed[packed.size() / 2] ^ 0x5A);
      damagedList = WriteText("damaged", packed) + "\n" + packedList;
    }
  }
  // The size lines say the form; all else is the reference's.
  const ScanResult reference = Reference(store_.Layout, plainList);
  const ScanResult inTurn = Scan(packedList, Layouts[0]);
  EXPECT_EQ(inTurn.Outcome, collect::ScanOutcome::Complete);
  EXPECT_EQ(inTurn.WordList, reference.WordList);
  EXPECT_EQ(inTurn.Totals.WordCount, reference.Totals.WordCount);
  EXPECT_EQ(inTurn.Totals.TextBytes, reference.Totals.TextBytes);
  EXPECT_EQ(inTurn.HighWater, reference.HighWater);
  for (const Layout& layout : LayoutsHere()) {
    SCOPED_TRACE(Describe(layout));
    ExpectSame(inTurn, Scan(packedList, layout));
  }
  const ScanResult damagedInTurn = Scan(damagedList, Layouts[0]);
  EXPECT_EQ(damagedInTurn.Outcome, collect::ScanOutcome::CannotRead);
  for (const Layout& layout : LayoutsHere()) {
    SCOPED_TRACE(Describe(layout));
    ExpectSame(damagedInTurn, Scan(damagedList, layout));
  }
}

}  // namespace
