// Large compressed files read by their units (bzip2 blocks, gzip members, zstd frames)
// and xz files of several blocks: decoded on worker threads and by the reader alone, they
// give the same text as the stock tool's decompression and the same figures of disk
// bytes at every piece; false unit starts are dropped; damage in the middle of a file,
// found ahead, fails the read only after the text before it. Fixtures are made here with
// the stock compressors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#if QUORVICK_HAVE_GZIP
#include "DeflateReference.h"
#endif

#include "SampleText.h"
#include "collect/text/DecodeTuning.h"
#include "collect/text/DiskShares.h"
#include "collect/text/FormRecord.h"
#include "collect/text/GzipInflaters.h"
#include "collect/text/TextDecoders.h"
#include "collect/text/TextSource.h"
#include "collect/text/UnitCandidates.h"
#include "collect/text/UnitPipeline.h"

namespace {

using collect::TextForm;

struct Read {
  std::string Text;
  bool Failed = false;
  collect::FailureKind Kind = collect::FailureKind::None;
  std::vector<std::uint64_t> DiskReads;
  std::uint64_t DiskRead = 0;
};

#if QUORVICK_HAVE_GZIP
// The text of each share cut of a gzip file by the rule of the figures (DiskShares.h):
// what zlib, which decodes every whole symbol it has, makes from the cut's prefix. Index k,
// 1 to 63.
std::vector<std::uint64_t> CutTexts(const std::string& bytes) {
  std::vector<std::uint64_t> cuts;
  for (unsigned k = 1; k <= collect::ShareCuts; ++k) cuts.push_back(collect::ShareCut(bytes.size(), k));
  std::vector<std::uint64_t> texts = deflateref::ZlibTextAtCuts(bytes, cuts);
  texts.insert(texts.begin(), 0);
  return texts;
}

// The figures of a gzip file read in pieces of 64 KiB, by the rule: at each mark, the
// shares whose cut's text is below it; at the end, the file's size.
void ExpectShares(const std::string& bytes, const std::vector<std::uint64_t>& figures, std::uint64_t textLength) {
  const std::vector<std::uint64_t> texts = CutTexts(bytes);
  std::uint64_t mark = 0;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    mark = std::min<std::uint64_t>(mark + collect::DecodedMarkBytes, textLength);
    unsigned shares = 0;
    for (unsigned k = 1; k <= collect::ShareCuts; ++k) shares += texts[k] < mark ? 1 : 0;
    const bool last = i + 1 == figures.size() && mark % collect::DecodedMarkBytes != 0;
    EXPECT_EQ(figures[i], last ? bytes.size() : collect::ShareFigure(bytes.size(), shares)) << "at the mark " << mark;
  }
}
#endif

class ParallelDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvick-parallel-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    collect::AllowDecodeThreads(true);
    collect::SetExtraUnitCandidates(nullptr, 0);
    std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The stock tool's output for the text, or "" when the tool is missing.
  std::string Packed(const std::string& command, const std::string& text) const {
    Put("plain", text);
    const std::string line = command + " < '" + Path("plain") + "' > '" + Path("packed") + "' 2>/dev/null";
    const int status = std::system(line.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return Get("packed");
  }

  // Reads the file in pieces of 64 KiB, as the scan does, with or without decode threads.
  // With `pause`, the reader waits that long after its first piece (the workers fill
  // every piece they may meanwhile).
  Read ReadFile(const std::string& bytes, bool threads, std::chrono::milliseconds pause = {}) const {
    Put("file", bytes);
    collect::AllowDecodeThreads(threads);
    Read read;
    collect::TextSource source;
    EXPECT_EQ(collect::OpenTextSource(Path("file").c_str(), source), collect::SourceOpened::Opened);
    std::vector<unsigned char> buffer(std::size_t{1} << 16);
    for (;;) {
      const std::size_t got = collect::ReadTextSource(source, buffer.data(), buffer.size(), &read.Failed);
      if (got == 0) break;
      read.Text.append(reinterpret_cast<const char*>(buffer.data()), got);
      read.DiskReads.push_back(source.DiskRead);
      if (read.DiskReads.size() == 1) std::this_thread::sleep_for(pause);
    }
    read.DiskRead = source.DiskRead;
    read.Kind = source.Failure.Kind;
    collect::CloseTextSource(source);
    collect::AllowDecodeThreads(true);
    return read;
  }

  // Both layouts give the text and the same figures, rising to the file's size.
  void ExpectText(const std::string& bytes, const std::string& text) const {
    ASSERT_GT(bytes.size(), std::size_t{1} << 20) << "a large file";
    const Read alone = ReadFile(bytes, false);
    EXPECT_FALSE(alone.Failed) << alone.Text.size() << " of " << text.size() << " bytes";
    EXPECT_TRUE(alone.Text == text) << alone.Text.size() << " of " << text.size() << " bytes";
    EXPECT_TRUE(std::is_sorted(alone.DiskReads.begin(), alone.DiskReads.end()));
    EXPECT_EQ(alone.DiskRead, bytes.size());
#if QUORVICK_HAVE_GZIP
    if (bytes[0] == '\x1F' && bytes[1] == '\x8B') ExpectShares(bytes, alone.DiskReads, text.size());
#endif
    for (int round = 0; round < 2; ++round) {
      const Read workers = ReadFile(bytes, true);
      EXPECT_FALSE(workers.Failed);
      EXPECT_TRUE(workers.Text == text);
      EXPECT_EQ(workers.DiskReads, alone.DiskReads);
    }
  }

  std::filesystem::path dir_;
};

