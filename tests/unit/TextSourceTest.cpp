// The text sources: plain files as measured, each compressed form decoded back to its
// text in any piece sizes, members read to the end, and every kind of damage refused.
// The compressed fixtures are made here from text with the libraries' own encoders.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "SanitizerBuild.h"
#include "collect/scan/TextScanner.h"
#include "collect/store/WordStore.h"
#include "collect/text/TextDecoders.h"
#include "collect/text/TextSource.h"
#include "platform/FileAccess.h"

#include "CompressText.h"
#include "SampleText.h"

namespace {

using collect::TextForm;
using testtext::BuiltForms;
using testtext::Compress;
using testtext::SampleText;

// Letters and blanks at random: text that stays large compressed, above a mebibyte for
// 2.5 MB in every form (a small gzip file is inflated whole, a large file of any form is
// decoded on a thread of its own).
std::string NoisyText(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(bytes, ' ');
  for (char& c : text) c = random() % 6 == 0 ? ' ' : static_cast<char>('a' + random() % 26);
  return text;
}

struct Delivered {
  collect::SourceOpened Opened = collect::SourceOpened::CannotOpen;
  TextForm Form = TextForm::Plain;
  std::string Text;
  bool Failed = false;
  std::uint64_t DiskRead = 0;
  collect::TextFailure Failure;
  std::vector<std::uint64_t> DiskReads;  // after each piece
};

// A zstd frame by hand: the window its descriptor byte states (no content size), the
// text in raw blocks of at most 128 KiB.
std::string ZstdRawFrame(unsigned char windowDescriptor, const std::string& text) {
  std::string frame("\x28\xB5\x2F\xFD\x00", 5);
  frame += static_cast<char>(windowDescriptor);
  std::size_t at = 0;
  do {
    const std::size_t size = std::min<std::size_t>(text.size() - at, std::size_t{1} << 17);
    const std::uint32_t header = (at + size == text.size() ? 1u : 0u) | static_cast<std::uint32_t>(size << 3);
    for (int i = 0; i < 3; ++i) frame += static_cast<char>((header >> (8 * i)) & 0xFF);
    frame.append(text, at, size);
    at += size;
  } while (at < text.size());
  return frame;
}
constexpr unsigned char ZstdWindow128MiB = 17 << 3;  // 2^(10 + 17)
constexpr unsigned char ZstdWindow256MiB = 18 << 3;  // 2^(10 + 18)
constexpr unsigned char ZstdWindow2GiB = 21 << 3;

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// An xz file whose first block's LZMA2 filter states another dictionary size (the data,
// made with a smaller one, decodes the same): the code (2 | (code & 1)) << (code / 2 + 11),
// 40 for 4 GiB; the block header's CRC-32 made anew.
std::string XzWithDictionary(const std::string& xz, unsigned char code) {
  std::string bytes = xz;
  const std::size_t block = 12;
  const std::size_t headerSize = (static_cast<unsigned char>(bytes[block]) + 1u) * 4u;
  const unsigned flags = static_cast<unsigned char>(bytes[block + 1]);
  std::size_t at = block + 2;
  const auto skipNumber = [&] { while ((static_cast<unsigned char>(bytes[at++]) & 0x80) != 0) {} };
  if ((flags & 0x40) != 0) skipNumber();
  if ((flags & 0x80) != 0) skipNumber();
  EXPECT_EQ(static_cast<unsigned char>(bytes[at]), 0x21u);  // LZMA2, one byte of properties
  bytes[at + 2] = static_cast<char>(code);
  const std::uint32_t crc = Crc32(bytes.substr(block, headerSize - 4));
  for (int i = 0; i < 4; ++i) bytes[block + headerSize - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return bytes;
}

constexpr bool Sanitized = sanitizer::Any;

class TextSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvick-source-" + std::to_string(getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Put(const std::string& name, const std::string& bytes) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Reads the whole source in pieces of the given size, to the end or the first failure.
  static Delivered ReadAll(const std::string& path, std::size_t piece) {
    Delivered delivered;
    collect::TextSource source;
    delivered.Opened = collect::OpenTextSource(path.c_str(), source);
    delivered.Form = source.Form;
    if (delivered.Opened != collect::SourceOpened::Opened) return delivered;
    std::vector<unsigned char> buffer(piece);
    for (;;) {
      const std::size_t got = collect::ReadTextSource(source, buffer.data(), piece, &delivered.Failed);
      if (got == 0) break;
      delivered.Text.append(reinterpret_cast<const char*>(buffer.data()), got);
      delivered.DiskReads.push_back(source.DiskRead);
    }
    delivered.Failure = source.Failure;
    EXPECT_EQ(source.TextRead, delivered.Text.size());
    delivered.DiskRead = source.DiskRead;
    collect::CloseTextSource(source);
    return delivered;
  }

  std::filesystem::path dir_;
};

TEST(RecogniseForm, MagicNumbersInFullAndNothingElse) {
  struct Case {
    std::string Head;
    TextForm Form;
  };
  const Case cases[] = {
      {"\x1F\x8B\x08\x00", TextForm::Gzip},
      {"\x1F\x8B", TextForm::Gzip},
      {std::string("\x28\xB5\x2F\xFD\x00", 5), TextForm::Zstd},
      {std::string("\xFD" "7zXZ\x00\x00", 7), TextForm::Xz},
      {"BZh91AY&SY", TextForm::Bzip2},
      {"BZh1", TextForm::Bzip2},
      {"BZh91A", TextForm::Bzip2},                           // a block's magic as far as the file goes
      {"BZh9\x17\x72\x45\x38\x50\x90", TextForm::Bzip2},  // the end of an empty stream
      {std::string("\x50\x2A\x4D\x18\x04\x00\x00\x00", 8), TextForm::Zstd},  // skippable frames
      {"\x5F\x2A\x4D\x18", TextForm::Zstd},
      // Near misses are plain text.
      {"\x1F", TextForm::Plain},
      {"\x1F\x8C", TextForm::Plain},
      {"\x28\xB5\x2F", TextForm::Plain},
      {"\xFD" "7zXZ", TextForm::Plain},
      {"\xFD" "7zXZ!", TextForm::Plain},
      {"BZh", TextForm::Plain},
      {"BZh0", TextForm::Plain},
      {"BZhello", TextForm::Plain},
      {"bzh9", TextForm::Plain},
      {"BZh9 hello world", TextForm::Plain},
      {"BZh91AY&SX", TextForm::Plain},
      {"BZh9\x17\x72\x45\x38\x50\x91", TextForm::Plain},
      {"\x60\x2A\x4D\x18", TextForm::Plain},
      {"\x50\x2A\x4D", TextForm::Plain},
      {"", TextForm::Plain},
      // lzip: the magic, a version of 0 or 1 and a dictionary of 4 KiB to 512 MiB.
      {"LZIP\x01\x0C", TextForm::Lzip},
      {"LZIP\x01\x1D", TextForm::Lzip},
      {"LZIP\x01\xF4", TextForm::Lzip},           // 2^20 less 7/16 of it
      {"LZIP", TextForm::Lzip},                     // as far as the file goes
      {"LZIP\x02\x0C", TextForm::Plain},
      {"LZIP\x01\x0B", TextForm::Plain},
      {"LZIP\x01\x1E", TextForm::Plain},
      {"LZIP\x01\x2C", TextForm::Plain},          // 4 KiB less a sixteenth
      {"LZIPPED words", TextForm::Plain},
      {"LZI", TextForm::Plain},
      // legacy .lzma: a valid properties byte, a dictionary of 2^n or 2^n + 2^(n-1), a
      // size unknown or below 256 GiB; and nothing shorter than its header.
      {std::string("\x5D\x00\x00\x80\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 13), TextForm::Lzma},
      {std::string("\x5D\x00\x00\xC0\x00\x10\x27\x00\x00\x00\x00\x00\x00", 13), TextForm::Lzma},
      {std::string("\x00\xFF\xFF\xFF\xFF\x00\x00\x00\x00\x3F\x00\x00\x00", 13), TextForm::Lzma},
      {std::string("\x5D\x00\x00\xE0\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 13), TextForm::Plain},
      {std::string("\x5D\x00\x00\x80\x00\x00\x00\x00\x00\x40\x00\x00\x00", 13), TextForm::Plain},
      {std::string("\xE1\x00\x00\x80\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 13), TextForm::Plain},
      {std::string("\x5D\x00\x00\x80\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), TextForm::Plain},
      {"]hello world, a text that opens with a bracket", TextForm::Plain},
      {"BZh9\x31\x41\x59\x26\x53\x58 near miss", TextForm::Plain},
      {"BZh91AY&SY", TextForm::Bzip2},
      {"The words of a text of 13 bytes or more", TextForm::Plain},
      // LZ4: the frame's magic, then a descriptor of version 01 and a block size of 64 KiB
      // to 4 MiB, as far as the file goes.
      {"\x04\x22\x4D\x18\x64\x40", TextForm::Lz4},
      {"\x04\x22\x4D\x18\x44\x70\x8A", TextForm::Lz4},
      {"\x04\x22\x4D\x18", TextForm::Lz4},
      {"\x04\x22\x4D\x18\xA4\x40", TextForm::Plain},
      {"\x04\x22\x4D\x18\x66\x40", TextForm::Plain},
      {"\x04\x22\x4D\x18\x64\x30", TextForm::Plain},
      {"\x04\x22\x4D\x18\x64\x41", TextForm::Plain},
      {"\x04\x22\x4D", TextForm::Plain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collect::RecogniseForm(reinterpret_cast<const unsigned char*>(c.Head.data()), c.Head.size()), c.Form)
        << "head of " << c.Head.size() << " bytes";
  }
}

TEST_F(TextSourceTest, PlainFileDeliversItsMeasuredBytes) {
  const std::string text = "BZhello, \x1F\x8B is not gzip at the end\n" + SampleText(300000, 1);
  for (const std::string& head : {std::string("BZhello "), std::string("\x1F "), std::string()}) {
    const std::string path = Put("plain.txt", head + text);
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}}) {
      const Delivered delivered = ReadAll(path, piece);
      ASSERT_EQ(delivered.Opened, collect::SourceOpened::Opened);
      EXPECT_EQ(delivered.Form, TextForm::Plain);
      EXPECT_FALSE(delivered.Failed);
      EXPECT_EQ(delivered.Text, head + text);
      EXPECT_EQ(delivered.DiskRead, head.size() + text.size());
    }
  }
}

TEST_F(TextSourceTest, PlainFileShorterThanMeasuredFails) {
  const std::string path = Put("shrinks.txt", SampleText(100000, 2));
  collect::TextSource source;
  ASSERT_EQ(collect::OpenTextSource(path.c_str(), source), collect::SourceOpened::Opened);
  std::filesystem::resize_file(path, 50000);
  std::vector<unsigned char> buffer(100000);
  bool failed = false;
  EXPECT_EQ(collect::ReadTextSource(source, buffer.data(), buffer.size(), &failed), 0u);
  EXPECT_TRUE(failed);
  collect::CloseTextSource(source);
}

TEST_F(TextSourceTest, MissingFilesAndDirectoriesCannotBeOpened) {
  collect::TextSource source;
  EXPECT_EQ(collect::OpenTextSource((dir_ / "missing").c_str(), source), collect::SourceOpened::CannotOpen);
  EXPECT_LT(source.Fd, 0);
  EXPECT_EQ(collect::OpenTextSource(dir_.c_str(), source), collect::SourceOpened::CannotOpen);
  collect::CloseTextSource(source);
}

// Each form, from an empty text to one larger than every buffer on the way, read in
// pieces large and odd; two members in a row give both texts.
TEST_F(TextSourceTest, EachFormDeliversItsTextAndEveryMember) {
  const std::string large = SampleText(1500000, 3);
  const std::string small = SampleText(70000, 4);
  const std::string noisy = NoisyText(2500000, 6);
  for (TextForm form : BuiltForms()) {
    SCOPED_TRACE(collect::FormName(form));
    struct Case {
      std::string Name;
      std::string Bytes;
      std::string Text;
    };
    const std::vector<Case> cases = {
        {"empty", Compress(form, ""), ""},
        {"large", Compress(form, large), large},
        {"large on disk", Compress(form, noisy), noisy},
        {"members", Compress(form, small) + Compress(form, "") + Compress(form, large), small + large},
    };
    for (const Case& c : cases) {
      ASSERT_FALSE(c.Bytes.empty());
      const std::string path = Put(c.Name, c.Bytes);
      for (std::size_t piece : {std::size_t{1} << 18, std::size_t{1000003}, std::size_t{7}}) {
        if (piece == 7 && c.Text.size() > 100000) continue;
        const Delivered delivered = ReadAll(path, piece);
        ASSERT_EQ(delivered.Opened, collect::SourceOpened::Opened) << c.Name;
        EXPECT_EQ(delivered.Form, form);
        EXPECT_FALSE(delivered.Failed) << c.Name << " in pieces of " << piece;
        EXPECT_TRUE(delivered.Text == c.Text) << c.Name << " in pieces of " << piece;
        EXPECT_EQ(delivered.DiskRead, c.Bytes.size()) << c.Name;
      }
      // Closed in the middle of its text, as the scan closes a file when the run stops.
      collect::TextSource source;
      ASSERT_EQ(collect::OpenTextSource(path.c_str(), source), collect::SourceOpened::Opened);
      unsigned char piece[1000];
      bool failed = false;
      EXPECT_EQ(collect::ReadTextSource(source, piece, sizeof piece, &failed), c.Text.empty() ? 0u : sizeof piece);
      collect::CloseTextSource(source);
    }
  }
}

// Damage of every kind fails the read, whatever was delivered before it.
TEST_F(TextSourceTest, DamageOfEachFormFails) {
  for (TextForm form : BuiltForms()) {
   for (const std::string& text : {SampleText(400000, 5), NoisyText(2500000, 7)}) {
    SCOPED_TRACE(collect::FormName(form));
    const std::string good = Compress(form, text);
    ASSERT_GT(good.size(), 100u);
    std::string flippedMiddle = good;
    flippedMiddle[good.size() / 2] = static_cast<char>(flippedMiddle[good.size() / 2] ^ 0x55);
    // The last bytes hold the check of the text (gzip, bzip2) or of the stream's index (xz,
    // zstd's checksum).
    std::string flippedEnd = good;
    flippedEnd[good.size() - 2] = static_cast<char>(flippedEnd[good.size() - 2] ^ 0x01);
    // bzip2's magic is its header and the first block's 48-bit magic.
    const std::size_t magicBytes = form == TextForm::Xz || form == TextForm::Lzip || form == TextForm::Lz4 ? 6
                                   : form == TextForm::Zstd                      ? 4
                                   : form == TextForm::Bzip2                     ? 10
                                                                                 : 2;
    std::string magic(good.substr(0, magicBytes));
    struct Case {
      std::string Name;
      std::string Bytes;
    };
    const std::vector<Case> cases = {
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"cut by one byte", good.substr(0, good.size() - 1)},
        {"magic number only", magic},
        {"magic number and text", magic + "this is no compressed data at all, only words and more words\n"},
        {"bad data", flippedMiddle},
        {"bad check", flippedEnd},
        {"text after the member", good + "trailing words\n"},
        {"another form after the member", good + Compress(form == TextForm::Gzip ? BuiltForms().back() : TextForm::Gzip, "x")},
    };
    for (const Case& c : cases) {
      if (c.Bytes.size() == good.size()) continue;  // no second form to append in this build
      const std::string path = Put("damaged", c.Bytes);
      const Delivered delivered = ReadAll(path, std::size_t{1} << 18);
      ASSERT_EQ(delivered.Opened, collect::SourceOpened::Opened) << c.Name;
      EXPECT_TRUE(delivered.Failed) << c.Name << ", " << c.Bytes.size() << " bytes";
    }
   }
  }
}

// A legacy .lzma file is one stream: it delivers its text in any pieces and is damaged
// by anything after it, a second stream too, as by a cut or a flipped byte.
TEST_F(TextSourceTest, LegacyLzmaIsOneStream) {
  if (!collect::FormBuilt(TextForm::Lzma)) GTEST_SKIP() << "this build has no .lzma decoder";
  const std::string small = SampleText(70000, 31);
  const std::string noisy = NoisyText(2500000, 32);
  for (const std::string& text : {std::string(), small, noisy}) {
    const std::string bytes = Compress(TextForm::Lzma, text);
    const std::string path = Put("text.lzma", bytes);
    for (std::size_t piece : {std::size_t{1} << 18, std::size_t{1000003}, std::size_t{7}}) {
      if (piece == 7 && text.size() > 100000) continue;
      const Delivered delivered = ReadAll(path, piece);
      EXPECT_EQ(delivered.Form, TextForm::Lzma);
      EXPECT_FALSE(delivered.Failed);
      EXPECT_TRUE(delivered.Text == text) << text.size() << " bytes in pieces of " << piece;
      EXPECT_EQ(delivered.DiskRead, bytes.size());
    }
  }
  const std::string good = Compress(TextForm::Lzma, small);
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x55);
  for (const std::string& bytes : {good.substr(0, good.size() / 2), good.substr(0, good.size() - 1), good.substr(0, 13),
                                   flipped, good + "trailing words\n", good + Compress(TextForm::Lzma, "more")}) {
    const Delivered delivered = ReadAll(Put("damaged.lzma", bytes), std::size_t{1} << 16);
    EXPECT_EQ(delivered.Form, TextForm::Lzma);
    EXPECT_TRUE(delivered.Failed) << bytes.size() << " bytes";
  }
}

// LZ4 frames one after another with skippable frames between them, each block's and
// each frame's checksum verified.
TEST_F(TextSourceTest, Lz4FramesSkippableFramesAndChecksums) {
  if (!collect::FormBuilt(TextForm::Lz4)) GTEST_SKIP() << "this build has no LZ4 decoder";
  const std::string skippable("\x5A\x2A\x4D\x18\x05\x00\x00\x00" "abcde", 13);
  const std::string one = SampleText(200000, 41);
  const std::string two = SampleText(3000, 42);
  const std::string bytes = Compress(TextForm::Lz4, one) + skippable + Compress(TextForm::Lz4, two) + skippable;
  const Delivered delivered = ReadAll(Put("frames.lz4", bytes), std::size_t{1} << 16);
  EXPECT_EQ(delivered.Form, TextForm::Lz4);
  EXPECT_FALSE(delivered.Failed);
  EXPECT_TRUE(delivered.Text == one + two);
  EXPECT_EQ(delivered.DiskRead, bytes.size());
  // A byte of the first block's checksum, and of the second frame's content checksum.
  const std::string first = Compress(TextForm::Lz4, one);
  const std::size_t blockBytes = std::size_t{static_cast<unsigned char>(first[7])} | (std::size_t{static_cast<unsigned char>(first[8])} << 8) |
                                 (std::size_t{static_cast<unsigned char>(first[9])} << 16);
  std::string badBlock = bytes;
  badBlock[7 + 4 + blockBytes] = static_cast<char>(badBlock[7 + 4 + blockBytes] ^ 0x01);
  std::string badContent = bytes;
  badContent[bytes.size() - skippable.size() - 1] = static_cast<char>(badContent[bytes.size() - skippable.size() - 1] ^ 0x01);
  for (const std::string& damaged : {badBlock, badContent}) {
    EXPECT_TRUE(ReadAll(Put("damaged.lz4", damaged), std::size_t{1} << 16).Failed);
  }
}

// A zstd file may begin with a skippable frame (every file pzstd writes does) and have
// them between its frames.
TEST_F(TextSourceTest, ZstdSkippableFramesAtTheStartAndBetweenFrames) {
  if (!collect::FormBuilt(TextForm::Zstd)) GTEST_SKIP() << "this build has no zstd decoder";
  const std::string skippable("\x50\x2A\x4D\x18\x04\x00\x00\x00" "abcd", 12);
  const std::string one = SampleText(90000, 8);
  const std::string two = SampleText(3000, 9);
  for (const std::string& bytes : {skippable + Compress(TextForm::Zstd, one) + skippable + Compress(TextForm::Zstd, two),
                                   skippable + ZstdRawFrame(13 << 3, one + two)}) {
    const Delivered delivered = ReadAll(Put("skippable.zst", bytes), std::size_t{1} << 16);
    EXPECT_EQ(delivered.Form, TextForm::Zstd);
    EXPECT_FALSE(delivered.Failed);
    EXPECT_TRUE(delivered.Text == one + two);
    EXPECT_EQ(delivered.DiskRead, bytes.size());
  }
}

// Each decoder works within its memory limit: a zstd window above 128 MiB only for a file
// larger than 1 MiB on disk, at most 1 GiB; xz within 256 MiB. Past a limit the read fails
// and says which limit, never as damage.
TEST_F(TextSourceTest, DecodersKeepToTheirMemoryLimits) {
  const std::string large = NoisyText(1500000, 10);  // raw blocks: 1.5 MB on disk
  const std::string small = SampleText(5000, 11);
  struct Case {
    const char* Name;
    TextForm Form;
    std::string Bytes;
    std::string Text;  // delivered when Kind is None
    collect::FailureKind Kind;
    std::uint64_t WindowMiB;
    std::uint32_t LimitMiB;
  };
  std::vector<Case> cases;
  if (collect::FormBuilt(TextForm::Zstd)) {
    cases.push_back({"zstd, 256 MiB window, large file", TextForm::Zstd, ZstdRawFrame(ZstdWindow256MiB, large), large,
                     collect::FailureKind::None, 0, 0});
    // The one large window is given back with its file: a second large file has it too.
    cases.push_back({"zstd, 256 MiB window, a second large file", TextForm::Zstd, ZstdRawFrame(ZstdWindow256MiB, large),
                     large, collect::FailureKind::None, 0, 0});
    cases.push_back({"zstd, 256 MiB window, small file", TextForm::Zstd, ZstdRawFrame(ZstdWindow256MiB, small), "",
                     collect::FailureKind::WindowTooLarge, 256, 128});
    // The bounds themselves: a window of exactly 128 MiB is any decoder's; a file of
    // exactly 1 MiB is not larger than 1 MiB.
    cases.push_back({"zstd, a window of exactly 128 MiB, small file", TextForm::Zstd, ZstdRawFrame(ZstdWindow128MiB, small),
                     small, collect::FailureKind::None, 0, 0});
    const std::string oneMiB = ZstdRawFrame(ZstdWindow256MiB, NoisyText(1048546, 12));
    EXPECT_EQ(oneMiB.size(), std::size_t{1} << 20);
    cases.push_back({"zstd, 256 MiB window, a file of exactly 1,048,576 bytes", TextForm::Zstd, oneMiB, "",
                     collect::FailureKind::WindowTooLarge, 256, 128});
    cases.push_back({"zstd, 2 GiB window, large file", TextForm::Zstd, ZstdRawFrame(ZstdWindow2GiB, large), "",
                     collect::FailureKind::WindowTooLarge, 2048, 1024});
    cases.push_back({"zstd, 2 GiB window in a later frame", TextForm::Zstd,
                     Compress(TextForm::Zstd, small) + ZstdRawFrame(ZstdWindow2GiB, large), "",
                     collect::FailureKind::WindowTooLarge, 2048, 1024});
  }
  if (collect::FormBuilt(TextForm::Xz)) {
    const std::string xz = Compress(TextForm::Xz, small);
    cases.push_back({"xz, 192 MiB dictionary", TextForm::Xz, XzWithDictionary(xz, 31), small, collect::FailureKind::None, 0, 0});
    cases.push_back({"xz, 4 GiB dictionary", TextForm::Xz, XzWithDictionary(xz, 40), "", collect::FailureKind::MemoryLimit, 0, 256});
  }
  // lzip and .lzma headers that state a larger dictionary than the data was made with (it
  // decodes the same): within the limit of 256 MiB, and past it.
  if (collect::FormBuilt(TextForm::Lzip)) {
    std::string lzip = Compress(TextForm::Lzip, small);
    lzip[5] = 0x1B;  // 128 MiB
    cases.push_back({"lzip, 128 MiB dictionary", TextForm::Lzip, lzip, small, collect::FailureKind::None, 0, 0});
    lzip[5] = 0x1D;  // 512 MiB
    cases.push_back({"lzip, 512 MiB dictionary", TextForm::Lzip, lzip, "", collect::FailureKind::MemoryLimit, 0, 256});
  }
  if (collect::FormBuilt(TextForm::Lzma)) {
    std::string lzma = Compress(TextForm::Lzma, small);
    lzma.replace(1, 4, std::string("\x00\x00\x00\x04", 4));  // 64 MiB
    cases.push_back({".lzma, 64 MiB dictionary", TextForm::Lzma, lzma, small, collect::FailureKind::None, 0, 0});
    lzma.replace(1, 4, std::string("\x00\x00\x00\x40", 4));  // 1 GiB
    cases.push_back({".lzma, 1 GiB dictionary", TextForm::Lzma, lzma, "", collect::FailureKind::MemoryLimit, 0, 256});
  }
  if (cases.empty()) GTEST_SKIP() << "this build has no zstd or xz decoder";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Delivered delivered = ReadAll(Put("limited", c.Bytes), std::size_t{1} << 16);
    ASSERT_EQ(delivered.Form, c.Form);
    EXPECT_EQ(delivered.Failed, c.Kind != collect::FailureKind::None);
    EXPECT_EQ(delivered.Failure.Kind, c.Kind);
    EXPECT_EQ(delivered.Failure.WindowMiB, c.WindowMiB);
    EXPECT_EQ(delivered.Failure.LimitMiB, c.LimitMiB);
    if (c.Kind == collect::FailureKind::None) {
      EXPECT_TRUE(delivered.Text == c.Text);
    }
  }
}

// A decoder the system refuses memory (here under a limit of the address space, in a
// child process) fails as short of memory, not as damage.
TEST_F(TextSourceTest, RefusedMemoryIsNoDamage) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
  std::vector<std::pair<const char*, std::string>> files;
  if (collect::FormBuilt(TextForm::Xz)) {
    files.push_back({"xz, 192 MiB dictionary", XzWithDictionary(Compress(TextForm::Xz, SampleText(5000, 12)), 31)});
  }
  if (collect::FormBuilt(TextForm::Zstd)) {
    files.push_back({"zstd, 256 MiB window", ZstdRawFrame(ZstdWindow256MiB, NoisyText(1500000, 13))});
  }
  if (files.empty()) GTEST_SKIP() << "this build has no zstd or xz decoder";
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = Put("refused", bytes);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Room for what the process holds now and 64 MiB more: far less than the window.
      rlimit limit{};
      getrlimit(RLIMIT_AS, &limit);
      std::ifstream status("/proc/self/statm");
      std::uint64_t pages = 0;
      status >> pages;
      const rlim_t bytes = static_cast<rlim_t>(pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))) + (rlim_t{64} << 20);
      limit.rlim_cur = bytes;
      setrlimit(RLIMIT_AS, &limit);
      collect::AllowDecodeThreads(false);
      const Delivered delivered = ReadAll(path, std::size_t{1} << 16);
      _exit(delivered.Failure.Kind == collect::FailureKind::MemoryRefused ? 0 : 10 + static_cast<int>(delivered.Failure.Kind));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the failure kind seen";
  }
}

