// The program's own bzip2 block decoder against libbz2: every block of streams that
// libbz2 made from texts of each shape that matters, at every block size, decodes to the
// same text (blocks at any bit, after the first); and a block damaged anywhere (bits
// flipped, the span cut short or made longer) is accepted exactly when libbz2 accepts it,
// with the same text. Fixtures are compressed here; none is committed.
#if QUORVICK_HAVE_BZIP2

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Bzip2Reference.h"
#include "collect/text/Bzip2Block.h"

namespace {

using collect::Bzip2BlockResult;
using collect::Bzip2BlockVerdict;

struct Decoder {
  collect::Bzip2BlockState State;
  Decoder() { EXPECT_TRUE(collect::CreateBzip2BlockState(&State)); }
  ~Decoder() { collect::ReleaseBzip2BlockState(&State); }

  // The block at `span`, into a room of `room` bytes and then, when it needs more, into
  // as much as it needs.
  Bzip2BlockResult Decode(const std::string& bytes, bzref::Span span, unsigned level, std::string* text,
                          std::size_t room = std::size_t{1} << 20) {
    std::vector<std::uint8_t> out(room);
    Bzip2BlockResult result =
        collect::DecodeBzip2Block(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), span.Begin,
                                  span.Limit, level, State, out.data(), out.size());
    if (result.Verdict == Bzip2BlockVerdict::NeedsRoom) {
      out.resize(result.TextLength);
      result = collect::WriteBzip2BlockText(State, out.data(), out.size());
    }
    text->assign(reinterpret_cast<const char*>(out.data()),
                 result.Verdict == Bzip2BlockVerdict::Decoded ? result.TextLength : 0);
    return result;
  }
};

// Our verdict on a span equals libbz2's, with the same text when both accept. A block
// with the randomised flag is left to libbz2 by its caller, so it agrees by construction.
// Returns whether it was accepted.
bool ExpectSameVerdict(Decoder& decoder, const std::string& bytes, bzref::Span span, unsigned level,
                       const std::string& what) {
  std::string theirs;
  const bool accepted = bzref::LibraryDecodes(bytes, span.Begin, span.Limit, level, &theirs);
  std::string ours;
  const Bzip2BlockResult result = decoder.Decode(bytes, span, level, &ours);
  if (result.Verdict == Bzip2BlockVerdict::Randomised) return accepted;
  EXPECT_EQ(accepted, result.Verdict == Bzip2BlockVerdict::Decoded) << what;
  if (accepted && result.Verdict == Bzip2BlockVerdict::Decoded) {
    EXPECT_TRUE(ours == theirs) << what << ": texts of " << ours.size() << " and " << theirs.size() << " bytes differ";
    EXPECT_EQ(result.StoredCrc, bzref::Bits(bytes, span.Begin + 48, 32)) << what;
  }
  return accepted;
}

std::string RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(count, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// Sentences of a small vocabulary, the way prose repeats itself.
std::string EnglishLike(std::size_t bytes, unsigned seed) {
  static const char* const Words[] = {"the",   "of",     "and",    "to",    "in",      "a",      "is",
                                      "that",  "for",    "it",     "as",    "was",     "with",   "be",
                                      "by",    "on",     "not",    "he",    "I",       "this",   "are",
                                      "river", "winter", "letter", "house", "morning", "Quorvick"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    const unsigned words = 4 + random() % 12;
    for (unsigned w = 0; w < words; ++w) {
      std::string word = Words[random() % (sizeof Words / sizeof Words[0])];
      if (w == 0) word[0] = static_cast<char>(word[0] & ~0x20);
      text += word;
      text += w + 1 < words ? " " : (random() % 4 == 0 ? ".\n" : ". ");
    }
  }
  text.resize(bytes);
  return text;
}

// Runs of every length around the edges of the runs of four and a count, and longer.
std::string RunsAtTheEdges() {
  std::string text;
  unsigned k = 0;
  for (unsigned length : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 254u, 255u, 256u, 258u, 259u, 260u, 263u, 264u, 518u, 519u,
                          1000u, 5000u}) {
    text += std::string(length, static_cast<char>('a' + k++ % 26));
    text += "xy";
  }
  return text + "zzzz";  // four equal bytes, and a count of none, at the block's end
}

