// Phase one's reading against the tests' oracle. The input becomes one or more text files,
// cut at points it chooses, one in eight written compressed; a file may start with a
// filler that puts its own bytes at a read boundary of the scanner, or with a flood of
// long distinct words that brings one portion to the edge of its capacity. A list file in
// one of several forms names the files, maybe with a missing file or a directory among
// them. The scan cuts with the block kernel or the plain one, on as many threads for each
// of its stages as the input says (no reading thread: everything on one). The scan's
// outcome, totals, console lines, the store's high-water marks and the unsorted flush must
// match the oracle's one pass (WordListOracle.h).
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "CompressText.h"
#include "WordListOracle.h"
#include "collect/ScanTuning.h"
#include "collect/text/TextDecoders.h"
#include "collect/scan/TextScanner.h"
#include "collect/store/UnsortedFlush.h"
#include "collect/store/WordStore.h"
#include "run/CommandLine.h"
#include "shared/RunTotals.h"

namespace {

// The scanner reads a file in chunks of a power of two no larger than this, so the end of
// a filler of this size less a few bytes is a chunk boundary.
constexpr std::size_t ReadBoundary = std::size_t{1} << 20;
constexpr int MostFiles = 6;

struct Fixture {
  std::string Dir;
  collect::WordStore Store;
  std::FILE* Console = nullptr;
  std::FILE* Flush = nullptr;
};

// The bytes as gzip members of 64 KiB of text each, in stored blocks (so the file is as
// large as its text and then some); "" in a build without gzip.
std::string StoredMembers(const std::string& bytes) {
  std::string out;
#if QUORVICK_HAVE_GZIP
  constexpr std::size_t MemberText = std::size_t{1} << 16;
  for (std::size_t at = 0; at < bytes.size(); at += MemberText) {
    const std::size_t length = std::min(MemberText, bytes.size() - at);
    z_stream z{};
    FUZZ_CHECK(deflateInit2(&z, 0, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK, "no deflate");
    std::string member(deflateBound(&z, length), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
    z.avail_in = static_cast<uInt>(length);
    z.next_out = reinterpret_cast<Bytef*>(member.data());
    z.avail_out = static_cast<uInt>(member.size());
    FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END, "stored member not written");
    member.resize(z.total_out);
    deflateEnd(&z);
    out += member;
  }
#else
  static_cast<void>(bytes);
#endif
  return out;
}

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void RemoveDir() {
  std::error_code ignored;
  std::filesystem::remove_all(Shared().Dir, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr, "cannot create " + path);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fclose(file) == 0, "cannot write " + path);
}

std::string ReadBack(std::FILE* stream) {
  std::fflush(stream);
  const long size = std::ftell(stream);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::rewind(stream);
  FUZZ_CHECK(std::fread(bytes.data(), 1, bytes.size(), stream) == bytes.size(), "cannot read a temporary file back");
  return bytes;
}

void Empty(std::FILE* stream) {
  std::rewind(stream);
  FUZZ_CHECK(ftruncate(fileno(stream), 0) == 0, "cannot empty a temporary file");
}

enum class Listed { Text, Missing, Directory };

// Distinct words of the given length, all starting with the given letter, one a line.
std::string Flood(char letter, std::size_t length, std::size_t count) {
  std::string text;
  text.reserve(count * (length + 1));
  for (std::size_t i = 0; i < count; ++i) {
    std::string word(length, 'a');
    word[0] = letter;
    for (std::size_t at = 1, rest = i; rest > 0; ++at, rest /= 26) word[at] = static_cast<char>('a' + rest % 26);
    text += word;
    text += '\n';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fixture& fixture = Shared();
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvick-fuzz-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
  fixture.Dir = pattern;
  std::atexit(RemoveDir);
  std::filesystem::create_directory(fixture.Dir + "/folder");
  const run::BufferSetting budget = run::SettleBufferSize(nullptr);
  FUZZ_CHECK(collect::AllocateWordStore(fixture.Store, collect::ComputeLayout(budget.BufferBytes)), "no word store");
  fixture.Console = std::tmpfile();
  fixture.Flush = std::tmpfile();
  FUZZ_CHECK(fixture.Console != nullptr && fixture.Flush != nullptr, "no temporary files");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = Shared();
  FuzzedDataProvider input(data, size);

  // The shape of the run, from the input's tail; the text is what remains. An input too
  // short for them reads zeros, which stand for the plain forms.
  const int fileCount = input.ConsumeIntegralInRange<int>(1, MostFiles);
  const int listForm = input.ConsumeIntegralInRange<int>(0, 3);
  const int broken = input.ConsumeIntegralInRange<int>(0, 7 * fileCount) - 1;
  const bool plainScan = input.ConsumeBool();
  const auto readingThreads = input.ConsumeIntegralInRange<unsigned>(0, 4);
  const auto enteringGroups = input.ConsumeIntegralInRange<unsigned>(1, static_cast<unsigned>(collect::MaxGroups));
  const auto flood = input.ConsumeIntegral<std::uint16_t>();
  // Each reading thread's table of recent words, from one set (words pushed out all the
  // time) to the program's own size.
  const auto recentBits = input.ConsumeIntegralInRange<unsigned>(0, static_cast<unsigned>(__builtin_ctzll(collect::RecentWordSets)));
  std::vector<std::uint16_t> cuts;
  std::vector<std::uint8_t> fillers;
  std::vector<std::uint8_t> fillerOffsets;
  for (int i = 0; i < fileCount; ++i) {
    cuts.push_back(input.ConsumeIntegral<std::uint16_t>());
    fillers.push_back(input.ConsumeIntegral<std::uint8_t>());
    fillerOffsets.push_back(input.ConsumeIntegralInRange<std::uint8_t>(0, 40));
  }
  const std::string text = input.ConsumeRemainingBytesAsString();
  cuts.resize(static_cast<std::size_t>(fileCount - 1));
  std::vector<std::size_t> bounds;
  for (std::uint16_t cut : cuts) bounds.push_back(text.size() * cut / 65536);
  std::sort(bounds.begin(), bounds.end());
  bounds.insert(bounds.begin(), 0);
  bounds.push_back(text.size());

  // The files and the list that names them.
  std::vector<std::string> contents;
  std::vector<std::string> sizeLines;
  std::vector<Listed> kinds;
  std::string list;
  for (int i = 0; i < fileCount; ++i) {
    std::string bytes = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
    // One input in 16 floods a portion in its first file: half the flood, the file's own
    // bytes, the other half, the flood's first word again, its own bytes again. The
    // portion may just hold it, or fail at a word of the second half or at the repeat,
    // with words of other letters behind it.
    if (i == 0 && flood % 16 == 15) {
      const char letter = static_cast<char>('a' + (flood >> 4) % 26);
      const std::size_t length = (flood >> 9) % 2 == 0 ? 31 : 30;
      // As many as the portion takes (at BufferSize 1023, 1,960 of 31 letters and 2,017 of
      // 30), give or take a few.
      const std::size_t count = oracle::EntriesThatFit(fixture.Store.Layout.PortionSize[length], length) - 8 + (flood >> 10) % 32;
      const std::string words = Flood(letter, length, count);
      const std::size_t half = count / 2 * (length + 1);
      // A repeat of the first word behind the flood meets a portion that may be full.
      bytes = words.substr(0, half) + bytes + words.substr(half) + words.substr(0, length + 1) + bytes;
    }
    // One file in 32 starts with a filler that ends just short of the read boundary,
    // so that its own bytes, a run of letters or a word cut by the boundary meet there.
    if (fillers[i] >= 248) {
      static constexpr char FillerBytes[] = {' ', 'a', 'Q', '\n'};
      bytes.insert(0, ReadBoundary - fillerOffsets[i], FillerBytes[fillers[i] % 4]);
    }
    // Four files in 256 (among those with a filler) are written as gzip members of stored
    // blocks, larger than LargeFileBytes on disk, so that they are read by their units and
    // their text lent to the reading threads; one file in 8 is written compressed, in a form
    // its filler byte picks; a file whose own
    // bytes begin like a compressed form gets a blank in front, so that it stays text (the
    // text source's target takes such bytes as they come).
    std::string onDisk;
    std::string sizeLine;
    const auto form = static_cast<collect::TextForm>(1 + (fillers[i] >> 3) % 4);
    const bool members = fillers[i] >= 252 && collect::FormBuilt(collect::TextForm::Gzip);
    if (members || (fillers[i] % 8 == 1 && collect::FormBuilt(form))) {
      onDisk = members ? StoredMembers(bytes) : testtext::Compress(form, bytes, testtext::Effort::Fastest);
      FUZZ_CHECK(!members || onDisk.size() > collect::LargeFileBytes, "stored members too small");
      const collect::TextForm written = members ? collect::TextForm::Gzip : form;
      sizeLine = "Size of Input TEXTual file: " + oracle::Grouped(onDisk.size()) + " on disk, " +
                 collect::FormName(written) + " compressed\n";
    } else {
      if (collect::RecogniseForm(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) !=
          collect::TextForm::Plain) {
        bytes.insert(0, 1, ' ');
      }
      onDisk = bytes;
      sizeLine = "Size of Input TEXTual file: " + oracle::Grouped(bytes.size()) + "\n";
    }
    Listed kind = Listed::Text;
    std::string path = fixture.Dir + "/text" + std::to_string(i);
    if (broken == i) {
      kind = Listed::Missing;
      path = fixture.Dir + "/missing";
    } else if (broken == fileCount + i) {
      kind = Listed::Directory;
      path = fixture.Dir + "/folder";
    } else {
      WriteBytes(path, onDisk);
    }
    contents.push_back(std::move(bytes));
    sizeLines.push_back(sizeLine);
    kinds.push_back(kind);
    switch (listForm) {
      case 0: list += path + "\n"; break;
      case 1: list += path + "\r\n"; break;
      case 2: list += "\n\r\n" + path.substr(0, 5) + "\r" + path.substr(5) + "\n"; break;  // CR anywhere, empty lines
      case 3: list += (i > 0 ? "\n" : "") + path; break;                                    // last line without LF
    }
  }
  const std::string listPath = fixture.Dir + "/list.lst";
  WriteBytes(listPath, list);

  // The oracle's view: one pass over the files' texts, each introduced by its size line.
  // (No input comes near 2^20 words, where a running progress line would show a
  // compressed file's share of its bytes on disk.)
  oracle::OnePass model(fixture.Store.Layout.PortionSize);
  collect::ScanOutcome expected = collect::ScanOutcome::Complete;
  for (int i = 0; i < fileCount && expected == collect::ScanOutcome::Complete; ++i) {
    if (kinds[i] != Listed::Text) {
      model.CannotOpen(fixture.Dir + (kinds[i] == Listed::Missing ? "/missing" : "/folder"));
      expected = collect::ScanOutcome::CannotOpen;
    } else if (!model.File(contents[i], sizeLines[i], contents[i].size())) {
      expected = collect::ScanOutcome::PortionFull;
    }
  }

  // The scanner's.
  collect::InitialiseWordStore(fixture.Store);
  Empty(fixture.Console);
  Empty(fixture.Flush);
  std::FILE* const listFile = std::fopen(listPath.c_str(), "rb");
  FUZZ_CHECK(listFile != nullptr, "cannot open the list file");
  shared::RunTotals totals;
  const collect::ScanInput scan{listFile,        list.size(),
                                "list.lst",      fixture.Console,
                                plainScan ? collect::CutKernel::Plain : collect::CutKernel::Blocks,
                                false,           readingThreads,
                                enteringGroups,  0,
                                false,           std::size_t{1} << recentBits};
  const collect::ScanOutcome outcome = collect::ScanFileList(scan, fixture.Store, totals);
  std::fclose(listFile);
  const std::string console = ReadBack(fixture.Console);

  FUZZ_CHECK(outcome == expected, "outcome " + std::to_string(static_cast<int>(outcome)) + ", expected " +
                                      std::to_string(static_cast<int>(expected)) + "\nconsole: " + fuzz::Visible(console));
  FUZZ_CHECK(console == model.Console(), "console\n  got:      " + fuzz::Visible(console, 2000) + "\n  expected: " + fuzz::Visible(model.Console(), 2000));
  const oracle::Counts& want = model.Totals();
  FUZZ_CHECK(totals.WordCount == want.WordCount, "WordCount " + std::to_string(totals.WordCount) + ", expected " + std::to_string(want.WordCount));
  FUZZ_CHECK(totals.DistinctCount == want.DistinctCount,
             "DistinctCount " + std::to_string(totals.DistinctCount) + ", expected " + std::to_string(want.DistinctCount));
  FUZZ_CHECK(totals.FileCount == want.FileCount, "FileCount " + std::to_string(totals.FileCount) + ", expected " + std::to_string(want.FileCount));
  FUZZ_CHECK(totals.TextBytes == want.TextBytes, "TextBytes " + std::to_string(totals.TextBytes) + ", expected " + std::to_string(want.TextBytes));
  // At a full portion the lines are counted up to the separator that ended the failing word.
  FUZZ_CHECK(totals.LineCount == want.LineCount, "LineCount " + std::to_string(totals.LineCount) + ", expected " + std::to_string(want.LineCount));
  const std::vector<std::uint32_t> highWater = model.HighWater();
  for (std::uint32_t n = 1; n <= collect::LongestWord; ++n) {
    const std::uint32_t highest = highWater[n - 1];
    FUZZ_CHECK(fixture.Store.HighWater[n] == highest,
               "HighWater[" + std::to_string(n) + "] " + std::to_string(fixture.Store.HighWater[n]) + ", expected " + std::to_string(highest));
  }

  const bool flushed = collect::FlushUnsortedWords(fixture.Store, totals, fixture.Flush);
  FUZZ_CHECK(flushed, "the flush reports a write error");
  const std::string words = ReadBack(fixture.Flush);
  const std::string expectedWords = model.WordList();
  FUZZ_CHECK(words == expectedWords, "unsorted list\n  got:      " + fuzz::Visible(words, 2000) + "\n  expected: " + fuzz::Visible(expectedWords, 2000));
  FUZZ_CHECK(totals.FlushedBytes == model.WordBytes(), "FlushedBytes " + std::to_string(totals.FlushedBytes));
  return 0;
}