// A decoder refused memory when it is made (here no memory is left at all, in a child
// process) fails at the file's first read as the form reported it, and its message is the
// refusal's, not "Can't open file" nor damage.
TEST_F(TextSourceTest, MemoryRefusedWhenTheDecoderIsMadeIsSaid) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
  if (BuiltForms().empty()) GTEST_SKIP() << "this build has no decoder";
  for (TextForm form : BuiltForms()) {
    SCOPED_TRACE(collect::FormName(form));
    const std::string path = Put("refused", Compress(form, SampleText(3000, 21)));
    int message[2];
    ASSERT_EQ(pipe(message), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(message[0]);
      // Everything the child uses is made before the limit: the buffer, the stream.
      static unsigned char buffer[1 << 16];
      static char streamBuffer[1024];
      std::FILE* const out = fdopen(message[1], "w");
      if (out == nullptr) _exit(2);
      setvbuf(out, streamBuffer, _IOFBF, sizeof streamBuffer);
      rlimit limit{};
      getrlimit(RLIMIT_AS, &limit);
      std::FILE* const statm = std::fopen("/proc/self/statm", "r");
      unsigned long pages = 0;
      if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) _exit(3);
      std::fclose(statm);
      limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
      setrlimit(RLIMIT_AS, &limit);
      // No room to map more, and the memory the process had freed before taken up too,
      // down to blocks smaller than any decoder's state (never freed: the child ends soon).
      for (std::size_t block = std::size_t{1} << 20; block >= 512; block /= 2) {
        // Through a volatile, so that the compiler cannot take the calls away.
        void* volatile taken = nullptr;
        do {
          taken = std::malloc(block);
        } while (taken != nullptr);
      }
      collect::TextSource source;
      if (collect::OpenTextSource(path.c_str(), source) != collect::SourceOpened::Opened) _exit(4);
      bool failed = false;
      const std::size_t got = collect::ReadTextSource(source, buffer, sizeof buffer, &failed);
      collect::PrintSourceFailure(out, "refused.file", source.Failure);
      std::fclose(out);
      collect::CloseTextSource(source);
      if (got != 0 || !failed) _exit(got != 0 ? 5 : 6);
      _exit(10 + static_cast<int>(source.Failure.Kind));
    }
    close(message[1]);
    std::string said;
    char piece[256];
    for (ssize_t n; (n = read(message[0], piece, sizeof piece)) > 0;) said.append(piece, static_cast<std::size_t>(n));
    close(message[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10 + static_cast<int>(collect::FailureKind::MemoryRefused)) << "10 + the failure kind seen";
    EXPECT_NE(said.find("refused.file : the memory to decode it was refused"), std::string::npos) << said;
  }
}

