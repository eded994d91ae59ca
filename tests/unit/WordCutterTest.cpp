// The word cutter on buffers: every text of a table, cut as one chunk and as two at
// every split point, gives the same words and LF count with both kernels; and the words
// it lists while cutting leave out only repeats of words listed before, with tables of
// every size down to one set.
#include "collect/cut/WordCutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "collect/scan/ChunkReading.h"
#include "collect/scan/ChunkWords.h"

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

// What one chunk's cut listed, with the table kept by the caller.
struct Listed {
  std::vector<std::string> Words;  // every record's word
  std::vector<std::uint32_t> Firsts;
  std::uint32_t LengthsOfLetter[collect::LetterCount] = {};
};

Listed CutAndList(collect::CutKernel kernel, collect::DistinctTable& table, const std::string& text) {
  std::vector<unsigned char> buffer(collect::CarryRoom + text.size() + collect::PadBytes + 32, 0xEE);
  std::vector<collect::WordRecord> records(collect::MaxRecordsFor(text.size()));
  std::vector<std::uint32_t> firsts(records.size());
  unsigned char* const data = buffer.data() + collect::CarryRoom;
  std::memcpy(data, text.data(), text.size());
  Listed listed;
  collect::CutListing listing{table.Recent, table.Sets - 1, firsts.data(), 0, 0, listed.LengthsOfLetter};
  const collect::CutResult result =
      collect::CutWords(kernel, {buffer.data(), data, data + text.size(), true}, records.data(), &listing);
  for (std::size_t i = 0; i < result.RecordCount; ++i) {
    std::string word(reinterpret_cast<const char*>(buffer.data() + records[i].Offset), records[i].Length);
    for (char& c : word) c = static_cast<char>(c | 0x20);
    listed.Words.push_back(word);
  }
  listed.Firsts.assign(firsts.begin(), firsts.begin() + static_cast<std::ptrdiff_t>(listing.FirstCount));
  return listed;
}