struct Tool {
  const char* Name;
  TextForm Form;
  const char* Command;  // the whole text at once
  const char* Piece;    // each piece of it, the outputs concatenated ("" for none)
};

// bzip2 at 100 kB blocks and lbzip2's streams; xz of many blocks; gzip members and pigz;
// pzstd's frames (skippable frames between them) and frames concatenated.
const Tool Tools[] = {
    {"bzip2 -1", TextForm::Bzip2, "bzip2 -1 -c", "bzip2 -9 -c"},
    {"lbzip2", TextForm::Bzip2, "lbzip2 -9 -n 3 -c", ""},
    {"xz -T", TextForm::Xz, "xz -1 -T3 --block-size=196608 -c", ""},
    {"gzip members", TextForm::Gzip, "pigz -p 3 -c", "gzip -1 -c"},
    {"zstd frames", TextForm::Zstd, "pzstd -q -p 3 -1 -c", "zstd -q -1 -c"},
    {"lz4 frames", TextForm::Lz4, "lz4 -q -1 -c", "lz4 -q -1 -BX -c"},
};

// Pieces of whole multiples of 64 KiB (unit ends at the ends of the scan's chunks) and of
// odd lengths, a few of them empty.
std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (std::size_t i = 0; at < text.size(); ++i) {
    const std::size_t length = i % 3 == 0 ? (std::size_t{1} << 17) * (1 + i % 4) : i % 5 == 4 ? 0 : 90001 + 7919 * i;
    pieces.push_back(text.substr(at, length));
    at += std::min(length, text.size() - at);
  }
  return pieces;
}

TEST_F(ParallelDecode, EveryLayoutGivesTheTextAndTheSameFigures) {
  const std::string text = testtext::SampleText(std::size_t{7} << 20, 1);
  for (const Tool& tool : Tools) {
    if (!collect::FormBuilt(tool.Form)) continue;
    SCOPED_TRACE(tool.Name);
    const std::string whole = Packed(tool.Command, text);
    if (whole.empty()) {
      ADD_FAILURE() << tool.Command << " is missing";
      continue;
    }
    ExpectText(whole, text);
    if (*tool.Piece == '\0') continue;
    std::string joined;
    for (const std::string& piece : Pieces(text)) joined += Packed(tool.Piece, piece);
    ExpectText(joined, text);
    if (tool.Form == TextForm::Zstd) {
      // Skippable frames between the frames, and a frame with a window of 16 MiB that only
      // the reader decodes.
      const std::string skippable("\x5E\x2A\x4D\x18\x03\x00\x00\x00xyz", 11);
      ExpectText(skippable + joined + skippable + Packed("zstd -q -1 --long=24 -c", text.substr(0, 300000)) + skippable,
                 text + text.substr(0, 300000));
    }
  }
}