// The figure of disk bytes at each piece of 64 KiB is the decoder's consumption at that
// point of the text, the same whether a thread decodes ahead or the reader decodes.
TEST_F(TextSourceTest, DiskFiguresDoNotDependOnTheDecodingThread) {
  const std::string text = NoisyText(2500000, 14);
  for (TextForm form : BuiltForms()) {
    SCOPED_TRACE(collect::FormName(form));
    const std::string bytes = Compress(form, text);
    ASSERT_GT(bytes.size(), std::size_t{1} << 20);
    const std::string path = Put("large", bytes);
    const Delivered ahead = ReadAll(path, std::size_t{1} << 16);
    collect::AllowDecodeThreads(false);
    const Delivered here = ReadAll(path, std::size_t{1} << 16);
    collect::AllowDecodeThreads(true);
    EXPECT_TRUE(ahead.Text == text);
    EXPECT_TRUE(here.Text == text);
    EXPECT_EQ(ahead.DiskReads, here.DiskReads);
    ASSERT_FALSE(here.DiskReads.empty());
    EXPECT_TRUE(std::is_sorted(here.DiskReads.begin(), here.DiskReads.end()));
    EXPECT_LT(here.DiskReads.front(), bytes.size());
    EXPECT_EQ(here.DiskRead, bytes.size());
  }
}