std::string EveryByteValue() {
  std::string text;
  for (unsigned round = 0; round < 4; ++round) {
    for (unsigned b = 0; b < 256; ++b) text += static_cast<char>(round % 2 == 0 ? b : 255 - b);
  }
  return text;
}

TEST(Bzip2Block, DecodesEveryBlockOfEveryShapeAndSizeAsTheLibraryDoes) {
  struct Case {
    const char* Name;
    std::string Text;
  };
  const Case cases[] = {
      {"one byte", "x"},
      {"runs at the edges", RunsAtTheEdges()},
      {"one long run (a full block of runs at block size 1)", std::string(6000000, 'r')},
      {"every byte value", EveryByteValue()},
      {"random bytes (full blocks)", RandomBytes(950000, 7)},
      {"English-like text", EnglishLike(1200000, 11)},
  };
  Decoder decoder;
  unsigned offBytes = 0;
  for (const Case& c : cases) {
    for (unsigned level = 1; level <= 9; ++level) {
      const std::string what = std::string(c.Name) + ", block size " + std::to_string(level);
      const std::string stream = bzref::Compress(c.Text, static_cast<int>(level));
      ASSERT_FALSE(stream.empty()) << what;
      std::string whole;
      for (const bzref::Span& span : bzref::BlockSpans(stream)) {
        std::string text;
        const Bzip2BlockResult result = decoder.Decode(stream, span, level, &text);
        ASSERT_EQ(result.Verdict, Bzip2BlockVerdict::Decoded) << what << ", block at bit " << span.Begin;
        whole += text;
        if (span.Begin % 8 != 0) ++offBytes;
      }
      EXPECT_TRUE(whole == c.Text) << what << ": " << whole.size() << " bytes of " << c.Text.size();
    }
  }
  EXPECT_GT(offBytes, 10u);  // blocks that start inside a byte were among them
}

TEST(Bzip2Block, DamageIsRefusedExactlyWhenTheLibraryRefusesIt) {
  struct Case {
    const char* Name;
    std::string Text;
    bool SomeDamageAccepted;  // a table no selector picks: a change in its lengths goes unseen
  };
  const Case cases[] = {
      {"a short text (one selector, two tables)", "hello, hello", true},
      {"English-like text", EnglishLike(6000, 3), false},
      {"runs at the edges", RunsAtTheEdges(), false},
      {"random bytes", RandomBytes(3000, 5), false},
  };
  Decoder decoder;
  for (const Case& c : cases) {
    const std::string stream = bzref::Compress(c.Text, 1);
    const std::vector<bzref::Span> spans = bzref::BlockSpans(stream);
    ASSERT_EQ(spans.size(), 1u) << c.Name;
    const bzref::Span span = spans[0];
    const std::uint64_t length = span.Limit - span.Begin;
    unsigned accepted = 0;
    // Every bit of the header and tables, then bits spread over the symbols.
    for (std::uint64_t at = 0; at < length; at += at < 1500 ? 1 : 13) {
      std::string damaged = stream;
      damaged[(span.Begin + at) / 8] = static_cast<char>(damaged[(span.Begin + at) / 8] ^ (0x80 >> (span.Begin + at) % 8));
      if (ExpectSameVerdict(decoder, damaged, span, 1, std::string(c.Name) + ", bit " + std::to_string(at) + " flipped")) {
        ++accepted;
      }
    }
    const std::uint64_t cuts[] = {1, 2, 3, 7, 8, 9, 16, 31, 32, 33, 47, 48, 64, 100, length / 2, length - 80, length - 1};
    for (std::uint64_t cut : cuts) {
      ExpectSameVerdict(decoder, stream, {span.Begin, span.Limit - cut}, 1,
                        std::string(c.Name) + ", cut by " + std::to_string(cut) + " bits");
    }
    for (std::uint64_t more : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{8}, std::uint64_t{48}}) {
      ExpectSameVerdict(decoder, stream, {span.Begin, span.Limit + more}, 1,
                        std::string(c.Name) + ", " + std::to_string(more) + " bits longer");
    }
    if (c.SomeDamageAccepted) {
      EXPECT_GT(accepted, 0u) << c.Name;
    }
  }
}