#if QUORVICK_HAVE_GZIP
// The text ISA-L has made from the first `cut` bytes of a member, its output never full.
std::uint64_t IsalTextAt(const std::string& member, std::size_t cut) {
  const collect::StreamForm& isal = *collect::GzipIsalInflater();
  collect::TextFailure failure;
  void* const state = isal.Create(member.size(), &failure);
  const auto* in = reinterpret_cast<const unsigned char*>(member.data());
  EXPECT_TRUE(isal.StartMember(state, in, cut, true, &failure));
  std::vector<unsigned char> out(std::size_t{1} << 20);
  std::uint64_t made = 0;
  std::size_t at = 0;
  for (;;) {
    const collect::FormStep step = isal.Step(state, in + at, cut - at, out.data(), out.size(), false);
    at += step.Consumed;
    made += step.Produced;
    if (step.Failure.Kind != collect::FailureKind::None || step.MemberEnd || (at == cut && step.Produced < out.size())) break;
  }
  isal.Release(state);
  return made;
}

// A mark of the text inside the slack of ISA-L's text at a cut: ISA-L, out of input at the
// cut, still holds the literals that end the first 64 KiB of text, which zlib has made.
// The member is followed by NUL padding, so that the first cut falls on that byte; the
// figure at the first mark is then the exact rule's (no share yet), found by decoding
// again, in every layout.
TEST_F(ParallelDecode, GzipMarkInsideTheLibrarysSlackTakesTheExactText) {
  if (collect::GzipIsalInflater() == nullptr) GTEST_SKIP() << "no ISA-L in this build";
  const std::uint64_t mark = collect::DecodedMarkBytes;
  for (unsigned seed = 0; seed < 64; ++seed) {
    const std::string text = testtext::SampleText(mark + 4000, 100 + seed);
    const std::string member = Packed("gzip -6 -c", text);
    ASSERT_FALSE(member.empty());
    // The least prefix from which zlib makes the mark's text.
    std::size_t cut = 0;
    for (std::size_t lo = 0, hi = member.size(); lo < hi;) {
      const std::size_t mid = (lo + hi) / 2;
      std::string prefix = member.substr(0, mid);
      z_stream z{};
      inflateInit2(&z, 16 + 15);
      std::vector<unsigned char> out(text.size() + 16);
      z.next_in = reinterpret_cast<Bytef*>(prefix.data());
      z.avail_in = static_cast<uInt>(prefix.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      inflate(&z, Z_NO_FLUSH);
      const bool enough = z.total_out >= mark;
      inflateEnd(&z);
      if (enough) hi = mid; else lo = mid + 1;
      cut = hi;
    }
    if (IsalTextAt(member, cut) >= mark) continue;
    // The first cut is ceil(size / 64) - 1 bytes.
    const std::string bytes = member + std::string(64 * cut + 1 - member.size(), '\0');
    ASSERT_EQ(collect::ShareCut(bytes.size(), 1), cut);
    ExpectText(bytes, text);
    const Read read = ReadFile(bytes, false);
    ASSERT_FALSE(read.DiskReads.empty());
    EXPECT_EQ(read.DiskReads[0], 0u) << "the text of the first cut reaches the mark";
    return;
  }
  ADD_FAILURE() << "no member whose mark falls in ISA-L's slack";
}
#endif

// Text lent rather than copied (as the scan's reading threads take it): the runs of each
// lease, copied when it ends, make the text, while 32 leases are still out as more is
// taken, and the last of them after the file is closed; the figures are the copying
// read's. One member has one worker, which decodes into the pieces given back as soon as
// it has as many out as it may (a piece given back while lent is written over).
TEST_F(ParallelDecode, LentTextIsTheTextAndOutlivesItsFile) {
  if (!collect::FormBuilt(TextForm::Gzip)) GTEST_SKIP() << "no gzip decoder";
  const std::string text = testtext::SampleText(collect::UnitPieceBytes * (collect::UnitPiecesPerWorker + 40), 5);
  const std::string bytes = Packed("gzip -1 -c", text);
  ASSERT_GT(bytes.size(), std::size_t{1} << 20);
  const Read copied = ReadFile(bytes, true);
  ASSERT_FALSE(copied.Failed);
  struct Out {
    std::vector<unsigned char> Buffer = std::vector<unsigned char>(std::size_t{1} << 16);
    collect::TextLease Lease;
    std::size_t Got = 0;
  };
  std::vector<std::unique_ptr<Out>> out;
  std::size_t ended = 0;
  std::size_t lent = 0;
  Read read;
  const auto endOne = [&] {
    Out& o = *out[ended++];
    collect::EndTextLease(o.Lease);
    EXPECT_EQ(o.Lease.Count, 0u);
    read.Text.append(reinterpret_cast<const char*>(o.Buffer.data()), o.Got);
  };
  collect::TextSource source;
  ASSERT_EQ(collect::OpenTextSource(Path("file").c_str(), source), collect::SourceOpened::Opened);
  for (;;) {
    out.push_back(std::make_unique<Out>());
    Out& o = *out.back();
    o.Got = collect::ReadTextSource(source, o.Buffer.data(), o.Buffer.size(), &read.Failed, &o.Lease);
    lent += o.Lease.Count != 0;
    if (o.Got == 0) break;
    read.DiskReads.push_back(source.DiskRead);
    if (out.size() - ended > 32) endOne();
  }
  collect::CloseTextSource(source);
  while (ended < out.size()) endOne();
  EXPECT_FALSE(read.Failed);
  EXPECT_GT(lent, read.DiskReads.size() / 2);
  EXPECT_TRUE(read.Text == text) << read.Text.size() << " of " << text.size() << " bytes";
  EXPECT_EQ(read.DiskReads, copied.DiskReads);
}

// Candidate starts inside units (as a magic inside a block's data gives them): a block
// decoded to such a candidate fails and is decoded on to the next one; a unit started at
// one is thrown away.
TEST_F(ParallelDecode, FalseCandidatesAreDropped) {
  const std::string text = testtext::SampleText(std::size_t{6} << 20, 2);
  for (const Tool& tool : {Tools[0], Tools[3]}) {
    if (!collect::FormBuilt(tool.Form)) continue;
    SCOPED_TRACE(tool.Name);
    std::string joined;
    for (const std::string& piece : Pieces(text)) joined += Packed(tool.Piece, piece);
    ASSERT_FALSE(joined.empty());
    const Read honest = ReadFile(joined, false);
    std::vector<std::uint64_t> extra;
    for (std::uint64_t bit = 12345; bit < joined.size() * 8; bit += 1999993) extra.push_back(bit);
    collect::SetExtraUnitCandidates(extra.data(), extra.size());
    ExpectText(joined, text);
    EXPECT_EQ(ReadFile(joined, true).DiskReads, honest.DiskReads);
    collect::SetExtraUnitCandidates(nullptr, 0);
  }
}

// A bzip2 block magic again and again: each is a candidate block that does not decode.
std::string FalseBlockMagics(std::size_t count) {
  std::string magics;
  for (std::size_t i = 0; i < count; ++i) magics += "1AY&SY";
  return magics;
}

// A stream header and then nothing but block magics, 2.4 MB of them: each candidate is
// decoded once (to where it fails), not once for every candidate after it, and the file
// is refused in every layout.
TEST_F(ParallelDecode, AFileOfFalseBlockMagicsIsRefused) {
  if (!collect::FormBuilt(TextForm::Bzip2)) GTEST_SKIP() << "no bzip2 decoder";
  const std::string bytes = "BZh9" + FalseBlockMagics(400000);
  for (const bool threads : {false, true}) {
    const Read read = ReadFile(bytes, threads);
    EXPECT_TRUE(read.Failed) << threads;
    EXPECT_TRUE(read.Text.empty()) << threads;
  }
}

// The text decoded ahead keeps to its cap while the reader stops after its first piece:
// one gzip member of 40 MiB of text (one worker, a cap of 192 pieces of 64 KiB), and a
// small member followed by three of 24 MiB each (a worker each, the later members ahead
// holding every piece but those of the front). The reader, waiting for the front's text,
// gives back the pieces it is done with first, so the front goes on: it never waits for
// a piece that only the reader holds.
TEST_F(ParallelDecode, TextAheadKeepsToItsCapAndTheFrontAlwaysGoesOn) {
  if (!collect::FormBuilt(TextForm::Gzip)) GTEST_SKIP() << "no gzip decoder";
  // Text that repeats within deflate's window: a member of many MiB is a few KiB on disk,
  // so the finder names every member at once and each gets a worker.
  const auto repeated = [](std::size_t bytes, unsigned seed) {
    const std::string piece = testtext::SampleText(16000, seed).substr(0, 16000);
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
  };
  const std::string one = repeated(std::size_t{40} << 20, 4);
  const std::string small = testtext::SampleText(100000, 5);
  const std::string later = repeated(std::size_t{24} << 20, 6);
  const std::string oneMember = Packed("gzip -1 -c", one);
  const std::string laterMember = Packed("gzip -1 -c", later);
  const std::string members = Packed("gzip -1 -c", small) + laterMember + laterMember + laterMember;
  ASSERT_FALSE(oneMember.empty());
  for (const auto& [bytes, text] : {std::pair{oneMember, one}, std::pair{members, small + later + later + later}}) {
    const Read read = ReadFile(bytes, true, std::chrono::milliseconds(300));
    EXPECT_FALSE(read.Failed);
    EXPECT_TRUE(read.Text == text) << read.Text.size() << " of " << text.size() << " bytes";
  }
  EXPECT_EQ(collect::UnitPiecesPastCap(), 0u);
}

// Damage in the middle, while later units are decoded ahead, and at the end: the read
// fails in every layout after the same text, all of it what the file holds before the
// damage.
TEST_F(ParallelDecode, DamageFailsInOrderInEveryLayout) {
  const std::string text = testtext::SampleText(std::size_t{6} << 20, 3);
  for (const Tool& tool : Tools) {
    if (!collect::FormBuilt(tool.Form)) continue;
    SCOPED_TRACE(tool.Name);
    const std::string good = Packed(tool.Command, text);
    ASSERT_FALSE(good.empty());
    std::string flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x24);
    std::string badCheck = good;
    badCheck[good.size() - 3] = static_cast<char>(badCheck[good.size() - 3] ^ 0x01);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"bad data in the middle", flipped},
        {"cut in the middle", good.substr(0, good.size() / 2 + 77)},
        {"cut by one byte", good.substr(0, good.size() - 1)},
        {"bad check at the end", badCheck},
        {"trailing garbage", good + "more words\n"},
        {"zeros after the end", good + std::string(99, '\0')},
        {"false bzip2 block magics after the end", good + FalseBlockMagics(100000)},
    };
    for (const auto& [name, bytes] : cases) {
      SCOPED_TRACE(name);
      // NUL bytes after the last gzip member are padding (TextSourceTest).
      if (tool.Form == TextForm::Gzip && std::string(name) == "zeros after the end") continue;
      const Read alone = ReadFile(bytes, false);
      EXPECT_TRUE(alone.Failed);
      // Bad data may give text of its own before a check finds it; a file cut short gives
      // only what it holds.
      if (std::string(name).rfind("cut", 0) == 0) {
        EXPECT_EQ(text.compare(0, alone.Text.size(), alone.Text), 0);
      }
      for (int round = 0; round < 2; ++round) {
        const Read workers = ReadFile(bytes, true);
        EXPECT_TRUE(workers.Failed);
        EXPECT_TRUE(workers.Text == alone.Text) << workers.Text.size() << " against " << alone.Text.size();
        EXPECT_EQ(workers.DiskReads, alone.DiskReads);
      }
    }
  }
}

