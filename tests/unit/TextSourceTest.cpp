// The text sources: plain files as measured, each compressed form decoded back to its
// text in any piece sizes, members read to the end, and every kind of damage refused.
// The compressed fixtures are made here from text with the libraries' own encoders.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "collect/text/TextDecoders.h"
#include "collect/text/TextSource.h"

#include "CompressText.h"

namespace {

using collect::TextForm;
using testtext::BuiltForms;
using testtext::Compress;

// Words and line ends with a seeded spread, so the text compresses but not to nothing.
std::string SampleText(std::size_t bytes, unsigned seed) {
  static const char* const Words[] = {"the", "Quorvick", "word", "LIST", "of", "a", "corpus", "streams", "compressed", "text"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    text += Words[random() % 10];
    text += random() % 7 == 0 ? "\r\n" : (random() % 3 == 0 ? ", " : " ");
    if (random() % 50 == 0) text += std::to_string(random());
  }
  text.resize(bytes);
  return text;
}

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
};

class TextSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvick-source-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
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
    }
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
      {"", TextForm::Plain},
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
    std::string magic(good.substr(0, form == TextForm::Xz ? 6 : form == TextForm::Zstd ? 4 : form == TextForm::Bzip2 ? 10 : 2));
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

}  // namespace
