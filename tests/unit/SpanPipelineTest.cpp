// The span pipeline of a large gzip file against zlib inflating it in one pass, with one
// worker, two and all the CPUs': the same text, the same verdict, and at every 64 KiB of
// text the Done figure drawn from the text zlib gives when fed exactly each share's cut.
// Spans of 64 KiB (the layout seam), so that small fixtures have many: spans that start
// in stored, fixed and dynamic blocks and in pigz's flushes, references across spans,
// false block starts put first through the finder's seam, members of one byte and of
// several MB, a second member, NUL padding, and damage in a late span, told only after the
// text before it. Fixtures are deflated here; none is committed.
#if QUORVICK_HAVE_GZIP

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "DeflateReference.h"
#include "ScratchFolder.h"
#include "collect/text/DiskShares.h"
#include "collect/text/SpanPipeline.h"
#include "collect/text/deflate/BlockFinder.h"
#include "platform/Cpus.h"
#include "platform/FaultHook.h"

namespace {

using deflateref::Shape;
constexpr std::size_t TestSpan = std::size_t{1} << 16;

std::atomic<unsigned> ThreadsLeft{0};
bool LimitThreads(platform::FileCall call, const char*) {
  if (call != platform::FileCall::Thread) return false;
  if (ThreadsLeft == 0) return true;
  --ThreadsLeft;
  return false;
}

// zlib's text of the whole file: members one after another, then NUL padding.
deflateref::Outcome ZlibFile(const std::string& file) {
  deflateref::Outcome all;
  std::size_t at = 0;
  do {
    const deflateref::Outcome member = deflateref::ZlibInflate(file.substr(at));
    all.Text += member.Text;
    if (!member.Intact) return all;
    at += member.MemberEnd;
  } while (at < file.size() && file[at] != 0);
  all.Intact = file.find_first_not_of('\0', at) == std::string::npos;
  return all;
}

struct Taken {
  bool Started = false;
  std::string Text;
  collect::FailureKind Failure = collect::FailureKind::None;
  std::uint64_t WorksTaken = 0;
  std::size_t WrongFigures = 0;
  std::string FirstWrong;
};

// The file through a pipeline of `workers` workers, its text taken in pieces of random
// sizes, each figure checked against the rule's at the last mark passed.
Taken TakeAll(const std::string& file, unsigned workers, unsigned seed) {
  Taken taken;
  testing_files::ScratchFolder folder;
  const std::string path = folder.Path + "/file.gz";
  std::ofstream(path, std::ios::binary) << file;
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  std::vector<std::uint64_t> cuts;
  for (unsigned k = 1; k <= collect::ShareCuts; ++k) cuts.push_back(collect::ShareCut(file.size(), k));
  const std::vector<std::uint64_t> cutText = deflateref::ZlibTextAtCuts(file, cuts);
  const std::uint64_t total = ZlibFile(file).Text.size();
  collect::SetSpanLayout(TestSpan, 4096, workers);
  ThreadsLeft = workers;
  platform::SetFaultHook(LimitThreads);
  collect::SpanPipeline* const pipeline = collect::StartSpanPipeline(fd, file.size());
  platform::SetFaultHook(nullptr);
  taken.Started = pipeline != nullptr;
  std::mt19937 random(seed);
  std::vector<unsigned char> buffer(200000);
  while (pipeline != nullptr) {
    const std::size_t want = 1 + random() % (random() % 4 == 0 ? buffer.size() : 3000);
    std::uint64_t figure = 0;
    collect::TextFailure failure{};
    const std::size_t n = collect::TakeSpanText(*pipeline, buffer.data(), want, &figure, &failure);
    taken.Text.append(reinterpret_cast<const char*>(buffer.data()), n);
    taken.Failure = failure.Kind;
    if (failure.Kind != collect::FailureKind::None) break;
    const std::uint64_t mark = taken.Text.size() / collect::DecodedMarkBytes * collect::DecodedMarkBytes;
    unsigned shares = 0;
    while (shares < collect::ShareCuts && cutText[shares] < mark) ++shares;
    const std::uint64_t expected = mark == 0 ? 0 : collect::ShareFigure(file.size(), shares);
    const bool atEnd = taken.Text.size() == total && figure == file.size();
    if (figure != expected && !atEnd && taken.WrongFigures++ == 0) {
      taken.FirstWrong = "at " + std::to_string(taken.Text.size()) + " bytes of text " + std::to_string(figure) +
                         " against " + std::to_string(expected);
    }
    if (n == 0) {
      EXPECT_EQ(figure, file.size()) << "the figure at the end";
      break;
    }
  }
  if (pipeline != nullptr) taken.WorksTaken = collect::SpanWorksTaken(*pipeline);
  collect::StopSpanPipeline(pipeline);
  collect::SetSpanLayout(0, 0);
  close(fd);
  return taken;
}

std::vector<unsigned> Layouts() {
  // Workers side by side whatever the machine's CPUs (a machine of two runs four).
  return {1, 2, std::max(4u, platform::UsableCpus() - 1)};
}

struct FileCase {
  const char* Name;
  std::string File;
};

std::vector<FileCase> IntactFiles() {
  const std::string words = deflateref::Words(700000, 11);
  const Shape stored{{0}, {Z_DEFAULT_STRATEGY}, 0, Z_NO_FLUSH, "", 0};
  const Shape fixed{{6}, {Z_FIXED}, 0, Z_NO_FLUSH, "", 0};
  const Shape pigz{{6}, {Z_DEFAULT_STRATEGY}, 30000, Z_SYNC_FLUSH, "", 0, true};
  const Shape turns{{0, 6, 9, 1}, {Z_DEFAULT_STRATEGY, Z_FIXED, Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}, 9000, Z_BLOCK, "", 0};
  const std::string member = deflateref::Gzip(words);
  // A member longer than the spans looked through for another header (SuitsScanSpans).
  const std::string large = deflateref::Gzip(deflateref::Words(std::size_t{5} << 20, 12), Shape{{1}, {Z_DEFAULT_STRATEGY}, 0, Z_NO_FLUSH, "", 0});
  EXPECT_GT(large.size(), collect::SuitsScanSpans * TestSpan);
  return {
      {"dynamic blocks", member},
      {"stored blocks", deflateref::Gzip(words, stored)},
      {"fixed blocks", deflateref::Gzip(words, fixed)},
      {"pigz's flushes", deflateref::Gzip(words, pigz)},
      {"stored, fixed and dynamic by turns", deflateref::Gzip(words, turns)},
      {"a member of one byte", deflateref::Gzip("x")},
      {"a member of several MB", large},
      {"a second member after the first", large + deflateref::Gzip(deflateref::Words(300000, 13), pigz)},
      {"NUL padding after the member", member + std::string(70000, '\0')},
  };
}

TEST(SpanPipeline, TheTextAndEveryFigureOfIntactFilesAreThoseOfOnePass) {
  for (const FileCase& c : IntactFiles()) {
    const deflateref::Outcome zlib = ZlibFile(c.File);
    ASSERT_TRUE(zlib.Intact) << c.Name;
    for (const unsigned workers : Layouts()) {
      const Taken taken = TakeAll(c.File, workers, workers);
      const std::string how = std::string(c.Name) + ", " + std::to_string(workers) + " workers";
      ASSERT_TRUE(taken.Started) << how;
      EXPECT_EQ(taken.Failure, collect::FailureKind::None) << how;
      EXPECT_TRUE(taken.Text == zlib.Text) << how << ": " << taken.Text.size() << " bytes against " << zlib.Text.size();
      EXPECT_EQ(taken.WrongFigures, 0u) << how << ": " << taken.FirstWrong;
      // Spans decoded ahead are taken (the finder tells no fixed block's start).
      if (c.File.size() > 4 * TestSpan && std::string(c.Name) != "fixed blocks") {
        EXPECT_GT(taken.WorksTaken, 0u) << how;
      }
    }
  }
}

TEST(SpanPipeline, FalseBlockStartsFoundFirstAreThrownAway) {
  // In every span, bits that are no block's start are tried before the finder's own.
  const std::uint64_t falseStarts[] = {3, 8 * 1000 + 5, 8 * 20000 + 1};
  collect::deflate::SetFalseBlockStarts(falseStarts, 3);
  const std::string file = deflateref::Gzip(deflateref::Words(900000, 14));
  const deflateref::Outcome zlib = ZlibFile(file);
  for (const unsigned workers : Layouts()) {
    const Taken taken = TakeAll(file, workers, 7);
    EXPECT_TRUE(taken.Text == zlib.Text) << workers << " workers";
    EXPECT_GT(taken.WorksTaken, 0u) << workers << " workers";
    EXPECT_EQ(taken.WrongFigures, 0u) << taken.FirstWrong;
  }
  collect::deflate::SetFalseBlockStarts(nullptr, 0);
}

TEST(SpanPipeline, DamageIsToldWhenTheTextBeforeItHasBeenTaken) {
  const std::string words = deflateref::Words(900000, 15);
  const std::string member = deflateref::Gzip(words);
  const std::size_t late = member.size() * 4 / 5;
  std::string flipped = member;
  flipped[late] = static_cast<char>(flipped[late] ^ 0x10);
  std::string badCrc = member;
  badCrc[member.size() - 8] = static_cast<char>(badCrc[member.size() - 8] ^ 1);
  std::string badLength = member;
  badLength[member.size() - 1] = static_cast<char>(badLength[member.size() - 1] ^ 1);
  const std::vector<FileCase> damaged = {
      {"a flipped byte in a late span", flipped},
      {"cut short in a late span", member.substr(0, late)},
      {"cut inside the trailer", member.substr(0, member.size() - 3)},
      {"a bad CRC-32", badCrc},
      {"a bad length", badLength},
      {"a byte after the member that starts none", member + "x"},
      {"padding with a byte that is not NUL", member + std::string(5000, '\0') + "x"},
  };
  for (const FileCase& c : damaged) {
    ASSERT_FALSE(ZlibFile(c.File).Intact) << c.Name;
    const std::uint64_t before = deflateref::ZlibTextAtCuts(c.File, {std::min(late, c.File.size()) - 2 * TestSpan})[0];
    for (const unsigned workers : Layouts()) {
      const Taken taken = TakeAll(c.File, workers, 3);
      const std::string how = std::string(c.Name) + ", " + std::to_string(workers) + " workers";
      EXPECT_EQ(taken.Failure, collect::FailureKind::Unreadable) << how;
      // The text well before the damage is delivered, and is the member's (what a one-pass
      // inflate gives on from there up to the damage is no text anyway).
      EXPECT_GE(taken.Text.size(), before) << how;
      EXPECT_TRUE(words.compare(0, before, taken.Text, 0, before) == 0) << how << ": the text before is not the member's";
      EXPECT_EQ(taken.WrongFigures, 0u) << how << ": " << taken.FirstWrong;
    }
  }
}

TEST(SpanPipeline, NoWorkerOrNoGzipHeaderOrAnotherMemberAheadIsNoPipeline) {
  const std::string member = deflateref::Gzip(deflateref::Words(300000, 16));
  EXPECT_FALSE(TakeAll(member, 0, 1).Started) << "no worker";
  EXPECT_FALSE(TakeAll("plain " + member, 1, 1).Started) << "no gzip header";
  EXPECT_FALSE(TakeAll(deflateref::Gzip("small") + member, 1, 1).Started) << "many members: read side by side";
  const std::string later = member + deflateref::Gzip("small");
  EXPECT_GT(collect::SuitsScanSpans * TestSpan, member.size());
  EXPECT_FALSE(TakeAll(later, 1, 1).Started) << "another header among the spans looked through";
}

}  // namespace

#endif  // QUORVICK_HAVE_GZIP
