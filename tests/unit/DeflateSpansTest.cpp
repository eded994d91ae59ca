// The program's own inflate of one gzip member in spans (collect/text/deflate) against
// zlib's: members whose spans start in stored, fixed and dynamic blocks, in pigz's
// flushes, with back-references across spans and into windows no span knows; false block
// starts put first through the finder's seam; members of one byte and of many MB; and
// damage in late spans, the verdict always zlib's. The stage-one work of single spans is
// checked too: it starts at a block boundary of the member and leaves markers where the
// text before is unknown. Fixtures are deflated here; none is committed.
#if QUORVICK_HAVE_GZIP

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DeflateReference.h"
#include "collect/text/deflate/BlockFinder.h"
#include "collect/text/deflate/MemberCheck.h"

namespace {

using deflateref::Shape;
namespace dfl = collect::deflate;

// Words of a vocabulary, lines, digits and now and then a stretch of random bytes or a
// repeat of text far back: every kind of symbol and distance.
std::string Corpus(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int j = 0; j < length; ++j) word.push_back(static_cast<char>('a' + random() % 26));
    words.push_back(word);
  }
  std::string text;
  while (text.size() < size) {
    const unsigned pick = random() % 100;
    if (pick < 2) {
      for (int j = 0; j < 300; ++j) text.push_back(static_cast<char>(random()));
    } else if (pick < 4 && text.size() > 40000) {
      const std::size_t from = text.size() - 20000 - random() % 12000;
      text += text.substr(from, 500 + random() % 3000);
    } else {
      text += words[random() % words.size()];
      text.push_back(pick < 10 ? '\n' : ' ');
    }
  }
  text.resize(size);
  return text;
}

void ExpectAsZlib(const std::string& member, std::size_t spanBytes, const std::string& what,
                  dfl::MemberResult* result = nullptr) {
  const deflateref::Outcome theirs = deflateref::ZlibInflate(member);
  for (const bool ahead : {false, true}) {
    const deflateref::Outcome ours = deflateref::SpanInflate(member, spanBytes, result, ahead);
    const std::string how = what + ", spans of " + std::to_string(spanBytes) + (ahead ? ", resolved ahead" : "");
    EXPECT_EQ(ours.Intact, theirs.Intact) << how;
    if (ours.Intact && theirs.Intact) {
      EXPECT_TRUE(ours.Text == theirs.Text) << how << ": " << ours.Text.size() << " bytes against " << theirs.Text.size();
      EXPECT_EQ(ours.MemberEnd, theirs.MemberEnd) << how;
    }
  }
}

struct ShapeCase {
  const char* Name;
  Shape Form;
};

std::vector<ShapeCase> Shapes() {
  std::vector<ShapeCase> shapes;
  shapes.push_back({"dynamic blocks (level 6)", Shape{}});
  shapes.push_back({"dynamic blocks (level 1)", Shape{{1}, {Z_DEFAULT_STRATEGY}, 0, Z_NO_FLUSH, "", 0}});
  shapes.push_back({"stored blocks", Shape{{0}, {Z_DEFAULT_STRATEGY}, 0, Z_NO_FLUSH, "", 0}});
  shapes.push_back({"fixed blocks", Shape{{6}, {Z_FIXED}, 0, Z_NO_FLUSH, "", 0}});
  shapes.push_back({"sync flushes", Shape{{6}, {Z_DEFAULT_STRATEGY}, 40000, Z_SYNC_FLUSH, "", 0}});
  shapes.push_back({"pigz's flushes", Shape{{6}, {Z_DEFAULT_STRATEGY}, 40000, Z_SYNC_FLUSH, "", 0, true}});
  shapes.push_back({"full flushes", Shape{{6}, {Z_DEFAULT_STRATEGY}, 30000, Z_FULL_FLUSH, "", 0, false}});
  shapes.push_back({"stored, fixed and dynamic by turns",
                    Shape{{0, 6, 9, 1}, {Z_DEFAULT_STRATEGY, Z_FIXED, Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}, 7000,
                          Z_BLOCK, "", 0}});
  shapes.push_back({"runs only", Shape{{6}, {Z_RLE}, 0, Z_NO_FLUSH, "", 0}});
  return shapes;
}