TEST(WordCutter, ListsEveryWordNotListedBefore) {
  // A word of one set's two lines: the one found in the second line moves to the first,
  // a new word pushes the second out.
  collect::DistinctTable one;
  ASSERT_TRUE(collect::CreateDistinctTable(one, 1));
  EXPECT_EQ(CutAndList(collect::CutKernel::Blocks, one, "a b A c b").Firsts, (std::vector<std::uint32_t>{0, 1, 3, 4}));
  EXPECT_EQ(CutAndList(collect::CutKernel::Blocks, one, "b c b").Firsts, (std::vector<std::uint32_t>{}));
  collect::ReleaseDistinctTable(one);

  // Chunks of a few hundred words in mixed case, most of them frequent, cut in turn with
  // one table: a record is left out only when its word was listed before, in this chunk
  // or an earlier one; both kernels list the same; a large table lists each word once.
  std::vector<std::string> vocabulary;
  for (std::uint32_t i = 0; i < 400; ++i) {
    std::string word;
    for (std::uint32_t n = i * 2654435761u; word.size() < 1 + i % 13; n = n / 26 + 7 * i) word += static_cast<char>('a' + n % 26);
    if (i % 3 == 0) word[0] = static_cast<char>(word[0] - 0x20);
    vocabulary.push_back(word);
  }
  std::vector<std::string> chunks;
  std::uint32_t state = 1;
  for (int c = 0; c < 6; ++c) {
    std::string text;
    for (int w = 0; w < 700; ++w) {
      state = state * 1103515245u + 12345u;
      const std::uint32_t pick = (state >> 8) % 400;
      text += vocabulary[pick * pick / 400] + (w % 11 == 0 ? "\n" : " ");
    }
    chunks.push_back(text);
  }
  for (const std::size_t sets : {std::size_t{1}, std::size_t{2}, std::size_t{16}, collect::RecentWordSets}) {
    collect::DistinctTable plainTable;
    collect::DistinctTable blockTable;
    ASSERT_TRUE(collect::CreateDistinctTable(plainTable, sets));
    ASSERT_TRUE(collect::CreateDistinctTable(blockTable, sets));
    std::set<std::string> listedBefore;
    std::size_t listedCount = 0;
    for (const std::string& text : chunks) {
      SCOPED_TRACE(::testing::Message() << sets << " sets, " << listedCount << " listed before");
      const Listed plain = CutAndList(collect::CutKernel::Plain, plainTable, text);
      const Listed blocks = CutAndList(collect::CutKernel::Blocks, blockTable, text);
      EXPECT_EQ(plain.Firsts, blocks.Firsts);
      std::uint32_t lengths[collect::LetterCount] = {};
      std::size_t f = 0;
      for (std::uint32_t i = 0; i < blocks.Words.size(); ++i) {
        const std::string& word = blocks.Words[i];
        lengths[word[0] - 'a'] |= std::uint32_t{1} << word.size();
        const bool first = f < blocks.Firsts.size() && blocks.Firsts[f] == i;
        f += first;
        if (!first) {
          EXPECT_EQ(listedBefore.count(word), 1u) << word << " at record " << i;
        }
        listedBefore.insert(word);
      }
      EXPECT_EQ(f, blocks.Firsts.size()) << "the listed records ascend";
      EXPECT_EQ(std::memcmp(lengths, blocks.LengthsOfLetter, sizeof lengths), 0);
      listedCount += blocks.Firsts.size();
    }
    if (sets == collect::RecentWordSets) {
      EXPECT_EQ(listedCount, listedBefore.size());
    }
    if (sets == 1) {
      EXPECT_GT(listedCount, 3 * listedBefore.size());
    }
    collect::ReleaseDistinctTable(plainTable);
    collect::ReleaseDistinctTable(blockTable);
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
  // Under a limit of open files every thread, the caller's too, leaves a descriptor for a
  // file taken in order beside the program's own; the threads kept for the disk go first.
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{20}, std::uint64_t{40},
                                    std::uint64_t{64}, std::uint64_t{1024}, std::uint64_t{1} << 40}) {
    for (unsigned cpus = 1; cpus <= 64; cpus += 7) {
      const collect::ThreadLayout chosen = collect::LayoutForCpus(cpus);
      const collect::ThreadLayout layout = collect::WithinDescriptorLimit(chosen, limit);
      const std::uint64_t threads = 1 + layout.ReadingThreads + layout.DiskWaitThreads;
      EXPECT_TRUE(threads == 1 || threads + collect::ProgramDescriptors <= limit) << limit << " " << cpus;
      EXPECT_LE(layout.ReadingThreads, chosen.ReadingThreads);
      EXPECT_EQ(layout.EnteringGroups, chosen.EnteringGroups);
      if (layout.DiskWaitThreads != chosen.DiskWaitThreads) {
        EXPECT_EQ(threads + collect::ProgramDescriptors, std::max<std::uint64_t>(limit, collect::ProgramDescriptors + 1));
      }
      if (limit >= 1024) {
        EXPECT_EQ(layout.ReadingThreads, chosen.ReadingThreads);
        EXPECT_EQ(layout.DiskWaitThreads, chosen.DiskWaitThreads);
      }
    }
  }
}

// The threads kept for reads from the disk sleep while reads do not wait, and are woken
// when reads begin to wait after a pause (a missed wake would keep them asleep for the
// rest of a cold scan) and when the scan stops (a missed one would never end it).
TEST(ScanThreads, ThreadsKeptForTheDiskSleepUntilReadsWait) {
  collect::DiskWaits disk;
  std::atomic<bool> stopped{false};
  EXPECT_FALSE(collect::ReadsWaitOnDisk(disk, collect::NowNanos()));
  std::atomic<int> woken{0};
  std::thread sleeper([&] {
    collect::SleepUntilDiskWaits(disk, stopped);
    woken.fetch_add(1);
    collect::SleepUntilDiskWaits(disk, stopped);  // reads wait now: returns at once
    woken.fetch_add(1);
  });
  collect::NoteDiskWait(disk, collect::NowNanos());
  sleeper.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_TRUE(collect::ReadsWaitOnDisk(disk, collect::NowNanos()));

  // Long after the last wait, a sleeping thread wakes when the scan stops.
  disk.WaitedAt.store(collect::NowNanos() - 10 * collect::ColdReadNanos);
  std::thread stopping([&] {
    collect::SleepUntilDiskWaits(disk, stopped);
    woken.fetch_add(1);
  });
  stopped.store(true);
  collect::WakeDiskWaiters(disk);
  stopping.join();
  EXPECT_EQ(woken.load(), 3);
  collect::SleepUntilDiskWaits(disk, stopped);  // stopped: never sleeps
}

}  // namespace