std::atomic<unsigned> threadAsks{0};
bool CountThreadAsks(platform::FileCall call, const char*) {
  if (call == platform::FileCall::Thread) threadAsks.fetch_add(1);
  return false;
}

// The one-thread layout (one CPU) asks for no thread at all, not even to decode a large
// compressed file ahead; with reading threads, such a file gets its decoding thread.
TEST_F(TextSourceTest, OneThreadLayoutDecodesOnItsOwnThread) {
  const std::vector<TextForm> forms = BuiltForms();
  if (forms.empty()) GTEST_SKIP() << "this build has no decoder";
  const std::string text = NoisyText(2500000, 15);
  const std::string packed = Compress(forms.front(), text);
  ASSERT_GT(packed.size(), std::size_t{1} << 20);
  const std::string list = Put("large.gz", packed) + "\n";
  const std::string listPath = Put("list.lst", list);
  collect::WordStore store;
  ASSERT_TRUE(collect::AllocateWordStore(store, collect::ComputeLayout(1023 * 1024)));
  for (unsigned reading : {0u, 1u}) {
    SCOPED_TRACE(reading);
    collect::InitialiseWordStore(store);
    std::FILE* listFile = std::fopen(listPath.c_str(), "rb");
    std::FILE* console = std::tmpfile();
    shared::RunTotals totals{};
    const collect::ScanInput input{listFile, list.size(), "list.lst", console, collect::CutKernel::Blocks, false, reading, 1};
    threadAsks.store(0);
    platform::SetFaultHook(CountThreadAsks);
    const collect::ScanOutcome outcome = collect::ScanFileList(input, store, totals);
    platform::SetFaultHook(nullptr);
    EXPECT_EQ(outcome, collect::ScanOutcome::Complete);
    EXPECT_EQ(totals.TextBytes, text.size());
    // With a reading thread: it, and the decoding thread.
    EXPECT_EQ(threadAsks.load(), reading == 0 ? 0u : 2u);
    std::fclose(console);
    std::fclose(listFile);
  }
  collect::ReleaseWordStore(store);
  collect::AllowDecodeThreads(true);
}