TEST(DeflateSpans, EveryShapeOfMemberAtEverySpanSize) {
  const std::string text = Corpus(250000, 1);
  for (const ShapeCase& shape : Shapes()) {
    const std::string member = deflateref::Gzip(text, shape.Form);
    ASSERT_FALSE(member.empty()) << shape.Name;
    for (std::size_t spanBytes : {std::size_t{1}, std::size_t{13}, std::size_t{997}, std::size_t{8192},
                                  std::size_t{65536}, std::size_t{1} << 22}) {
      dfl::MemberResult result;
      ExpectAsZlib(member, spanBytes, shape.Name, &result);
      EXPECT_EQ(result.TextLength, text.size()) << shape.Name;
    }
  }
}

TEST(DeflateSpans, SpansOfDynamicAndStoredBlocksAreBelieved) {
  // Beside correctness, the point: most spans' work is taken, not inflated again in order.
  const std::string text = Corpus(2000000, 2);
  for (const ShapeCase& shape : Shapes()) {
    const std::string name = shape.Name;
    if (name.find("fixed") != std::string::npos || name.find("turns") != std::string::npos) continue;
    const std::string member = deflateref::Gzip(text, shape.Form);
    const std::size_t spanBytes = member.size() / 8 + 1;
    dfl::MemberResult result;
    ExpectAsZlib(member, spanBytes, shape.Name, &result);  // the last run resolves ahead
    EXPECT_GE(result.SpansBelieved, 6u) << shape.Name;
    // Each span's window follows from the one before without inflating anything between.
    EXPECT_EQ(result.SpansResolvedAhead, result.SpansBelieved) << shape.Name;
  }
}

TEST(DeflateSpans, TinyAndEmptyMembers) {
  for (const std::string& text : {std::string(), std::string("a"), std::string("\n"), std::string(2, 'x')}) {
    for (const ShapeCase& shape : Shapes()) {
      const std::string member = deflateref::Gzip(text, shape.Form);
      for (std::size_t spanBytes : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
        ExpectAsZlib(member, spanBytes, std::string(shape.Name) + " of " + std::to_string(text.size()) + " bytes");
      }
    }
  }
}

TEST(DeflateSpans, MemberOfManyMegabytes) {
  const std::string text = Corpus(24u << 20, 3);
  const std::string member = deflateref::Gzip(text);
  dfl::MemberResult result;
  ExpectAsZlib(member, std::size_t{1} << 20, "24 MiB of text", &result);
  EXPECT_GE(result.SpansBelieved, member.size() / (1u << 20) - 2);
}

// The first boundary at or past `bit` in the member's block sequence, by inflating in order.
std::uint64_t BoundaryAtOrPast(const std::string& member, std::uint64_t bit) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(member.data());
  std::size_t start = 0;
  EXPECT_TRUE(dfl::ReadGzipHeader(data, member.size(), &start));
  dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
  dfl::BeginInflating(*inflater, data, member.size(), start * 8, data, 0);
  dfl::InflateStep step;
  dfl::SpanPiece piece;
  do {
    step = dfl::StepInflating(*inflater, bit, &piece);
  } while (step.Status == dfl::InflateStatus::Piece);
  dfl::ReleaseSpanInflater(inflater);
  return step.Bit;
}

