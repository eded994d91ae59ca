// The bounds of the files opened ahead of the list position: under a limit of open files
// the files held ahead leave DescriptorsKeptBack descriptors free (the limit is read once
// a process, so a child run of this test binary measures it under its own limit), and the
// small compressed files decoded ahead keep at most DecodersAhead decoders, however many
// threads open files at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CompressText.h"
#include "ScratchFolder.h"
#include "collect/ScanTuning.h"
#include "collect/text/FilesAhead.h"
#include "collect/text/TextSource.h"

namespace {

constexpr const char* ChildFolder = "QUORVICK_FILES_AHEAD_FOLDER";

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `count` files named 0..count-1 in the folder, each of `bytes`, and the list of them.
std::string MakeFiles(const std::string& folder, int count, const std::string& bytes) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    Put(folder + "/" + std::to_string(i), bytes);
    list += folder + "/" + std::to_string(i) + "\n";
  }
  Put(folder + "/list", list);
  return folder + "/list";
}

// Files ahead over the list at `path`.
struct Ahead {
  std::unique_ptr<collect::FilesAhead> Files{new collect::FilesAhead};
  std::FILE* List = nullptr;
  explicit Ahead(const std::string& path) {
    List = std::fopen(path.c_str(), "rb");
    EXPECT_NE(List, nullptr);
    std::fseek(List, 0, SEEK_END);
    Files->Window.List.Size = static_cast<std::uint64_t>(std::ftell(List));
    std::fseek(List, 0, SEEK_SET);
    Files->Window.List.File = List;
  }
  ~Ahead() {
    collect::CloseFilesAhead(*Files);
    if (List != nullptr) std::fclose(List);
  }
};

// The child's half: the files opened ahead of the list in the folder, one after another
// until no more may be, and the most descriptors they held, written to a file there.
TEST(FilesAheadChild, OpensAheadUnderItsLimit) {
  const char* const folder = std::getenv(ChildFolder);
  if (folder == nullptr) GTEST_SKIP() << "run by FilesAhead.DescriptorsHeldAheadLeaveTheHeadroom";
  Ahead ahead(std::string(folder) + "/list");
  std::uint64_t most = 0;
  while (collect::OpenAhead(*ahead.Files)) most = std::max(most, collect::OpenSourceDescriptors());
  Put(std::string(folder) + "/most", std::to_string(most));
}

TEST(FilesAhead, DescriptorsHeldAheadLeaveTheHeadroom) {
  testing_files::ScratchFolder folder;
  MakeFiles(folder.Path, 300, "a word\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{200, 200};
    setrlimit(RLIMIT_NOFILE, &limit);
    setenv(ChildFolder, folder.Path.c_str(), 1);
    execl("/proc/self/exe", "unit_tests", "--gtest_filter=FilesAheadChild.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string most = testing_files::Slurp(folder.Path + "/most");
  ASSERT_FALSE(most.empty());
  // 200 - 128: the files ahead stop there, and reach it (the window holds 128).
  EXPECT_EQ(std::stoull(most), 200 - collect::DescriptorsKeptBack);
}

// Many threads open small gzip files ahead at once, each file's text longer than its
// chunks decoded ahead, so that each keeps its decoder: at most DecodersAhead are kept.
TEST(FilesAhead, DecodersKeptAheadAreBoundedOnEveryThread) {
  if (!collect::FormBuilt(collect::TextForm::Gzip)) GTEST_SKIP() << "this build has no gzip decoder";
  testing_files::ScratchFolder folder;
  std::string text;
  while (text.size() < (collect::PredecodedChunks + 2) * collect::ScanChunkBytes) text += "words again and again ";
  const std::string packed = testtext::Compress(collect::TextForm::Gzip, text);
  ASSERT_LT(packed.size(), collect::LargeFileBytes);
  Ahead ahead(MakeFiles(folder.Path, 60, packed));
  std::atomic<unsigned> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&] {
      while (collect::OpenAhead(*ahead.Files)) {
        const unsigned live = ahead.Files->Budget.LiveDecoders.load();
        unsigned seen = most.load();
        while (live > seen && !most.compare_exchange_weak(seen, live)) {
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most.load(), collect::DecodersAhead);
  EXPECT_LE(ahead.Files->Budget.LiveDecoders.load(), collect::DecodersAhead);
  EXPECT_GT(ahead.Files->Budget.LiveDecoders.load(), 0u);
}

// Small compressed files decoded ahead count only their text's bytes in the budget, not a
// whole chunk each: a window of them is all decoded ahead (at 64 KiB a file, the budget
// held 256), each closed once its text is decoded; taken in order they give their text
// and the whole budget back.
TEST(FilesAhead, SmallTextsDecodedAheadTakeOnlyTheirBytes) {
  if (!collect::FormBuilt(collect::TextForm::Gzip)) GTEST_SKIP() << "this build has no gzip decoder";
  testing_files::ScratchFolder folder;
  constexpr int Count = 400;
  static_assert(Count <= collect::OpenAheadFiles && Count * collect::ScanChunkBytes > collect::PredecodedBudget);
  std::string text;
  while (text.size() < 5000) text += "small files of words ";
  Ahead ahead(MakeFiles(folder.Path, Count, testtext::Compress(collect::TextForm::Gzip, text)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (collect::OpenAhead(*ahead.Files)) {
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(ahead.Files->Budget.Bytes.load(), Count * (text.size() + 64));
  std::vector<unsigned char> data(collect::ScanChunkBytes);
  for (int i = 0; i < Count; ++i) {
    SCOPED_TRACE(i);
    collect::TakenFile taken;
    ASSERT_TRUE(collect::TakeNextFile(*ahead.Files, taken));
    EXPECT_EQ(taken.File.Source.Fd, -1);
    ASSERT_EQ(taken.File.Predecoded.Count, 1u);
    std::size_t length = 0;
    bool last = false;
    std::uint64_t diskRead = 0;
    ASSERT_TRUE(collect::TakePredecodedChunk(*ahead.Files, taken.File.Predecoded, data.data(), &length, &last, &diskRead));
    EXPECT_TRUE(last);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), length), text);
    EXPECT_EQ(diskRead, taken.File.Source.DiskSize);
  }
  EXPECT_EQ(ahead.Files->Budget.Bytes.load(), 0u);
}

}  // namespace
