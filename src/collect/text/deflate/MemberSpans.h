// One gzip member inflated in spans of its compressed bytes: the two stages of decoding a
// member on several threads, with no thread here.
//
// Stage one (DecodeSpan, for any span but the first, on any thread): find the first block
// that starts in the span, and inflate from there with the 32 KiB before it unknown, up to
// the first block boundary at or past the span's end (the next span's start). A candidate
// that turns out not to inflate is passed over for the next one in the span.
//
// Stage two (the join, in order): the text so far ends at a block boundary. A span's work
// is believed only when it starts exactly there; its markers are then resolved with the
// last 32 KiB of text, and its text goes to the sink. Otherwise its work is thrown away and
// the stretch is inflated in order, up to the next span's start (or to the span's own
// start, when that lies ahead and turns out to be a boundary after all). A marker that
// would reach before the member's start also puts the work in doubt. So the text, the
// verdict and where damage is found are those of inflating the member in one pass; damage
// is only ever found by the join.
//
// Memory: a span's work holds its text, at most `textLimit` symbols (2 bytes each while
// markers may appear, 1 byte after); a span whose text would pass it is given up and
// inflated in order. The join holds a 32 KiB window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/deflate/SpanInflater.h"

namespace collect::deflate {

// A cut a span's work passed: the work's text of the symbols inside the first Bit bits.
struct WorkCut {
  std::uint64_t Bit = 0;
  std::uint64_t Text = 0;
};
constexpr std::size_t MostWorkCuts = 64;

// What stage one watches besides the span: the cuts whose text it notes (sorted bits) and
// where its input stops being held (NoStop: the data runs to the stream's end); a work
// that would read past the pause is given up.
struct SpanWatch {
  const std::uint64_t* Cuts = nullptr;
  std::size_t CutCount = 0;
  std::uint64_t Pause = NoStop;
};

struct SpanWork {
  bool Valid = false;  // the span inflated from Begin to End
  // The cuts from Begin on that the work's symbols passed (those at or past End are not).
  WorkCut Cuts[MostWorkCuts];
  std::size_t CutCount = 0;
  bool Ended = false;  // End is the end of the final block
  std::uint64_t Begin = 0;
  std::uint64_t End = 0;
  std::uint16_t* Marked = nullptr;  // the text's first part, in symbols
  std::size_t MarkedLength = 0;
  std::size_t MarkedRoom = 0;
  std::uint8_t* Plain = nullptr;  // the rest, in bytes, after the last marker's window
  std::size_t PlainLength = 0;
  std::size_t PlainRoom = 0;
  std::uint32_t PlainCrc = 0;
  // The marked part resolved ahead of the join (ResolveSpanWork), with the window it was
  // resolved with: the join takes it only when that is the window it has there. The
  // buffers stay with the work for the next span it is used for (DecodeSpan).
  bool ResolvedReady = false;
  std::uint8_t* Resolved = nullptr;
  std::size_t ResolvedRoom = 0;
  std::uint32_t ResolvedCrc = 0;
  std::size_t ResolvedKnown = 0;
  std::uint8_t* ResolvedWindow = nullptr;
};

void ReleaseSpanWork(SpanWork* work);

// `count` bytes of text after the window (`*known` bytes of it text), kept as its last
// WindowBytes.
void AppendWindow(std::uint8_t* window, std::size_t* known, const std::uint8_t* text, std::size_t count);

// The window after the work's text, taken after text whose window is `window` (`known`
// bytes of it text): what the span after it would be resolved with. Any thread, at any
// time, so that spans are resolved side by side while the join goes on in order.
void WindowAfterWork(const SpanWork& work, const std::uint8_t* window, std::size_t known, std::uint8_t* after,
                     std::size_t* afterKnown);

// The window after inflating in order from `bit` (after text whose window is `window`,
// `known` bytes of it text) to the first block boundary at or past `target`: what the
// join does where a span's finder passed over blocks it cannot tell (fixed ones). False
// when that boundary does not read as the block at `target`, or on damage.
bool WindowAcross(SpanInflater& inflater, const std::uint8_t* data, std::size_t size, std::uint64_t bit,
                  const std::uint8_t* window, std::size_t known, std::uint64_t target, std::uint8_t* after,
                  std::size_t* afterKnown);

// Resolves a valid work's markers with the window that is believed to stand before it,
// and notes their CRC; false (nothing resolved) when memory is refused or a marker
// reaches before the known text. Any thread; the join checks the window.
bool ResolveSpanWork(SpanWork* work, const std::uint8_t* window, std::size_t known);

// Stage one for the span [from, to) whose work stops at `stop` (NoStop for the last span):
// *work is Valid when a candidate inflated that far. `data` holds the whole member (and may
// run on past it).
void DecodeSpan(SpanInflater& inflater, const std::uint8_t* data, std::size_t size, std::uint64_t from,
                std::uint64_t to, std::uint64_t stop, std::size_t textLimit, SpanWork* work,
                const SpanWatch& watch = SpanWatch{});

// Takes text in order; false stops the join (JoinStatus::Refused).
using TextSink = bool (*)(void* context, const std::uint8_t* text, std::size_t count);

enum class JoinStatus : std::uint8_t { Going, Ended, Damaged, Refused };

struct MemberJoin {
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
  SpanInflater* Inflater = nullptr;  // for the stretches inflated in order
  TextSink Sink = nullptr;
  void* Context = nullptr;
  std::uint64_t Bit = 0;  // where the text so far ends: a block boundary
  JoinStatus Status = JoinStatus::Going;
  std::uint32_t Crc = 0;
  std::uint64_t Length = 0;
  std::size_t Believed = 0;  // works taken
  std::size_t TakenResolved = 0;  // of them, resolved ahead with the right window
  std::size_t Known = 0;     // bytes of Window that hold text (the last ones)
  std::uint8_t Window[WindowBytes];
  std::uint8_t Staged[WindowBytes];  // the window after a work, while its text goes out
};

// Readies the join at the member's first block.
void StartJoin(MemberJoin& join, const std::uint8_t* data, std::size_t size, std::uint64_t firstBit,
               SpanInflater* inflater, TextSink sink, void* context);
// The span whose work is `work` (null for the first span, or none): its text, or the
// stretch inflated in order, up to `nextStart` (NoStop: to the member's end).
JoinStatus JoinSpan(MemberJoin& join, const SpanWork* work, std::uint64_t nextStart);

enum class MemberVerdict : std::uint8_t { Intact, Damaged, Refused, MemoryRefused };

struct MemberResult {
  MemberVerdict Verdict = MemberVerdict::Damaged;
  std::size_t MemberEnd = 0;   // the byte after the trailer, when Intact
  std::uint64_t TextLength = 0;
  std::size_t SpansBelieved = 0;  // spans after the first whose work was taken
  std::size_t SpansResolvedAhead = 0;  // of them, resolved before the join reached them
};

// The gzip member at the start of `data`, in spans of `spanBytes` compressed bytes, each
// span's stage one run in turn, then the join; the text goes to the sink in order. With
// `resolveAhead`, the works that follow one another from the first span on are resolved
// before the join with the windows WindowAfterWork gives, as threads would resolve them.
MemberResult InflateMemberInSpans(const std::uint8_t* data, std::size_t size, std::size_t spanBytes,
                                  std::size_t textLimit, bool resolveAhead, TextSink sink, void* context);

}  // namespace collect::deflate