TEST(DeflateSpans, SpanWorkStartsAtABoundaryAndMarksTheUnknownWindow) {
  // Random letters: short matches leave markers at first, then literals take over and the
  // text goes on in bytes (words of a fixed vocabulary would keep markers alive for good).
  std::mt19937 random(4);
  std::string text;
  while (text.size() < 1500000) text.push_back(random() % 7 == 0 ? ' ' : static_cast<char>('a' + random() % 26));
  const std::string member = deflateref::Gzip(text);
  const auto* data = reinterpret_cast<const std::uint8_t*>(member.data());
  dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
  const std::uint64_t from = member.size() * 8 / 10;
  const std::uint64_t to = member.size() * 8 / 5;
  for (const std::uint64_t stop : {to, dfl::NoStop}) {
    dfl::SpanWork work;
    dfl::DecodeSpan(*inflater, data, member.size(), from, to, stop, std::size_t{1} << 26, &work);
    ASSERT_TRUE(work.Valid);
    EXPECT_EQ(work.Begin, BoundaryAtOrPast(member, from));
    EXPECT_EQ(work.End, BoundaryAtOrPast(member, stop));
    EXPECT_EQ(work.Ended, stop == dfl::NoStop);
    std::size_t markers = 0;
    for (std::size_t i = 0; i < work.MarkedLength; ++i) markers += work.Marked[i] >= dfl::MarkerBase;
    EXPECT_GT(markers, 0u);  // references that reach into the span before
    // Up to the member's end, the markers die out and the rest is bytes, with their CRC.
    if (stop == dfl::NoStop) {
      ASSERT_GT(work.PlainLength, 0u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(work.Plain), work.PlainLength),
                text.substr(text.size() - work.PlainLength));
      EXPECT_EQ(work.PlainCrc, dfl::TextCrc(0, work.Plain, work.PlainLength));
    }
    dfl::ReleaseSpanWork(&work);
  }
  dfl::ReleaseSpanInflater(inflater);
}

bool Collect(void* context, const std::uint8_t* text, std::size_t count) {
  return deflateref::Collect(context, text, count);
}

TEST(DeflateSpans, AWorkResolvedWithTheWrongWindowIsResolvedAgain) {
  const std::string text = Corpus(400000, 12);
  const std::string member = deflateref::Gzip(text);
  const auto* data = reinterpret_cast<const std::uint8_t*>(member.data());
  const std::uint64_t cut = member.size() * 8 / 2;
  dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
  dfl::SpanWork work;
  dfl::DecodeSpan(*inflater, data, member.size(), cut, member.size() * 8, dfl::NoStop, std::size_t{1} << 26, &work);
  ASSERT_TRUE(work.Valid);
  for (const bool wrongWindow : {false, true}) {
    auto* join = new dfl::MemberJoin;
    std::string out;
    dfl::StartJoin(*join, data, member.size(), 80, inflater, Collect, &out);
    dfl::JoinSpan(*join, nullptr, cut);
    std::vector<std::uint8_t> window(join->Window, join->Window + dfl::WindowBytes);
    if (wrongWindow) window[dfl::WindowBytes - 1] ^= 1;
    ASSERT_TRUE(dfl::ResolveSpanWork(&work, window.data(), join->Known));
    std::vector<std::uint8_t> after(dfl::WindowBytes);
    std::size_t afterKnown = 0;
    dfl::WindowAfterWork(work, window.data(), join->Known, after.data(), &afterKnown);
    EXPECT_EQ(dfl::JoinSpan(*join, &work, dfl::NoStop), dfl::JoinStatus::Ended);
    EXPECT_EQ(join->Believed, 1u);
    EXPECT_TRUE(out == text) << (wrongWindow ? "a wrong window" : "the right window");
    EXPECT_EQ(afterKnown, dfl::WindowBytes);
    if (!wrongWindow) {
      EXPECT_TRUE(std::equal(after.begin(), after.end(), join->Window)) << "the window after the work";
    }
    delete join;
  }
  // A work used again for another span keeps its buffers but nothing resolved before.
  ASSERT_TRUE(work.ResolvedReady);
  dfl::DecodeSpan(*inflater, data, member.size(), cut / 2, cut, cut, std::size_t{1} << 26, &work);
  EXPECT_TRUE(work.Valid);
  EXPECT_FALSE(work.ResolvedReady);
  dfl::ReleaseSpanWork(&work);
  dfl::ReleaseSpanInflater(inflater);
}

TEST(DeflateSpans, FalseStartsFoundFirstAreThrownAway) {
  const std::string text = Corpus(800000, 5);
  const std::string member = deflateref::Gzip(text);
  const std::size_t spanBytes = member.size() / 6 + 1;
  // Just past each span's start, and a true boundary a block later than the first one.
  std::vector<std::uint64_t> falseStarts;
  for (std::size_t k = 1; k * spanBytes < member.size(); ++k) {
    const std::uint64_t cut = (10 + k * spanBytes) * 8;  // the header is 10 bytes
    falseStarts.push_back(cut + 1 + k % 5);
    if (k == 2) falseStarts.back() = BoundaryAtOrPast(member, BoundaryAtOrPast(member, cut) + 1);
  }
  dfl::SetFalseBlockStarts(falseStarts.data(), falseStarts.size());
  dfl::MemberResult result;
  ExpectAsZlib(member, spanBytes, "false starts", &result);
  dfl::SetFalseBlockStarts(nullptr, 0);
  EXPECT_GE(result.SpansBelieved, 1u);
}