// A small gzip file of several members is inflated by zlib member after member, even when
// the texts of its members have the same length (the last member's length then matches
// what the first member gives).
TEST_F(TextSourceTest, GzipMembersOfEqualTextLengths) {
  if (!collect::FormBuilt(TextForm::Gzip)) GTEST_SKIP() << "this build has no gzip decoder";
  const std::string one = "alpha beta gamma\n";
  const std::string two = "delta omega zeta\n";
  ASSERT_EQ(one.size(), two.size());
  const std::string bytes = Compress(TextForm::Gzip, one) + Compress(TextForm::Gzip, two) + Compress(TextForm::Gzip, one);
  const Delivered delivered = ReadAll(Put("members.gz", bytes), std::size_t{1} << 16);
  EXPECT_FALSE(delivered.Failed);
  EXPECT_EQ(delivered.Text, one + two + one);
  EXPECT_EQ(delivered.DiskRead, bytes.size());
}

// NUL bytes after the last gzip member are padding (tape and block devices write them,
// gzip reads them): no text, and every byte of the file is counted as read. Any other
// byte after them, another member too, is damage. Small files and large ones (read by
// their members), with and without decode threads.
TEST_F(TextSourceTest, GzipZeroPaddingAfterTheLastMember) {
  if (!collect::FormBuilt(TextForm::Gzip)) GTEST_SKIP() << "this build has no gzip decoder";
  const std::string small = SampleText(3000, 20);
  const std::string large = NoisyText(2500000, 21);
  const std::string smallGz = Compress(TextForm::Gzip, small);
  const std::string largeGz = Compress(TextForm::Gzip, large);
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Text;
    bool Damaged;
  };
  const std::vector<Case> cases = {
      {"one NUL", smallGz + std::string(1, '\0'), small, false},
      {"NULs to a tape block of 10 KiB", smallGz + std::string(10240 - smallGz.size() % 10240, '\0'), small, false},
      {"NULs after two members", smallGz + smallGz + std::string(700, '\0'), small + small, false},
      {"NULs after a large file", largeGz + std::string(300000, '\0'), large, false},
      {"NULs and a byte", smallGz + std::string(100, '\0') + "x", "", true},
      {"NULs and a member", smallGz + std::string(100, '\0') + smallGz, "", true},
      {"NULs and a byte after a large file", largeGz + std::string(5000, '\0') + "x", "", true},
      {"NULs and a member after a large file", largeGz + std::string(5000, '\0') + smallGz, "", true},
  };
  for (const bool threads : {true, false}) {
    collect::AllowDecodeThreads(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (threads ? ", decode threads" : ", no decode threads"));
      const Delivered delivered = ReadAll(Put("padded.gz", c.Bytes), std::size_t{1} << 16);
      EXPECT_EQ(delivered.Failed, c.Damaged);
      if (c.Damaged) continue;
      EXPECT_TRUE(delivered.Text == c.Text) << delivered.Text.size() << " of " << c.Text.size() << " bytes";
      EXPECT_EQ(delivered.DiskRead, c.Bytes.size());
    }
  }
  collect::AllowDecodeThreads(true);
}

// Every read of a compressed file goes through the file seam, so a failing read fails the
// source, whole (a small gzip file) or streamed.
TEST_F(TextSourceTest, ReadFailureOfACompressedFile) {
  for (TextForm form : BuiltForms()) {
    SCOPED_TRACE(collect::FormName(form));
    for (const std::string& text : {SampleText(4000, 16), NoisyText(2500000, 17)}) {
      const std::string path = Put("packed", Compress(form, text));
      platform::SetFaultHook([](platform::FileCall call, const char*) { return call == platform::FileCall::Read; });
      const Delivered delivered = ReadAll(path, std::size_t{1} << 16);
      platform::SetFaultHook(nullptr);
      EXPECT_EQ(delivered.Opened, collect::SourceOpened::Opened);
      EXPECT_EQ(delivered.Form, form);
      EXPECT_TRUE(delivered.Failed);
      EXPECT_EQ(delivered.Failure.Kind, collect::FailureKind::Unreadable);
      EXPECT_TRUE(delivered.Text.empty());
    }
  }
}

}  // namespace
