// The program's own bzip2 block decoder against libbz2, on blocks the fuzzer shapes. The
// input's first byte picks a block size (1..9) and whether the rest is text or a
// compressed file as it is; the next three a damage (a bit flipped, or the span cut short
// or made longer) and its place. Text is compressed here with libbz2. Every block found
// in the file (each block magic to the next magic) is decoded by both, damaged as chosen:
// the verdicts must be the same, and so must the texts where both accept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"

#if QUORVICK_HAVE_BZIP2

#include "Bzip2Reference.h"
#include "collect/text/Bzip2Block.h"

namespace {

collect::Bzip2BlockState& State() {
  static collect::Bzip2BlockState state = [] {
    collect::Bzip2BlockState made;
    if (!collect::CreateBzip2BlockState(&made)) std::abort();
    return made;
  }();
  return state;
}

void Compare(const std::string& bytes, bzref::Span span, unsigned level) {
  std::string theirs;
  const bool accepted = bzref::LibraryDecodes(bytes, span.Begin, span.Limit, level, &theirs);
  std::vector<std::uint8_t> out(std::size_t{1} << 16);
  collect::Bzip2BlockResult ours =
      collect::DecodeBzip2Block(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), span.Begin,
                                span.Limit, level, State(), out.data(), out.size());
  if (ours.Verdict == collect::Bzip2BlockVerdict::NeedsRoom) {
    out.resize(ours.TextLength);
    ours = collect::WriteBzip2BlockText(State(), out.data(), out.size());
  }
  if (ours.Verdict == collect::Bzip2BlockVerdict::Randomised) return;  // the caller's libbz2 decodes it
  const bool decoded = ours.Verdict == collect::Bzip2BlockVerdict::Decoded;
  const std::string where = "block of bits " + std::to_string(span.Begin) + " to " + std::to_string(span.Limit) +
                            ", block size " + std::to_string(level);
  FUZZ_CHECK(decoded == accepted, where + (accepted ? ": libbz2 accepts it" : ": libbz2 refuses it"));
  if (decoded) {
    const std::string text(reinterpret_cast<const char*>(out.data()), ours.TextLength);
    FUZZ_CHECK(text == theirs, where + ": " + fuzz::Visible(text) + " against " + fuzz::Visible(theirs));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned level = 1 + data[0] % 9;
  const bool asIs = (data[0] & 0x80) != 0;
  const unsigned damage = data[1] % 4;  // none, a bit flipped, cut short, made longer
  const unsigned place = (unsigned{data[2]} << 8) | data[3];
  const std::string rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::string bytes = asIs ? rest : bzref::Compress(rest, static_cast<int>(level));
  if (bytes.empty()) return 0;
  std::vector<bzref::Span> spans = bzref::BlockSpans(bytes);
  if (spans.size() > 4) spans.resize(4);
  for (bzref::Span span : spans) {
    const std::uint64_t length = span.Limit - span.Begin;
    if (damage == 1) {
      const std::uint64_t at = span.Begin + place % length;
      bytes[at / 8] = static_cast<char>(bytes[at / 8] ^ (0x80 >> at % 8));
    } else if (damage == 2) {
      span.Limit -= place % length;
    } else if (damage == 3) {
      span.Limit += place % 64;
    }
    Compare(bytes, span, level);
  }
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }

#endif  // QUORVICK_HAVE_BZIP2