TEST(Bzip2Block, TextThatNeedsMoreRoomIsWrittenAfterwards) {
  const std::string text = std::string(300000, 'q') + EnglishLike(20000, 2);
  const std::string stream = bzref::Compress(text, 1);
  const bzref::Span span = bzref::BlockSpans(stream).at(0);
  Decoder decoder;
  for (std::size_t room : {std::size_t{0}, std::size_t{1000}, text.size() - 1}) {
    std::vector<std::uint8_t> out(room);
    const Bzip2BlockResult first =
        collect::DecodeBzip2Block(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(), span.Begin,
                                  span.Limit, 1, decoder.State, out.data(), out.size());
    ASSERT_EQ(first.Verdict, Bzip2BlockVerdict::NeedsRoom) << room;
    EXPECT_EQ(first.TextLength, text.size()) << room;
    out.resize(first.TextLength);
    const Bzip2BlockResult second = collect::WriteBzip2BlockText(decoder.State, out.data(), out.size());
    ASSERT_EQ(second.Verdict, Bzip2BlockVerdict::Decoded) << room;
    EXPECT_TRUE(std::string(out.begin(), out.end()) == text) << room;
  }
  std::string exact;
  EXPECT_EQ(decoder.Decode(stream, span, 1, &exact, text.size()).Verdict, Bzip2BlockVerdict::Decoded);
  EXPECT_TRUE(exact == text);
}

TEST(Bzip2Block, ARandomisedBlockIsLeftToTheLibraryAndABlockSizeOutOfRangeRefused) {
  const std::string stream = bzref::Compress(EnglishLike(5000, 9), 2);
  const bzref::Span span = bzref::BlockSpans(stream).at(0);
  std::string flagged = stream;
  const std::uint64_t flag = span.Begin + 80;  // after the magic and the CRC
  flagged[flag / 8] = static_cast<char>(flagged[flag / 8] | (0x80 >> flag % 8));
  Decoder decoder;
  std::string text;
  const Bzip2BlockResult result = decoder.Decode(flagged, span, 2, &text);
  EXPECT_EQ(result.Verdict, Bzip2BlockVerdict::Randomised);
  EXPECT_EQ(result.StoredCrc, bzref::Bits(stream, span.Begin + 48, 32));
  // A block of 200 kB symbols read as one of a stream of 100 kB blocks holds too many.
  const std::string large = bzref::Compress(RandomBytes(150000, 4), 2);
  const bzref::Span big = bzref::BlockSpans(large).at(0);
  EXPECT_FALSE(ExpectSameVerdict(decoder, large, big, 1, "a 150 kB block in blocks of 100 kB"));
  EXPECT_EQ(decoder.Decode(large, big, 0, &text).Verdict, Bzip2BlockVerdict::Damaged);
  EXPECT_EQ(decoder.Decode(large, big, 10, &text).Verdict, Bzip2BlockVerdict::Damaged);
}

// Blocks no compressor makes, written here symbol by symbol: the bytes of the sorted
// text's last column as they come (any bytes, so that the chain may be several cycles),
// its origin, the bytes in use, and the lengths of the codes (the same for both tables),
// with libbz2's CRC of what it made of them.
struct Crafted {
  const char* Name;
  std::string Last;
  std::uint32_t Origin;
  std::string InUse;                  // a superset of the bytes of Last, in any order
  std::vector<std::uint8_t> Lengths;  // by symbol; empty: all of the fewest bits
  bool Accepted;                      // what libbz2 says of it
  unsigned Level = 9;                 // the stream's block size, in 100,000 bytes
  int Selectors = 0;                  // selectors written: 0 those the symbols take, -1 one fewer
  const char* CrcOf = nullptr;        // the text whose CRC the block holds; null: libbz2's text
};

struct BitWriter {
  std::string Bytes;
  std::uint64_t Count = 0;
  void Put(std::uint64_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0; ++Count) {
      if (Count % 8 == 0) Bytes.push_back(0);
      if ((value >> i) & 1u) Bytes.back() = static_cast<char>(Bytes.back() | (0x80 >> Count % 8));
    }
  }
};

std::uint32_t TextCrc(const std::string& text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : text) {
    crc ^= std::uint32_t{c} << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return ~crc;
}

