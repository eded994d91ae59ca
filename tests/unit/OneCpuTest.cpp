// One CPU runs everything on one thread: after the scan too, no helper thread is asked for
// by the unsorted flush, the new file's writeback, the reload, the sort or the sorted
// rewrite. The same pieces on two CPUs ask for helpers, so the count can see them.
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "ScratchFolder.h"
#include "collect/store/UnsortedFlush.h"
#include "collect/store/WordInsertion.h"
#include "collect/store/WordStore.h"
#include "platform/FaultHook.h"
#include "platform/OutFilePlace.h"
#include "platform/ReplacedFile.h"
#include "sort/SortMethod.h"
#include "sort/SortedRewrite.h"
#include "sort/WordListReload.h"

namespace {

std::atomic<unsigned> threadAsks{0};
bool CountThreadAsks(platform::FileCall call, const char*) {
  if (call == platform::FileCall::Thread) threadAsks.fetch_add(1);
  return false;
}

// The process's CPUs cut down to the first `count` it may use, while it lives.
struct OnCpus {
  cpu_set_t Before;
  bool Set = false;
  explicit OnCpus(int count) {
    CPU_ZERO(&Before);
    if (sched_getaffinity(0, sizeof Before, &Before) != 0 || CPU_COUNT(&Before) < count) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &Before)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    Set = sched_setaffinity(0, sizeof set, &set) == 0;
  }
  ~OnCpus() {
    if (Set) sched_setaffinity(0, sizeof Before, &Before);
  }
};

// Distinct words of eight letters: the number in base 26.
std::string Word(std::uint32_t number) {
  std::string word(8, 'a');
  for (std::size_t i = 0; i < word.size(); ++i, number /= 26) word[i] = static_cast<char>('a' + number % 26);
  return word;
}

struct AfterTheScan {
  unsigned Flush = 0, Reload = 0, Sort = 0, Rewrite = 0;
};

// Phase one's flush into a new file over an old list (so its writeback may start), and
// phase two on the list written, counting the helper threads each piece asks for. The
// list is long enough that each piece would share its work: 600,000 lines, 6 MB.
AfterTheScan CountAsks(const std::string& folder) {
  AfterTheScan asks;
  const std::string target = folder + "/words.txt";
  std::ofstream(target, std::ios::binary) << "old\r\n";
  collect::WordStore store;
  EXPECT_TRUE(collect::AllocateWordStore(store, collect::ComputeLayout(1023 * 1024)));
  collect::InitialiseWordStore(store);
  collect::WordLookup lookup;
  collect::CreateWordLookup(lookup);
  constexpr std::uint32_t Words = 600000;
  for (std::uint32_t i = 0; i < Words; ++i) {
    const std::string word = Word(i * 7919u);
    collect::EnterWord(store, lookup, collect::MakeWordKey(reinterpret_cast<const unsigned char*>(word.data()), 8));
  }
  collect::ReleaseWordLookup(lookup);
  std::FILE* const console = std::tmpfile();
  platform::FileAt place;
  EXPECT_TRUE(platform::FindOutFile(target.c_str(), &place));
  platform::SetFaultHook(CountThreadAsks);

  threadAsks = 0;
  platform::ReplacedFile file;
  shared::RunTotals totals{};
  EXPECT_TRUE(platform::BeginReplacement(place, file));
  EXPECT_TRUE(collect::FlushUnsortedWords(store, totals, file.Stream));
  EXPECT_TRUE(platform::FinishReplacement(file));
  asks.Flush = threadAsks.exchange(0);

  sort::WordList list;
  EXPECT_EQ(sort::LoadWordList(place, file.Written, list, console), sort::ReloadOutcome::Loaded);
  EXPECT_EQ(list.LineCount, Words);
  asks.Reload = threadAsks.exchange(0);
  sort::SortWordList(sort::SortMethod::MultiKeyQuickSortX26Sort, list.LineIndex, list.LineCount, console);
  asks.Sort = threadAsks.exchange(0);
  EXPECT_EQ(sort::RewriteSortedList(place, file.Written, list.LineIndex, list.LineCount), sort::RewriteOutcome::Written);
  asks.Rewrite = threadAsks.exchange(0);

  platform::SetFaultHook(nullptr);
  sort::ReleaseWordList(list);
  platform::ReleaseOutFile(place);
  collect::ReleaseWordStore(store);
  std::fclose(console);
  return asks;
}

TEST(OneCpu, NoHelperThreadIsAskedForAfterTheScan) {
  {
    const OnCpus one(1);
    ASSERT_TRUE(one.Set);
    testing_files::ScratchFolder folder;
    const AfterTheScan asks = CountAsks(folder.Path);
    EXPECT_EQ(asks.Flush, 0u) << "the unsorted flush's helper or the new file's writeback";
    EXPECT_EQ(asks.Reload, 0u);
    EXPECT_EQ(asks.Sort, 0u);
    EXPECT_EQ(asks.Rewrite, 0u) << "the sorted rewrite's gatherers or the new file's writeback";
  }
  const OnCpus two(2);
  if (!two.Set) GTEST_SKIP() << "one CPU only: the helpers of two cannot be counted";
  testing_files::ScratchFolder folder;
  const AfterTheScan asks = CountAsks(folder.Path);
  EXPECT_EQ(asks.Flush, 2u) << "the unsorted flush's helper and the new file's writeback";
  EXPECT_GE(asks.Reload, 1u);
  EXPECT_GE(asks.Sort, 1u);
  EXPECT_EQ(asks.Rewrite, 2u) << "one gatherer and the new file's writeback";
}

}  // namespace