TEST(DeflateSpans, ReferencesBeforeTheMemberAreDamage) {
  // A preset dictionary: the member's back-references reach before its start, which
  // inflate refuses; spans that start after empty flushes carry them as markers.
  const std::string dictionary = Corpus(32768, 6);
  std::string text = "tiny start ";
  text += dictionary.substr(1000, 20000) + Corpus(100000, 7);
  for (int flushes : {0, 3000}) {
    Shape shape;
    shape.Dictionary = dictionary;
    shape.Stretch = 11;
    shape.Flush = Z_SYNC_FLUSH;
    shape.ExtraFlushes = flushes;
    const std::string member = deflateref::Gzip(text, shape);
    for (std::size_t spanBytes : {std::size_t{64}, std::size_t{4096}, std::size_t{15000}}) {
      ExpectAsZlib(member, spanBytes, "a dictionary after " + std::to_string(flushes) + " flushes");
    }
  }
}

TEST(DeflateSpans, DamageInALateSpanAfterTheTextBeforeIt) {
  const std::string text = Corpus(1000000, 8);
  const std::string member = deflateref::Gzip(text);
  const std::size_t spanBytes = member.size() / 10 + 1;
  std::mt19937 random(9);
  for (int trial = 0; trial < 20; ++trial) {
    std::string damaged = member;
    const std::size_t at = member.size() * 9 / 10 + random() % (member.size() / 10);
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8)));
    ExpectAsZlib(damaged, spanBytes, "a bit flipped at byte " + std::to_string(at));
    const deflateref::Outcome ours = deflateref::SpanInflate(damaged, spanBytes);
    ASSERT_GE(ours.Text.size(), text.size() / 2);
    EXPECT_EQ(ours.Text.substr(0, text.size() / 2), text.substr(0, text.size() / 2));
  }
  // Cut short, a trailer's CRC or length wrong, nothing after the header.
  std::vector<std::string> wrongs = {member.substr(0, member.size() - 1), member.substr(0, member.size() - 8),
                                     member.substr(0, member.size() * 3 / 4), member.substr(0, 10)};
  wrongs.push_back(member);
  wrongs.back()[member.size() - 8] ^= 1;
  wrongs.push_back(member);
  wrongs.back()[member.size() - 2] ^= 1;
  for (const std::string& wrong : wrongs) {
    EXPECT_FALSE(deflateref::SpanInflate(wrong, spanBytes).Intact) << wrong.size() << " bytes";
    EXPECT_FALSE(deflateref::ZlibInflate(wrong).Intact);
  }
}

TEST(DeflateSpans, BitsFlippedAnywhereGetZlibsVerdict) {
  const std::string text = Corpus(30000, 10);
  std::mt19937 random(11);
  for (const ShapeCase& shape : Shapes()) {
    const std::string member = deflateref::Gzip(text, shape.Form);
    for (int trial = 0; trial < 30; ++trial) {
      std::string damaged = member;
      const std::size_t at = random() % member.size();
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8)));
      ExpectAsZlib(damaged, 1 + random() % 3000, std::string(shape.Name) + ", a bit flipped at " + std::to_string(at));
    }
  }
}