// The block's bits from bit 0, with `selectors` selectors as Crafted::Selectors says.
std::string WriteBlock(const Crafted& c, std::uint32_t crc, std::uint64_t* bits, int selectorsWritten = 0) {
  bool used[256] = {};
  for (unsigned char b : c.InUse) used[b] = true;
  std::vector<std::uint8_t> front;
  for (unsigned b = 0; b < 256; ++b) {
    if (used[b]) front.push_back(static_cast<std::uint8_t>(b));
  }
  const unsigned alphaSize = static_cast<unsigned>(front.size()) + 2;
  // Move-to-front symbols, runs of the front byte in RUNA (0) and RUNB (1) digits.
  std::vector<unsigned> symbols;
  std::uint32_t run = 0;
  const auto flush = [&] {
    for (; run > 0; run = (run - 1) / 2) {
      symbols.push_back((run & 1u) != 0 ? 0u : 1u);
      if ((run & 1u) == 0) --run;
    }
  };
  for (unsigned char b : c.Last) {
    unsigned index = 0;
    while (front[index] != b) ++index;
    if (index == 0) {
      ++run;
      continue;
    }
    flush();
    front.erase(front.begin() + index);
    front.insert(front.begin(), b);
    symbols.push_back(index + 1);
  }
  flush();
  symbols.push_back(alphaSize - 1);
  // The canonical codes of the lengths, as the decoder reads them.
  std::vector<std::uint8_t> lengths = c.Lengths;
  if (lengths.empty()) {
    unsigned fewest = 1;
    while ((1u << fewest) < alphaSize) ++fewest;
    lengths.assign(alphaSize, static_cast<std::uint8_t>(fewest));
  }
  EXPECT_EQ(lengths.size(), alphaSize) << c.Name;
  std::vector<std::int64_t> codes(alphaSize, -1);
  std::int64_t next = 0;
  for (unsigned length = 1; length <= 20; ++length) {
    for (unsigned s = 0; s < alphaSize; ++s) {
      if (lengths[s] == length) codes[s] = next++;
    }
    next *= 2;
  }
  BitWriter w;
  w.Put(bzref::BlockMagic, 48);
  w.Put(crc, 32);
  w.Put(0, 1);
  w.Put(c.Origin, 24);
  unsigned groups = 0;
  for (unsigned g = 0; g < 16; ++g) {
    for (unsigned b = 0; b < 16; ++b) groups |= used[g * 16 + b] ? 0x8000u >> g : 0u;
  }
  w.Put(groups, 16);
  for (unsigned g = 0; g < 16; ++g) {
    if ((groups & (0x8000u >> g)) == 0) continue;
    unsigned marks = 0;
    for (unsigned b = 0; b < 16; ++b) marks |= used[g * 16 + b] ? 0x8000u >> b : 0u;
    w.Put(marks, 16);
  }
  w.Put(2, 3);
  std::size_t selectors = (symbols.size() + 49) / 50;
  if (selectorsWritten < 0) selectors -= 1;
  if (selectorsWritten > 0) selectors = static_cast<std::size_t>(selectorsWritten);
  w.Put(selectors, 15);
  for (std::size_t i = 0; i < selectors; ++i) w.Put(0, 1);
  for (unsigned t = 0; t < 2; ++t) {
    unsigned current = lengths[0];
    w.Put(current, 5);
    for (unsigned s = 0; s < alphaSize; ++s) {
      for (; current < lengths[s]; ++current) w.Put(2, 2);
      for (; current > lengths[s]; --current) w.Put(3, 2);
      w.Put(0, 1);
    }
  }
  // A code past its length's room (of lengths oversubscribed) is written cut to it.
  for (unsigned symbol : symbols) w.Put(static_cast<std::uint64_t>(codes[symbol]), lengths[symbol]);
  *bits = w.Count;
  return w.Bytes;
}

// `count` bytes of a last column, a and b in turn, and at its end one byte again (a run of
// one) or not.
std::string Alternating(std::size_t count, int endsInRun) {
  std::string last(count, 'a');
  for (std::size_t i = 1; i < count; i += 2) last[i] = 'b';
  if (endsInRun != 0) last[count - 1] = last[count - 2];
  return last;
}

