// The program's own inflate of a gzip member in spans against zlib's inflate, on members
// the fuzzer shapes. The input's first byte picks whether the rest is text deflated here
// (and in which shape: levels, strategies, flushes as pigz writes them, a preset
// dictionary) or a gzip file as it is, whether a bit is flipped, and whether spans are
// resolved ahead of the join; the second the span size; the next two a damage (a
// bit flipped) and its place; the fifth a few false block starts put first through the
// finder's seam. The verdicts must be the same, and so must the texts and the member's end
// where both accept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"

#if QUORVICK_HAVE_GZIP

#include "DeflateReference.h"
#include "collect/text/deflate/BlockFinder.h"

namespace {

deflateref::Shape ShapeOf(unsigned pick) {
  deflateref::Shape shape;
  switch (pick % 8) {
    case 0: break;
    case 1: shape.Levels = {1}; break;
    case 2: shape.Levels = {0}; break;
    case 3: shape.Strategies = {Z_FIXED}; break;
    case 4:
      shape.Stretch = 300;
      shape.Flush = Z_SYNC_FLUSH;
      break;
    case 5:
      shape.Levels = {0, 6, 9, 1};
      shape.Strategies = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY};
      shape.Stretch = 200;
      shape.Flush = Z_BLOCK;
      break;
    case 6: shape.Strategies = {Z_RLE}; break;
    default:
      shape.Dictionary = "the word list of a text corpus, streamed; every distinct ascii word";
      shape.Stretch = 50;
      shape.Flush = Z_SYNC_FLUSH;
      shape.ExtraFlushes = 20;
      break;
  }
  return shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const bool asIs = (data[0] & 0x80) != 0;
  const std::size_t spanBytes = 1 + data[1] * std::size_t{7};
  const unsigned damage = (unsigned{data[2]} << 8) | data[3];
  const unsigned falsePick = data[4];
  const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  std::string member = asIs ? rest : deflateref::Gzip(rest, ShapeOf(data[0]));
  if (member.empty()) return 0;
  if ((data[0] & 0x40) != 0) {
    const std::size_t at = damage % member.size();
    member[at] = static_cast<char>(member[at] ^ (1 << (damage >> 13)));
  }
  std::vector<std::uint64_t> falseStarts;
  for (std::uint64_t bit = 80 + falsePick; falsePick != 0 && bit < member.size() * 8; bit += 8 * spanBytes + falsePick) {
    falseStarts.push_back(bit);
  }
  collect::deflate::SetFalseBlockStarts(falseStarts.data(), falseStarts.size());
  const deflateref::Outcome theirs = deflateref::ZlibInflate(member);
  const deflateref::Outcome ours = deflateref::SpanInflate(member, spanBytes, nullptr, (data[0] & 0x20) != 0);
  collect::deflate::SetFalseBlockStarts(nullptr, 0);
  const std::string where = std::to_string(member.size()) + " bytes in spans of " + std::to_string(spanBytes);
  FUZZ_CHECK(ours.Intact == theirs.Intact, where + (theirs.Intact ? ": zlib accepts it" : ": zlib refuses it"));
  if (ours.Intact) {
    FUZZ_CHECK(ours.Text == theirs.Text, where + ": " + fuzz::Visible(ours.Text) + " against " + fuzz::Visible(theirs.Text));
    FUZZ_CHECK(ours.MemberEnd == theirs.MemberEnd, where + ": the member's end differs");
  }
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }

#endif  // QUORVICK_HAVE_GZIP