// Members and frames of many sizes one after another, most of them small (none to 700
// bytes of text), taken in batches by the workers: some end in a piece behind others, some
// do not fit in the room left and start a piece of their own, some take several pieces.
// The file's text and its members' offsets, from each size packed once by the stock tool.
struct SmallUnits {
  std::string Bytes;
  std::string Text;
  std::vector<std::size_t> Starts;  // each member's first byte
  std::vector<std::size_t> Lengths;  // and its text
};

TEST_F(ParallelDecode, SmallUnitsInBatchesGiveTheSameTextAndFigures) {
  const std::string sample = testtext::SampleText(std::size_t{1} << 20, 4);
  const std::size_t tiny[] = {0, 1, 7, 60, 700};
  const std::size_t large[] = {5000, 20000, 33000, 47000, 70000, 150000};
  for (const Tool& tool : {Tools[3], Tools[4]}) {
    if (!collect::FormBuilt(tool.Form)) continue;
    SCOPED_TRACE(tool.Name);
    std::vector<std::string> texts, packed;
    for (const std::size_t length : tiny) texts.push_back(sample.substr(length * 3, length));
    for (const std::size_t length : large) texts.push_back(sample.substr(length, length));
    for (const std::string& piece : texts) packed.push_back(Packed(tool.Piece, piece));
    ASSERT_FALSE(packed.back().empty()) << tool.Piece;
    SmallUnits units;
    for (std::size_t i = 0; units.Bytes.size() < (std::size_t{5} << 19); ++i) {
      const std::size_t which = i % 8 == 7 ? std::size(tiny) + i / 8 % std::size(large) : (i * 3 + i / 5) % std::size(tiny);
      units.Starts.push_back(units.Bytes.size());
      units.Lengths.push_back(texts[which].size());
      units.Bytes += packed[which];
      units.Text += texts[which];
    }
    ExpectText(units.Bytes, units.Text);
    if (tool.Form == TextForm::Zstd) {
      // A frame with a window of 16 MiB among small ones, which the finder leaves to the
      // reader: the batch before it ends where it starts.
      const std::size_t at = units.Starts[units.Starts.size() / 2];
      const std::size_t textAt = [&] {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < units.Starts.size() / 2; ++i) sum += units.Lengths[i];
        return sum;
      }();
      const std::string large = sample.substr(0, 300000);
      ExpectText(units.Bytes.substr(0, at) + Packed("zstd -q -1 --long=24 -c", large) + units.Bytes.substr(at),
                 units.Text.substr(0, textAt) + large + units.Text.substr(textAt));
    }
    // Damage in a small member in the middle, found by a worker inside its batch, and a bad
    // check of one: the read fails after the same text in every layout.
    std::size_t middle = units.Starts.size() / 2;
    while (units.Lengths[middle] != 700) ++middle;
    const std::size_t end = units.Starts[middle + 1];
    std::string flipped = units.Bytes;
    flipped[units.Starts[middle] + 20] = static_cast<char>(flipped[units.Starts[middle] + 20] ^ 0x5A);
    std::string badCheck = units.Bytes;
    badCheck[end - 5] = static_cast<char>(badCheck[end - 5] ^ 0x01);
    for (const std::string& bytes : {flipped, badCheck}) {
      const Read alone = ReadFile(bytes, false);
      EXPECT_TRUE(alone.Failed);
      EXPECT_LE(alone.Text.size(), units.Text.size());
      for (int round = 0; round < 2; ++round) {
        const Read workers = ReadFile(bytes, true);
        EXPECT_TRUE(workers.Failed);
        EXPECT_TRUE(workers.Text == alone.Text) << workers.Text.size() << " against " << alone.Text.size();
        EXPECT_EQ(workers.DiskReads, alone.DiskReads);
      }
    }
  }
}