TEST(Bzip2Block, CraftedBlocksAreJudgedAsTheLibraryJudgesThem) {
  std::mt19937 random(3);
  std::string scattered(5000, '\0');
  for (char& b : scattered) b = static_cast<char>('a' + random() % 7);
  std::string sparse(2000, 'a');
  for (std::size_t i = 0; i < sparse.size(); i += 1 + random() % 40) sparse[i] = 'b';
  const Crafted cases[] = {
      // The chain of a last column that is no sort's: several cycles, the origin's
      // gone round again.
      {"several cycles", scattered, 17, "abcdefg", {}, true},
      {"several cycles, the origin last", scattered, 4999, "abcdefg", {}, true},
      // One byte all through: a cycle of one entry for each, so one byte again and again,
      // in runs of four and a count. Four of them end the block with no count after
      // them when the block holds 5k + 4 bytes.
      {"one byte, 4 of them", std::string(4, 'q'), 0, "q", {}, false},
      {"one byte, 4 of them, the CRC of the four", std::string(4, 'q'), 0, "q", {}, false, 9, 0, "qqqq"},
      {"one byte, 5 of them", std::string(5, 'q'), 2, "q", {}, true},
      {"one byte, 9 of them", std::string(9, 'q'), 8, "q", {}, false},
      {"one byte, 13 of them", std::string(13, 'q'), 5, "q", {}, true},
      {"one byte, 100,004 of them", std::string(100004, 'q'), 70000, "q", {}, false},
      {"the origin past the block", "abc", 3, "abc", {}, false},
      // Codes of every kind of lengths in the table that decodes the symbols.
      {"oversubscribed lengths, only reachable codes used", std::string(300, 'a'), 1, "ab", {2, 2, 2, 1}, true},
      {"oversubscribed lengths, the end unreachable", std::string(300, 'a'), 1, "ab", {1, 1, 1, 2}, false},
      {"incomplete lengths", sparse, 9, "ab", {3, 3, 3, 3}, true},
      {"codes of 20 bits", sparse, 1999, "ab", {20, 20, 1, 2}, true},
      {"bytes in use that never come", "hello", 1, "ehlo\x01\xfe", {}, true},
      // The block sizes' bounds: a block of exactly the most bytes, its last symbols a run
      // of the front byte or a byte of its own, and one byte more (at 900 kB that byte
      // would lie past the decoder's arrays: the sanitizer build sees it written).
      {"100,000 bytes ending in a run, block size 1", Alternating(100000, 1), 5, "ab", {}, true, 1},
      {"100,000 bytes ending in a byte, block size 1", Alternating(100000, 0), 5, "ab", {}, true, 1},
      {"100,001 bytes ending in a run, block size 1", Alternating(100001, 1), 5, "ab", {}, false, 1},
      {"100,001 bytes ending in a byte, block size 1", Alternating(100001, 0), 5, "ab", {}, false, 1},
      {"900,000 bytes ending in a run", Alternating(900000, 1), 5, "ab", {}, true},
      {"900,001 bytes ending in a byte", Alternating(900001, 0), 5, "ab", {}, false},
      // Selectors: more than 18,002 are read and those past it dropped; one fewer than the
      // symbols take leaves the last group without a table.
      {"18,010 selectors", scattered, 17, "abcdefg", {}, true, 9, 18010},
      {"one selector too few", scattered, 17, "abcdefg", {}, false, 9, -1},
  };
  Decoder decoder;
  // A block whose chain leaves zeros in the decoder's bytes: a row that reads a byte past
  // its own would find a count of none there.
  std::string zeroText;
  for (unsigned i = 0; i < 1000; ++i) zeroText += std::string("\0\0\0x", 4);
  const std::string zeros = bzref::Compress(zeroText, 9);
  for (const Crafted& c : cases) {
    std::uint64_t bits = 0;
    // libbz2 gives the text it made before it checks the CRC: the block again with its
    // CRC. The text is that of the symbols alone, so it is taken from the largest block
    // size and the selectors the symbols take.
    const std::string unchecked = WriteBlock(c, 0, &bits);
    std::string made;
    bzref::LibraryDecodes(unchecked, 0, bits, 9, &made);
    if (c.CrcOf != nullptr) made = c.CrcOf;
    const std::string block = WriteBlock(c, TextCrc(made), &bits, c.Selectors);
    std::string text;
    ASSERT_EQ(decoder.Decode(zeros, bzref::BlockSpans(zeros).at(0), 9, &text).Verdict, Bzip2BlockVerdict::Decoded);
    EXPECT_EQ(ExpectSameVerdict(decoder, block, {0, bits}, c.Level, c.Name), c.Accepted) << c.Name;
  }
}

}  // namespace

#endif  // QUORVICK_HAVE_BZIP2
