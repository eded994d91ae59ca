// The fast scan (64-byte blocks, two threads) against the byte-at-a-time reference scan:
// on the same files both must give the same console, counts, store and word list.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "collect/TextScanner.h"
#include "collect/UnsortedFlush.h"
#include "collect/WordStore.h"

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
  run::RunTotals Totals;
  std::vector<std::uint32_t> HighWater;
  std::string WordList;
};

class ScannerDifferential : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(collect::AllocateWordStore(store_, collect::ComputeLayout(1023 * 1024))); }
  static void TearDownTestSuite() { collect::ReleaseWordStore(store_); }

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quorvick-diff-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteText(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  struct Threads {
    unsigned Reading;
    unsigned Entering;
  };

  ScanResult Scan(const std::string& list, bool plain, Threads threads = {0, 0}) {
    collect::InitialiseWordStore(store_);
    const std::string listPath = WriteText("list.lst", list);
    std::FILE* listFile = std::fopen(listPath.c_str(), "rb");
    std::FILE* console = std::tmpfile();
    ScanResult result;
    const collect::ScanInput input{listFile, list.size(), "list.lst", console, plain, threads.Reading, threads.Entering};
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

  // The fast scan with one thread per stage, with several readers and entering workers
  // (words shared among them by first letter), and as many as the machine suggests.
  void ExpectSameScans(const std::string& list) {
    const ScanResult plain = Scan(list, true);
    for (const Threads threads : {Threads{1, 1}, Threads{3, 2}, Threads{4, 4}, Threads{0, 0}}) {
      SCOPED_TRACE(::testing::Message() << "reading threads " << threads.Reading << ", entering threads " << threads.Entering);
      ExpectSame(plain, Scan(list, false, threads));
    }
  }

  static void ExpectSame(const ScanResult& plain, const ScanResult& fast) {
    EXPECT_EQ(fast.Outcome, plain.Outcome);
    EXPECT_EQ(fast.Console, plain.Console);
    EXPECT_EQ(fast.Totals.WordCount, plain.Totals.WordCount);
    EXPECT_EQ(fast.Totals.LineCount, plain.Totals.LineCount);
    EXPECT_EQ(fast.Totals.TextBytes, plain.Totals.TextBytes);
    EXPECT_EQ(fast.Totals.FileCount, plain.Totals.FileCount);
    EXPECT_EQ(fast.Totals.DistinctCount, plain.Totals.DistinctCount);
    EXPECT_EQ(fast.Totals.FlushedBytes, plain.Totals.FlushedBytes);
    EXPECT_EQ(fast.HighWater, plain.HighWater);
    EXPECT_EQ(fast.WordList, plain.WordList);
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

TEST_F(ScannerDifferential, FileSizesAroundTheReadUnits) {
  // The fast scan reads 256 KiB chunks and classifies 64-byte blocks; the sizes put file
  // ends and word ends on both sides of those boundaries.
  std::string list;
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 127, 128, 4095, 98303, 98304, 98305, 262143, 262144, 262145, 524289, 700001};
  unsigned seed = 1;
  for (std::size_t size : sizes) {
    const std::string name = "t" + std::to_string(size) + ".txt";
    list += WriteText(name, MixedText(size, seed++));
    list += '\n';
  }
  ExpectSameScans(list);
}

TEST_F(ScannerDifferential, WordsAcrossChunkEnds) {
  // A letter run that straddles each chunk end: words of 1..31 letters split anywhere,
  // runs of 32 and more, and a file ending inside a word.
  std::string list;
  for (std::size_t split : {1u, 5u, 30u, 31u, 32u, 33u, 100u}) {
    std::string text(262144 - split, ' ');
    text += std::string(split, 'q') + std::string(split % 7, 'Z') + " tail\nend";
    list += WriteText("split" + std::to_string(split) + ".txt", text) + "\n";
  }
  std::string letters(262144 * 2 + 10, 'x');  // one run over three chunks
  list += WriteText("run.txt", letters + " last") + "\n";
  ExpectSameScans(list);
}

TEST_F(ScannerDifferential, ProgressPointsAndManyFiles) {
  // Past 2^20 words twice, with the counts crossing a progress point inside a chunk and
  // across files; many small files in between.
  std::string words;
  for (int i = 0; i < 700000; ++i) words += i % 3 == 0 ? "ab\n" : "Cd ";
  std::string list = WriteText("big1.txt", words) + "\n";
  for (int i = 0; i < 50; ++i) list += WriteText("small" + std::to_string(i) + ".txt", MixedText(100 + i * 37, 100 + i)) + "\r\n";
  list += WriteText("big2.txt", words + MixedText(300000, 7)) + "\n\n";
  list += WriteText("big3.txt", words);  // the last line without LF
  ExpectSameScans(list);
}

TEST_F(ScannerDifferential, FailuresStopAtTheSameFile) {
  const std::string good = WriteText("good.txt", MixedText(5000, 3));
  ExpectSameScans(good + "\n" + (dir_ / "missing.txt").string() + "\n" + good + "\n");
  std::filesystem::create_directory(dir_ / "sub");
  ExpectSameScans(good + "\n" + (dir_ / "sub").string() + "\n");
}

TEST_F(ScannerDifferential, CapacityFailureAtTheSameWord) {
  // Distinct 31-letter words of one first letter overflow their portion; the failure
  // must come at the same word with the same counts.
  std::string text;
  std::mt19937 random(5);
  for (int i = 0; i < 5000; ++i) {
    text += 'k';
    for (int j = 0; j < 30; ++j) text += static_cast<char>('a' + random() % 26);
    text += i % 5 == 0 ? "\n" : " ";
    // New words of other letters right behind it, which other workers enter past the
    // failing word and must be taken back out of the figures.
    for (const char first : {'b', 'c', 'l', 'z'}) {
      text += first;
      for (int j = 0; j < 6; ++j) text += static_cast<char>('a' + random() % 26);
      text += ' ';
    }
  }
  const std::string path = WriteText("full.txt", text);
  ExpectSameScans(path + "\n");
  EXPECT_EQ(Scan(path + "\n", false).Outcome, collect::ScanOutcome::PortionFull);
}

}  // namespace
