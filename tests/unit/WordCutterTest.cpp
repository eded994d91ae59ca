// The word cutter on buffers: every text of a table, cut as one chunk and as two at
// every split point, gives the same words and LF count with both kernels.
#include "collect/cut/WordCutter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collect/scan/ScanThreads.h"
#include "platform/Cpus.h"

namespace {

struct Cut {
  std::vector<std::string> Words;
  std::uint64_t LineFeeds = 0;
};

Cut CutChunks(collect::CutKernel kernel, const std::string& text, std::size_t split) {
  std::vector<unsigned char> buffer(collect::CarryRoom + text.size() + collect::PadBytes, 0xEE);
  std::vector<collect::WordRecord> records(collect::MaxRecordsFor(text.size()));
  unsigned char* const data = buffer.data() + collect::CarryRoom;
  Cut cut;
  std::size_t carried = 0;
  unsigned char carry[collect::CarryLimit];
  const std::size_t ends[] = {split, text.size()};
  std::size_t position = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t length = ends[k] - position;
    std::memcpy(data - carried, carry, carried);
    std::memcpy(data, text.data() + position, length);
    const collect::CutResult result = collect::CutWords(kernel, {buffer.data(), data - carried, data + length, k == 1}, records.data());
    cut.LineFeeds += result.LineFeeds;
    for (std::size_t i = 0; i < result.RecordCount; ++i) {
      std::string word(reinterpret_cast<const char*>(buffer.data() + records[i].Offset), records[i].Length);
      for (char& c : word) c = static_cast<char>(c | 0x20);
      cut.Words.push_back(word);
    }
    carried = collect::CarryLength(data - carried, data + length);
    std::memcpy(carry, data + length - carried, carried);
    position = ends[k];
  }
  return cut;
}

TEST(WordCutter, SameWordsAtEverySplitWithBothKernels) {
  const std::string run31(31, 'w');
  const std::string run32(32, 'L');
  const struct {
    std::string Text;
    std::vector<std::string> Words;
    std::uint64_t LineFeeds;
  } cases[] = {
      {"", {}, 0},
      {"Word WORD wOrD\n", {"word", "word", "word"}, 1},
      {"don't e-mail R2D2\r\n", {"don", "t", "e", "mail", "r", "d"}, 1},
      {"caf\xc3\xa9 na\xefve", {"caf", "na", "ve"}, 0},
      {run31 + " " + run32 + "\n" + std::string(40, 'q') + "\n", {run31}, 2},
      {"ends with letters", {"ends", "with", "letters"}, 0},
      {std::string(70, ' ') + run32 + std::string(3, 'a'), {}, 0},
      {"\n\n" + std::string(100, 'x') + " y", {"y"}, 2},
  };
  for (const auto& c : cases) {
    for (std::size_t split = 0; split <= c.Text.size(); ++split) {
      for (const collect::CutKernel kernel : {collect::CutKernel::Plain, collect::CutKernel::Blocks}) {
        SCOPED_TRACE(::testing::Message() << "text \"" << c.Text << "\", split " << split << ", kernel "
                                          << (kernel == collect::CutKernel::Plain ? "plain" : "blocks"));
        const Cut cut = CutChunks(kernel, c.Text, split);
        EXPECT_EQ(cut.Words, c.Words);
        EXPECT_EQ(cut.LineFeeds, c.LineFeeds);
      }
    }
  }
}

TEST(ScanThreads, QuotaAndLayout) {
  EXPECT_EQ(platform::CpusOfQuota("max 100000\n"), 0u);
  EXPECT_EQ(platform::CpusOfQuota("200000 100000\n"), 2u);
  EXPECT_EQ(platform::CpusOfQuota("150000 100000\n"), 2u);
  EXPECT_EQ(platform::CpusOfQuota("50000 100000\n"), 1u);
  EXPECT_EQ(platform::CpusOfQuota(""), 0u);
  EXPECT_GE(platform::UsableCpus(), 1u);
  // Never more busy threads than CPUs; one CPU runs everything on one thread.
  for (unsigned cpus = 1; cpus <= 64; ++cpus) {
    const collect::ThreadLayout layout = collect::LayoutForCpus(cpus);
    EXPECT_LE(layout.ReadingThreads + 1, cpus) << cpus;
    EXPECT_GE(layout.EnteringGroups, 1u);
    EXPECT_LE(layout.EnteringGroups, collect::MaxGroups);
  }
  EXPECT_EQ(collect::LayoutForCpus(1).EnteringGroups, 1u);
  EXPECT_EQ(collect::LayoutForCpus(1).ReadingThreads, 0u);
  EXPECT_EQ(collect::LayoutForCpus(2).ReadingThreads, 1u);
}

}  // namespace