// ---- xz blocks

std::uint32_t Crc32(const std::string& bytes, std::size_t at, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = at; i < at + count; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutCrc32(std::string& bytes, std::size_t at, std::size_t count) {
  const std::uint32_t crc = Crc32(bytes, at, count);
  for (int i = 0; i < 4; ++i) bytes[at + count + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

// Where a number of the format starts and its value, read from `at` on.
struct XzNumber {
  std::size_t At = 0;
  std::uint64_t Value = 0;
};

XzNumber ReadNumber(const std::string& bytes, std::size_t& at) {
  XzNumber number{at, 0};
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    number.Value |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) return number;
  }
}

// A file of one xz stream as its index names it: each block's start, its sizes, and where
// the index records them.
struct XzBlock {
  std::size_t Begin = 0;
  std::uint64_t Unpadded = 0;
  std::uint64_t Text = 0;
  std::size_t UnpaddedAt = 0;  // in the index
  std::size_t TextAt = 0;
  std::size_t End() const { return Begin + static_cast<std::size_t>((Unpadded + 3) / 4 * 4); }
};

struct XzLayout {
  std::size_t IndexAt = 0;
  std::size_t IndexBytes = 0;
  std::vector<XzBlock> Blocks;
};

XzLayout LayoutOf(const std::string& bytes) {
  XzLayout layout;
  const std::size_t footer = bytes.size() - 12;
  std::uint32_t backward = 0;
  for (int i = 3; i >= 0; --i) backward = (backward << 8) | static_cast<unsigned char>(bytes[footer + 4 + i]);
  layout.IndexBytes = (std::size_t{backward} + 1) * 4;
  layout.IndexAt = footer - layout.IndexBytes;
  std::size_t at = layout.IndexAt + 1;
  const std::uint64_t count = ReadNumber(bytes, at).Value;
  std::size_t begin = 12;
  for (std::uint64_t i = 0; i < count; ++i) {
    XzBlock block;
    block.Begin = begin;
    const XzNumber unpadded = ReadNumber(bytes, at);
    const XzNumber text = ReadNumber(bytes, at);
    block.Unpadded = unpadded.Value;
    block.UnpaddedAt = unpadded.At;
    block.Text = text.Value;
    block.TextAt = text.At;
    layout.Blocks.push_back(block);
    begin = block.End();
  }
  return layout;
}

// The first byte of a number, one more (a number whose first byte is below 0x7F keeps
// its length).
void Bump(std::string& bytes, std::size_t at) {
  ASSERT_LT(static_cast<unsigned char>(bytes[at]) & 0x7Fu, 0x7Fu);
  bytes[at] = static_cast<char>(bytes[at] + 1);
}

const char* const XzBlocks = "xz -1 -T3 --block-size=196608 -c";

// The figure of the file's bytes consumed at each 64 KiB of text is where the block
// holding that text ends, as liblzma's stream decoder gives it on the same file, in every
// layout; streams one after another, with stream padding and a stream of no blocks
// between them, give their text in every layout.
TEST_F(ParallelDecode, XzBlocksKeepTheFiguresOfTheirIndex) {
  if (!collect::FormBuilt(TextForm::Xz)) GTEST_SKIP() << "no xz decoder";
  const std::string text = testtext::SampleText(std::size_t{5} << 20, 7);
  const std::string packed = Packed(XzBlocks, text);
  ASSERT_FALSE(packed.empty());
  const XzLayout layout = LayoutOf(packed);
  ASSERT_GT(layout.Blocks.size(), 20u);
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads);
    const Read read = ReadFile(packed, threads);
    EXPECT_FALSE(read.Failed);
    EXPECT_TRUE(read.Text == text);
    ASSERT_EQ(read.DiskReads.size(), (text.size() + 65535) / 65536);
    std::size_t block = 0;
    std::uint64_t blockText = 0;  // text before `block`
    for (std::size_t i = 0; i + 1 < read.DiskReads.size(); ++i) {
      const std::uint64_t made = (i + 1) * std::uint64_t{65536};
      while (blockText + layout.Blocks[block].Text < made) blockText += layout.Blocks[block++].Text;
      ASSERT_EQ(read.DiskReads[i], layout.Blocks[block].End()) << i;
    }
    EXPECT_EQ(read.DiskRead, packed.size());
  }
  const std::string second = testtext::SampleText(std::size_t{3} << 19, 8);
  const std::string empty = Packed("xz -c", "");
  const std::string joined = packed + std::string(4, '\0') + empty + std::string(8, '\0') + Packed(XzBlocks, second);
  ExpectText(joined, text + second);
  // Padding that is not a multiple of four bytes is damage, found in order.
  const std::string badPadding = packed + std::string(3, '\0') + Packed(XzBlocks, second);
  for (const bool threads : {false, true}) {
    EXPECT_TRUE(ReadFile(badPadding, threads).Failed) << threads;
  }
}

