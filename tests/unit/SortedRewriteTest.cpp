// The sorted list written over the unsorted one, with its lines gathered ahead by helper
// threads for a long list: the same bytes as one thread writes them, and on a failed
// write the unsorted list stays and nothing waits for ever.
#include "sort/SortedRewrite.h"

#include "platform/OutFilePlace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/FileAccess.h"
#include "ScratchFolder.h"

namespace {

using testing_files::Names;
using testing_files::Slurp;

// Each write is slow, so that the gatherers are as far ahead as they may go, waiting for
// a buffer, when one fails.
std::atomic<int> writesLeft{0};
bool FailAWrite(platform::FileCall call, const char*) {
  if (call != platform::FileCall::Write) return false;
  usleep(3000);
  return writesLeft.fetch_sub(1) == 0;
}
bool RefuseThreads(platform::FileCall call, const char*) { return call == platform::FileCall::Thread; }

class SortedRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Folder.Path.empty());
    Target = Folder.Path + "/words.txt";
    std::ofstream(Target, std::ios::binary) << "unsorted\r\n";
    const int fd = open(Target.c_str(), O_RDONLY);
    Written = platform::IdentityOf(fd);
    close(fd);
    // 600,000 lines (37 blocks, more than the gatherers keep ahead): words, longer lines so that some blocks do not fit their buffer,
    // and one line longer than any buffer.
    std::mt19937 random(3);
    for (int i = 0; i < 600000; ++i) {
      std::string line(1 + random() % (i % 1000 == 0 ? 300 : 31), 'a');
      for (char& c : line) c = static_cast<char>('a' + random() % 26);
      Lines.push_back(line);
    }
    Lines.push_back(std::string(3 << 20, 'q'));
    for (const std::string& line : Lines) {
      Index.push_back(reinterpret_cast<sort::SortEntry>(line.c_str()));
      Expected += line + "\r\n";
    }
  }
  void TearDown() override {
    platform::SetFaultHook(nullptr);
    platform::ReleaseOutFile(Place);
  }
  sort::RewriteOutcome Rewrite() {
    if (Place.Directory < 0 && !platform::FindOutFile(Target.c_str(), &Place)) return sort::RewriteOutcome::CannotCreate;
    return sort::RewriteSortedList(Place, Written, Index.data(), static_cast<std::uint32_t>(Index.size()));
  }
  testing_files::ScratchFolder Folder;
  std::string Target;
  platform::FileAt Place;
  platform::FileIdentity Written;
  std::vector<std::string> Lines;
  std::vector<sort::SortEntry> Index;
  std::string Expected;
};

TEST_F(SortedRewriteTest, LinesGatheredAheadAreWrittenInOrder) {
  ASSERT_EQ(Rewrite(), sort::RewriteOutcome::Written);
  EXPECT_TRUE(Slurp(Target) == Expected);
  EXPECT_EQ(Names(Folder.Path), std::vector<std::string>{"words.txt"});
}

TEST_F(SortedRewriteTest, WithoutHelperThreadsTheBytesAreTheSame) {
  platform::SetFaultHook(RefuseThreads);
  ASSERT_EQ(Rewrite(), sort::RewriteOutcome::Written);
  EXPECT_TRUE(Slurp(Target) == Expected);
}

// The first write, one in the middle, and the last but one; the gatherers are ahead then.
TEST_F(SortedRewriteTest, AFailedWriteLeavesTheUnsortedList) {
  for (int fail : {0, 3, 6}) {
    SCOPED_TRACE(fail);
    writesLeft = fail;
    platform::SetFaultHook(FailAWrite);
    EXPECT_EQ(Rewrite(), sort::RewriteOutcome::CannotWrite);
    platform::SetFaultHook(nullptr);
    EXPECT_EQ(Slurp(Target), "unsorted\r\n");
    EXPECT_EQ(Names(Folder.Path), std::vector<std::string>{"words.txt"});
  }
}

}  // namespace
