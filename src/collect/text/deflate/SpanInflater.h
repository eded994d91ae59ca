// Inflates deflate blocks from any block boundary of a stream held in memory, in pieces of
// at most 64 Ki symbols, and stops at the first block boundary at or past a given bit, at
// the end of the final block, or at damage.
//
// With the 32 KiB of text before the start unknown (a span of a member decoded ahead of
// the text before it), the text is kept as 16-bit symbols: 0..255 a byte, 256 + i the byte
// at index i of the unknown window (index 32767 is the last byte before the start), so a
// back-reference into the unknown window leaves a marker (ResolveMarkers turns markers
// into bytes once the window is known). As soon as the last 32 KiB of text hold no marker,
// nothing later can refer to the unknown window, and the text goes on as bytes. With the
// window known (or empty, at a member's start), the text is bytes from the first piece, and
// a distance reaching before the known window is damage, as in zlib's inflate.
//
// Memory: about 350 KiB a state (a 32 KiB window and a 64 Ki piece in each width, and the
// tables of one block), made once and reused for every span.
#pragma once

#include <cstddef>
#include <cstdint>

namespace collect::deflate {

constexpr std::size_t WindowBytes = std::size_t{1} << 15;
constexpr std::size_t PieceSymbols = std::size_t{1} << 16;
constexpr std::uint16_t MarkerBase = 256;
constexpr std::uint64_t NoStop = ~std::uint64_t{0};

enum class InflateStatus : std::uint8_t {
  Piece,    // the piece is full: take it and step again
  Stopped,  // at a block boundary at or past the stop bit (the piece holds the last text)
  Cut,      // at the watched cut: the text so far is that of every whole symbol inside it
  Paused,   // at the pause: the input must move on (MoveInflaterInput) before the next step
  Ended,    // the final block has ended (the piece holds the last text)
  Damaged,  // the stream is not deflate from there, or is cut short
};

struct InflateStep {
  InflateStatus Status = InflateStatus::Damaged;
  std::uint64_t Bit = 0;  // after Stopped or Ended: where the next block starts (or the final ended)
};

// The text of one step: symbols while markers may appear, else bytes.
struct SpanPiece {
  const std::uint16_t* Marked = nullptr;
  const std::uint8_t* Plain = nullptr;
  std::size_t Length = 0;
};

struct SpanInflater;

// Nullptr when memory is refused.
SpanInflater* CreateSpanInflater();
void ReleaseSpanInflater(SpanInflater* inflater);

// Readies the inflater at the block starting at `bit` of the `size` bytes at `data`. With
// `window` null, the 32 KiB before are unknown; otherwise they are the `known` bytes (at
// most WindowBytes) that end at `window` + `known`.
void BeginInflating(SpanInflater& inflater, const std::uint8_t* data, std::size_t size, std::uint64_t bit,
                    const std::uint8_t* window, std::size_t known);

// Watches the cut at `cutBit` (NoStop: none, as after BeginInflating): the step that
// reaches it ends with Cut, its piece holding every symbol (literal, copy, stored byte)
// whose last bit lies below `cutBit` and nothing after, so that the text so far is what
// zlib's inflate gives when fed the stream up to that bit. The watch then ends. Only the
// few symbols near the cut are taken one at a time.
void SetInflateCut(SpanInflater& inflater, std::uint64_t cutBit);

// Pauses at the first symbol or block header that would begin at or past `pauseBit`
// (NoStop: never, as after BeginInflating), so that input held in a buffer is never read
// more than PauseSlackBytes past the pause: the step ends with Paused.
constexpr std::size_t PauseSlackBytes = 1024;
void SetInflatePause(SpanInflater& inflater, std::uint64_t pauseBit);

// After Paused: the same stream goes on in `data` (`size` bytes), whose first byte is byte
// `shiftBytes` of the data before. Bits are counted from the new data's start from then
// on (the watched cut is moved along); the pause is lifted until set again.
void MoveInflaterInput(SpanInflater& inflater, const std::uint8_t* data, std::size_t size, std::uint64_t shiftBytes);

// Inflates until one of the statuses; after Damaged, the inflater must begin again.
InflateStep StepInflating(SpanInflater& inflater, std::uint64_t stopBit, SpanPiece* piece);

// Turns `count` symbols into bytes with the window they refer to: `window` holds the 32
// KiB before the symbols' start, of which the last `known` bytes are text (at a member's
// start, fewer than 32 KiB). False when a marker refers before the known text.
bool ResolveMarkers(const std::uint16_t* symbols, std::size_t count, const std::uint8_t* window, std::size_t known,
                    std::uint8_t* out);

}  // namespace collect::deflate
