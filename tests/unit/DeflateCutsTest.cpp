// The span inflate's text at cuts of its input: at a cut of c bytes it must report the
// text of every whole symbol inside the first c bytes, exactly what zlib's inflate gives
// when fed those bytes, whether it inflates in order (its input moving on through pieces
// held in a buffer) or as a span's work with the text before unknown. Members of stored,
// fixed and dynamic blocks and pigz's flushes, cuts inside headers, inside copies and
// stored blocks and in the trailer. Fixtures are deflated here; none is committed.
#if QUORVICK_HAVE_GZIP

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DeflateReference.h"
#include "collect/text/deflate/MemberCheck.h"

namespace {

using deflateref::Shape;
namespace dfl = collect::deflate;

// Every byte up to 700 (the gzip header and the first block's), then every 53rd byte and
// a few random ones, and the trailer's bytes.
std::vector<std::uint64_t> CutsOf(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint64_t> cuts;
  for (std::uint64_t c = 0; c <= size; ++c) {
    if (c <= 700 || c % 53 == 0 || random() % 97 == 0 || c + 10 >= size) cuts.push_back(c);
  }
  return cuts;
}

struct InOrder {
  bool Ended = false;
  std::string Text;
  std::vector<std::uint64_t> CutTexts;
};

// Inflates the member in order, its input held `piece` bytes at a time (0: all of it),
// noting the text at each cut.
InOrder InflateInOrder(const std::string& member, const std::vector<std::uint64_t>& cuts, std::size_t piece) {
  InOrder out;
  const auto* data = reinterpret_cast<const std::uint8_t*>(member.data());
  std::size_t start = 0;
  EXPECT_TRUE(dfl::ReadGzipHeader(data, member.size(), &start));
  std::size_t base = 0;
  const auto held = [&] { return piece == 0 ? member.size() - base : std::min(member.size() - base, piece + dfl::PauseSlackBytes); };
  const auto pause = [&](dfl::SpanInflater& inflater) {
    if (piece != 0 && base + held() < member.size()) dfl::SetInflatePause(inflater, std::uint64_t{piece} * 8);
  };
  dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
  dfl::BeginInflating(*inflater, data, held(), start * 8, data, 0);
  pause(*inflater);
  std::size_t next = 0;
  if (next < cuts.size()) dfl::SetInflateCut(*inflater, cuts[next] * 8);
  for (;;) {
    dfl::SpanPiece text;
    const dfl::InflateStep step = dfl::StepInflating(*inflater, dfl::NoStop, &text);
    out.Text.append(reinterpret_cast<const char*>(text.Plain), text.Length);
    if (step.Status == dfl::InflateStatus::Cut) {
      out.CutTexts.push_back(out.Text.size());
      if (++next < cuts.size()) dfl::SetInflateCut(*inflater, cuts[next] * 8 - base * 8);
      continue;
    }
    if (step.Status == dfl::InflateStatus::Paused) {
      const std::size_t shift = static_cast<std::size_t>(step.Bit / 8);
      base += shift;
      dfl::MoveInflaterInput(*inflater, data + base, held(), shift);
      pause(*inflater);
      continue;
    }
    if (step.Status == dfl::InflateStatus::Piece) continue;
    out.Ended = step.Status == dfl::InflateStatus::Ended;
    break;
  }
  while (out.CutTexts.size() < cuts.size()) out.CutTexts.push_back(out.Text.size());
  dfl::ReleaseSpanInflater(inflater);
  return out;
}

// The text inflated in order up to the block boundary at `bit` (or to the end).
std::uint64_t TextBefore(const std::string& member, std::uint64_t bit) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(member.data());
  std::size_t start = 0;
  EXPECT_TRUE(dfl::ReadGzipHeader(data, member.size(), &start));
  dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
  dfl::BeginInflating(*inflater, data, member.size(), start * 8, data, 0);
  std::uint64_t made = 0;
  dfl::InflateStep step;
  do {
    dfl::SpanPiece piece;
    step = dfl::StepInflating(*inflater, bit, &piece);
    made += piece.Length;
  } while (step.Status == dfl::InflateStatus::Piece);
  dfl::ReleaseSpanInflater(inflater);
  return made;
}

struct CutCase {
  const char* Name;
  Shape Form;
};

std::vector<CutCase> CutCases() {
  return {
      {"dynamic blocks", Shape{}},
      {"stored blocks", Shape{{0}, {Z_DEFAULT_STRATEGY}, 0, Z_NO_FLUSH, "", 0}},
      {"fixed blocks", Shape{{6}, {Z_FIXED}, 0, Z_NO_FLUSH, "", 0}},
      {"pigz's flushes", Shape{{6}, {Z_DEFAULT_STRATEGY}, 20000, Z_SYNC_FLUSH, "", 0, true}},
      {"stored, fixed and dynamic by turns",
       Shape{{0, 6, 9, 1}, {Z_DEFAULT_STRATEGY, Z_FIXED, Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}, 5000, Z_BLOCK, "", 0}},
      {"runs only (long copies)", Shape{{6}, {Z_RLE}, 0, Z_NO_FLUSH, "", 0}},
  };
}