// Damage in a late block, while the blocks before it are taken by the scan, and in the
// sizes that the block headers and the index state: the read fails as damage after the
// same text in every layout, the text of the blocks before the damaged one given whole.
TEST_F(ParallelDecode, XzBlockDamageFailsInOrderInEveryLayout) {
  if (!collect::FormBuilt(TextForm::Xz)) GTEST_SKIP() << "no xz decoder";
  const std::string text = testtext::SampleText(std::size_t{4} << 20, 9);
  const std::string good = Packed(XzBlocks, text);
  ASSERT_FALSE(good.empty());
  ASSERT_GT(good.size(), std::size_t{1} << 20) << "a large file";
  const XzLayout layout = LayoutOf(good);
  const std::size_t late = layout.Blocks.size() * 3 / 4;
  const XzBlock& block = layout.Blocks[late];
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < late; ++i) before += layout.Blocks[i].Text;
  const std::size_t headerBytes = (static_cast<unsigned char>(good[block.Begin]) + 1u) * 4u;
  // The block header's sizes (xz -T writes both): the compressed one, then the text's.
  std::size_t at = block.Begin + 2;
  ASSERT_EQ(static_cast<unsigned char>(good[block.Begin + 1]) & 0xC0u, 0xC0u);
  const XzNumber headerPacked = ReadNumber(good, at);
  const XzNumber headerText = ReadNumber(good, at);
  const auto changed = [&](std::size_t where, bool header) {
    std::string bytes = good;
    Bump(bytes, where);
    if (header) PutCrc32(bytes, block.Begin, headerBytes - 4);
    else PutCrc32(bytes, layout.IndexAt, layout.IndexBytes - 4);
    return bytes;
  };
  std::string badCheck = good;
  badCheck[block.Begin + block.Unpadded - 1] = static_cast<char>(badCheck[block.Begin + block.Unpadded - 1] ^ 0x01);
  std::string badData = good;
  badData[block.Begin + headerBytes + 99] = static_cast<char>(badData[block.Begin + headerBytes + 99] ^ 0x10);
  std::string badIndex = good;
  badIndex[block.TextAt] = static_cast<char>(badIndex[block.TextAt] ^ 0x01);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a bad block check", badCheck},
      {"bad data in a late block", badData},
      {"a block header that states one byte of text more", changed(headerText.At, true)},
      {"a block header that states one compressed byte more", changed(headerPacked.At, true)},
      {"an index that states one byte of text more", changed(block.TextAt, false)},
      {"an index that states one compressed byte more", changed(block.UnpaddedAt, false)},
      {"an index with a bad check", badIndex},
      {"cut in a late block", good.substr(0, block.Begin + 1000)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const Read alone = ReadFile(bytes, false);
    EXPECT_TRUE(alone.Failed);
    EXPECT_EQ(alone.Kind, collect::FailureKind::Unreadable);
    // Bad data may give text of its own before the block's check finds it.
    const bool data = std::string(name) == "bad data in a late block";
    EXPECT_EQ(text.compare(0, data ? before : alone.Text.size(), alone.Text, 0, data ? before : alone.Text.size()), 0);
    if (std::string(name).find("index") == std::string::npos && std::string(name).find("cut") == std::string::npos) {
      EXPECT_GE(alone.Text.size(), before);  // the blocks before it were read by their units
    }
    for (int round = 0; round < 2; ++round) {
      const Read workers = ReadFile(bytes, true);
      EXPECT_TRUE(workers.Failed);
      EXPECT_EQ(workers.Kind, collect::FailureKind::Unreadable);
      EXPECT_TRUE(workers.Text == alone.Text) << workers.Text.size() << " against " << alone.Text.size();
      EXPECT_EQ(workers.DiskReads, alone.DiskReads);
    }
  }
}

