// Replacing an existing file while its writeback helper runs: the new lines take the old
// file's place whole, or the old file stays and the new one is gone.
#include "platform/ReplacedFile.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <vector>
#include <string>

namespace {

using testing_files::Names;
using testing_files::Slurp;

class ReplacedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Folder.Path.empty());
    Target = Folder.Path + "/words.txt";
    std::ofstream(Target, std::ios::binary) << "old\r\n";
    ASSERT_TRUE(platform::FindOutFile(Target.c_str(), &Place));
  }
  void TearDown() override { platform::ReleaseOutFile(Place); }
  // Several MB in many writes, so the helper starts the writeback more than once.
  static bool WriteLines(std::FILE* out, std::string* written) {
    std::string line;
    for (int i = 0; i < 400000; ++i) {
      line = "word" + std::to_string(i) + "\r\n";
      if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) return false;
      *written += line;
      if (i % 50000 == 0) usleep(5000);
    }
    return true;
  }
  testing_files::ScratchFolder Folder;
  std::string Target;
  platform::FileAt Place;
};

TEST_F(ReplacedFileTest, FinishedReplacementTakesThePlaceWhole) {
  platform::ReplacedFile file;
  ASSERT_TRUE(platform::BeginReplacement(Place, file));
  std::string written;
  ASSERT_TRUE(WriteLines(file.Stream, &written));
  ASSERT_TRUE(platform::FinishReplacement(file));
  EXPECT_EQ(file.Writeback, nullptr);
  EXPECT_EQ(Slurp(Target), written);
  EXPECT_EQ(Names(Folder.Path), std::vector<std::string>{"words.txt"});

  // Phase two's rewrite over the file just written.
  platform::ReplacedFile again;
  ASSERT_TRUE(platform::BeginRewrite(Place, file.Written, again));
  std::string rewritten;
  ASSERT_TRUE(WriteLines(again.Stream, &rewritten));
  ASSERT_TRUE(platform::FinishReplacement(again));
  EXPECT_EQ(Slurp(Target), rewritten);
  EXPECT_EQ(Names(Folder.Path), std::vector<std::string>{"words.txt"});
}

TEST_F(ReplacedFileTest, AbandonedReplacementLeavesTheOldFile) {
  platform::ReplacedFile file;
  ASSERT_TRUE(platform::BeginReplacement(Place, file));
  std::string written;
  ASSERT_TRUE(WriteLines(file.Stream, &written));
  platform::AbandonReplacement(file);
  EXPECT_EQ(file.Writeback, nullptr);
  EXPECT_EQ(Slurp(Target), "old\r\n");
  EXPECT_EQ(Names(Folder.Path), std::vector<std::string>{"words.txt"});
}

}  // namespace