TEST(DeflateCuts, InOrderTheTextAtEveryCutIsZlibsAtThatPrefix) {
  std::string runs(40000, 'a');  // copies of 258 bytes, straddling many cuts
  for (const CutCase& c : CutCases()) {
    const std::string text = deflateref::Words(150000, 3) + runs + deflateref::Words(60000, 4);
    const std::string member = deflateref::Gzip(text, c.Form);
    ASSERT_FALSE(member.empty()) << c.Name;
    const std::vector<std::uint64_t> cuts = CutsOf(member.size(), 5);
    const std::vector<std::uint64_t> zlib = deflateref::ZlibTextAtCuts(member, cuts);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{3000}, std::size_t{65536}}) {
      const InOrder ours = InflateInOrder(member, cuts, piece);
      const std::string how = std::string(c.Name) + ", input in pieces of " + std::to_string(piece);
      EXPECT_TRUE(ours.Ended) << how;
      EXPECT_TRUE(ours.Text == text) << how;
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < cuts.size(); ++i) {
        if (ours.CutTexts[i] != zlib[i] && wrong++ < 3) {
          ADD_FAILURE() << how << ": at " << cuts[i] << " bytes " << ours.CutTexts[i] << " against zlib's " << zlib[i];
        }
      }
    }
  }
}

TEST(DeflateCuts, ASpansWorkNotesTheTextAtTheCutsItPassesAndGivesUpPastItsBytes) {
  std::size_t believed = 0;  // works that start in a span (none in fixed blocks, which the finder passes over)
  for (const CutCase& c : CutCases()) {
    const std::string member = deflateref::Gzip(deflateref::Words(400000, 7), c.Form);
    const auto* data = reinterpret_cast<const std::uint8_t*>(member.data());
    const std::vector<std::uint64_t> cuts = CutsOf(member.size(), 8);
    const std::vector<std::uint64_t> zlib = deflateref::ZlibTextAtCuts(member, cuts);
    std::vector<std::uint64_t> cutBits;
    for (const std::uint64_t cut : cuts) cutBits.push_back(cut * 8);
    dfl::SpanInflater* inflater = dfl::CreateSpanInflater();
    const std::uint64_t spanBits = member.size() * 8 / 5;
    for (std::uint64_t from = spanBits; from < member.size() * 8; from += spanBits) {
      const std::uint64_t to = std::min<std::uint64_t>(from + spanBits, member.size() * 8);
      const std::uint64_t stop = to == member.size() * 8 ? dfl::NoStop : to;
      // A work passes at most MostWorkCuts cuts (a file has 63): those of this span, thinned.
      std::vector<std::size_t> mine;
      for (std::size_t i = 0; i < cuts.size(); ++i) {
        if (cutBits[i] + 8 * 700 >= from && cutBits[i] < to + 8 * 700) mine.push_back(i);
      }
      const std::size_t stride = (mine.size() + dfl::MostWorkCuts - 1) / dfl::MostWorkCuts;
      std::vector<std::uint64_t> watched;
      std::vector<std::uint64_t> theirs;
      for (std::size_t j = 0; j < mine.size(); j += stride) {
        watched.push_back(cutBits[mine[j]]);
        theirs.push_back(zlib[mine[j]]);
      }
      dfl::SpanWork work;
      dfl::SpanWatch watch{watched.data(), watched.size(), dfl::NoStop};
      dfl::DecodeSpan(*inflater, data, member.size(), from, to, stop, std::size_t{1} << 26, &work, watch);
      if (!work.Valid) continue;  // a span with no block start of its own (stored blocks)
      ++believed;
      const std::uint64_t before = TextBefore(member, work.Begin);
      const std::uint64_t made = work.MarkedLength + work.PlainLength;
      EXPECT_EQ(before + made, TextBefore(member, work.End)) << c.Name;
      std::size_t noted = 0;
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i] < work.Begin || watched[i] >= work.End) continue;
        std::uint64_t ours = before + made;
        if (noted < work.CutCount && work.Cuts[noted].Bit == watched[i]) ours = before + work.Cuts[noted++].Text;
        EXPECT_EQ(ours, theirs[i]) << c.Name << ": the cut at " << watched[i] / 8 << " bytes in the work from bit " << work.Begin;
      }
      EXPECT_EQ(noted, work.CutCount) << c.Name;
      // The same span with its bytes held only to a little past its end: where its last
      // block runs past them, the work is given up rather than read beyond.
      const std::uint64_t endByte = (work.End + 7) / 8;
      for (const std::uint64_t held : {endByte + dfl::PauseSlackBytes, (to + 7) / 8 + 16}) {
        if (held >= member.size()) continue;
        dfl::SpanWork short_;
        const dfl::SpanWatch pause{nullptr, 0, held * 8 - dfl::PauseSlackBytes * 8};
        dfl::DecodeSpan(*inflater, data, static_cast<std::size_t>(held), from, to, stop, std::size_t{1} << 26, &short_, pause);
        const bool fits = work.End <= held * 8 - dfl::PauseSlackBytes * 8;
        if (fits) {
          EXPECT_TRUE(short_.Valid && short_.End == work.End) << c.Name << ", bytes held to " << held;
        } else {
          EXPECT_TRUE(!short_.Valid || short_.Begin != work.Begin) << c.Name << ", bytes held to " << held;
        }
        dfl::ReleaseSpanWork(&short_);
      }
      dfl::ReleaseSpanWork(&work);
    }
    dfl::ReleaseSpanInflater(inflater);
  }
  EXPECT_GT(believed, 12u);
}

}  // namespace

#endif  // QUORVICK_HAVE_GZIP