TEST(DeflateSpans, StagesOnThreadsGiveTheTextOfOnePass) {
  // Stage one and the resolving on threads of their own (each with its own inflater, the
  // member and the seam shared, read only), the join on this one: as a threaded reader
  // would run them, and under ThreadSanitizer in CI.
  const std::string text = Corpus(3000000, 13);
  for (const ShapeCase& shape : Shapes()) {
    const std::string member = deflateref::Gzip(text, shape.Form);
    const auto* data = reinterpret_cast<const std::uint8_t*>(member.data());
    const std::uint64_t first = 80;
    const std::uint64_t spanBits = (member.size() / 12 + 1) * 8;
    const std::size_t count = static_cast<std::size_t>((member.size() * 8 - first + spanBits - 1) / spanBits);
    const auto startOf = [&](std::size_t k) { return k < count ? first + k * spanBits : dfl::NoStop; };
    const std::vector<std::uint64_t> falseStarts = {startOf(2) + 3, startOf(5) + 1};
    dfl::SetFalseBlockStarts(falseStarts.data(), falseStarts.size());
    std::vector<dfl::SpanWork> works(count);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
        for (std::size_t k = 1 + t; k < count; k += 4) {
          const std::uint64_t to = k + 1 < count ? startOf(k + 1) : member.size() * 8;
          dfl::DecodeSpan(*inflater, data, member.size(), startOf(k), to, startOf(k + 1), std::size_t{1} << 26, &works[k]);
        }
        dfl::ReleaseSpanInflater(inflater);
      });
    }
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    dfl::SetFalseBlockStarts(nullptr, 0);
    std::string out;
    dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
    auto* join = new dfl::MemberJoin;
    dfl::StartJoin(*join, data, member.size(), first, inflater, Collect, &out);
    dfl::JoinSpan(*join, nullptr, startOf(1));
    // The windows chained here, each work resolved on a thread of its own.
    std::vector<std::vector<std::uint8_t>> windows;  // never moved while threads read them
    std::vector<std::size_t> knowns;
    windows.reserve(count);
    knowns.reserve(count);
    std::vector<std::uint8_t> window(join->Window, join->Window + dfl::WindowBytes);
    std::size_t known = join->Known;
    std::uint64_t bit = join->Bit;
    std::vector<std::uint8_t> after(dfl::WindowBytes);
    for (std::size_t k = 1; k < count && works[k].Valid; ++k) {
      if (!dfl::WindowAcross(*inflater, data, member.size(), bit, window.data(), known, works[k].Begin, after.data(),
                             &known)) {
        break;
      }
      window = after;
      windows.push_back(window);
      knowns.push_back(known);
      threads.emplace_back([&works, &windows, &knowns, k] {
        dfl::ResolveSpanWork(&works[k], windows[k - 1].data(), knowns[k - 1]);
      });
      dfl::WindowAfterWork(works[k], window.data(), known, after.data(), &known);
      window = after;
      bit = works[k].End;
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t k = 1; k < count; ++k) dfl::JoinSpan(*join, &works[k], startOf(k + 1));
    dfl::JoinSpan(*join, nullptr, dfl::NoStop);
    EXPECT_EQ(join->Status, dfl::JoinStatus::Ended) << shape.Name;
    EXPECT_TRUE(out == text) << shape.Name;
    EXPECT_EQ(join->Crc, dfl::TextCrc(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(join->TakenResolved, windows.size()) << shape.Name;
    delete join;
    dfl::ReleaseSpanInflater(inflater);
    for (dfl::SpanWork& work : works) dfl::ReleaseSpanWork(&work);
  }
}

TEST(DeflateSpans, HeadersAsZlibReadsThem) {
  const std::string member = deflateref::Gzip("header fields\n");
  const std::string body = member.substr(10);
  struct Case {
    std::string Header;
  };
  std::string withCrc = std::string("\x1f\x8b\x08\x02\0\0\0\0\0\x03", 10);
  const std::uint32_t crc = dfl::TextCrc(0, reinterpret_cast<const std::uint8_t*>(withCrc.data()), 10);
  std::string badCrc = withCrc;
  withCrc += std::string{static_cast<char>(crc), static_cast<char>(crc >> 8)};
  badCrc += std::string{static_cast<char>(crc + 1), static_cast<char>(crc >> 8)};
  const std::vector<std::string> headers = {
      std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03name.txt\0", 19),
      std::string("\x1f\x8b\x08\x14\0\0\0\0\0\x03\x03\0abcremark\0", 22),
      std::string("\x1f\x8b\x08\x20\0\0\0\0\0\x03", 10),
      std::string("\x1f\x8b\x07\x00\0\0\0\0\0\x03", 10),
      std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\xff\xff", 12),
      withCrc,
      badCrc,
  };
  for (const std::string& header : headers) ExpectAsZlib(header + body, 5, "header of " + std::to_string(header.size()));
}

}  // namespace

#endif  // QUORVICK_HAVE_GZIP