// A block whose LZMA2 filter states the dictionary of `code` (2 | (code & 1)) << (code / 2 +
// 11), 31 for 192 MiB and 40 for 4 GiB: the data, made with a smaller one, decodes the same.
void SetDictionary(std::string& bytes, const XzBlock& block, unsigned char code) {
  const std::size_t headerBytes = (static_cast<unsigned char>(bytes[block.Begin]) + 1u) * 4u;
  const unsigned flags = static_cast<unsigned char>(bytes[block.Begin + 1]);
  std::size_t at = block.Begin + 2;
  if ((flags & 0x40) != 0) ReadNumber(bytes, at);
  if ((flags & 0x80) != 0) ReadNumber(bytes, at);
  ASSERT_EQ(static_cast<unsigned char>(bytes[at]), 0x21u);  // LZMA2, one byte of properties
  bytes[at + 2] = static_cast<char>(code);
  PutCrc32(bytes, block.Begin, headerBytes - 4);
}

// Blocks whose decoder needs more than a worker may take (192 MiB) are decoded by the
// reader, in order, within the form's limit: the same text and figures in every layout; a
// block that needs more than that limit (4 GiB) fails as the stream decoder does, saying
// which limit.
TEST_F(ParallelDecode, XzBlocksPastAWorkersMemoryAreTheReaders) {
  if (!collect::FormBuilt(TextForm::Xz)) GTEST_SKIP() << "no xz decoder";
  const std::string text = testtext::SampleText(std::size_t{4} << 20, 10);
  const std::string good = Packed(XzBlocks, text);
  ASSERT_FALSE(good.empty());
  const XzLayout layout = LayoutOf(good);
  std::string large = good;
  for (std::size_t i = 0; i < layout.Blocks.size(); i += 3) SetDictionary(large, layout.Blocks[i], 31);
  ExpectText(large, text);
  std::string tooLarge = good;
  SetDictionary(tooLarge, layout.Blocks[layout.Blocks.size() / 2], 40);
  const Read alone = ReadFile(tooLarge, false);
  EXPECT_TRUE(alone.Failed);
  EXPECT_EQ(alone.Kind, collect::FailureKind::MemoryLimit);
  const Read workers = ReadFile(tooLarge, true);
  EXPECT_EQ(workers.Kind, collect::FailureKind::MemoryLimit);
  EXPECT_TRUE(workers.Text == alone.Text);
  EXPECT_EQ(workers.DiskReads, alone.DiskReads);
}

}  // namespace
