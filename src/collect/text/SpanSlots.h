// The state a span pipeline's reader and workers share (SpanPipeline.h): the spans in
// flight, each in a slot of its own, the chain of windows that lets workers resolve the
// spans ahead of the join, and the join's own state, which only the reader touches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "collect/text/DiskShares.h"
#include "collect/text/SpanPipeline.h"
#include "collect/text/deflate/MemberSpans.h"

namespace collect {

enum class SlotState : std::uint8_t {
  Empty,      // free for the next span
  Decoding,   // a worker runs stage one
  Decoded,    // stage one done (the work may be invalid)
  ToResolve,  // its window is known: a worker is to resolve it
  Resolving,
  Resolved,  // resolved ahead (Bytes), or found not to resolve with that window
};

struct SpanSlot {
  SlotState State = SlotState::Empty;
  std::uint64_t Span = 0;
  std::uint64_t At = 0;  // the file's byte where Input starts (the span's first byte)
  std::size_t Held = 0;  // bytes in Input
  std::uint8_t* Input = nullptr;
  deflate::SpanWork Work;  // bits counted from Input's start
  // Resolved ahead: the marked text turned into bytes in place (the first MarkedLength
  // bytes of Work.Marked), with their CRC, for the window that was believed before it.
  bool InBytes = false;
  bool Resolved = false;
  bool Taken = false;  // the join has tried the work
  std::uint32_t ResolvedCrc = 0;
  std::size_t WindowKnown = 0;
  std::uint8_t* Window = nullptr;  // WindowBytes: the window it was (or is to be) resolved with
};

inline constexpr unsigned ShareCutCount = ShareCuts;
// The join's input, read where it inflates in order, and the pause before its end.
inline constexpr std::size_t JoinInputBytes = (std::size_t{1} << 20) + deflate::PauseSlackBytes;

struct SpanPipeline {
  int Fd = -1;
  std::uint64_t DiskSize = 0;
  std::uint64_t SpanCount = 0;
  std::size_t Span = SpanBytes;  // bytes a span (SetSpanLayout)
  std::size_t Slack = SpanSlackBytes;
  std::uint64_t CutBits[ShareCutCount] = {};  // the share cuts, in bits

  // Shared, under Lock.
  std::mutex Lock;
  std::condition_variable WorkWaiting;  // workers wait for a span or a window
  std::condition_variable SlotChanged;  // the reader waits for the span it joins next
  bool Stopping = false;
  SpanSlot* Slots = nullptr;
  std::size_t SlotCount = 0;
  std::uint64_t NextDecode = 1;  // the next span a worker takes
  std::uint64_t Joining = 0;     // the span the join considers next
  unsigned Started = 0;
  std::thread Workers[MostSpanWorkers];

  // The chain (reader, under Lock): the window after the spans believed so far ahead of
  // the join, at bit ChainBit, before span ChainNext.
  bool ChainValid = false;
  std::uint64_t ChainNext = 0;
  std::uint64_t ChainBit = 0;
  std::size_t ChainKnown = 0;
  std::uint8_t* ChainWindow = nullptr;
  deflate::SpanInflater* ChainInflater = nullptr;

  // The join: the reader's alone.
  enum class Phase : std::uint8_t { Header, Deflate, Trailer, Ended, Failed } At = Phase::Header;
  bool FirstMember = true;
  std::uint64_t MemberAt = 0;  // the byte where the member (or what follows the last) starts
  std::uint64_t Bit = 0;       // where the text joined so far ends: a block boundary
  bool Stretch = false;        // the join's inflater is inflating in order from Bit
  std::uint64_t StretchStop = 0;
  std::uint64_t InAt = 0;  // the file's byte at In[0]
  std::size_t InHeld = 0;
  std::uint8_t* In = nullptr;
  deflate::SpanInflater* Inflater = nullptr;
  std::uint32_t Crc = 0;
  std::uint64_t MemberText = 0;
  std::size_t Known = 0;
  std::uint8_t* Window = nullptr;
  std::uint64_t Text = 0;  // the file's text joined so far
  std::uint64_t CutText[ShareCutCount] = {};
  unsigned CutsKnown = 0;
  std::uint64_t WorksTaken = 0;
  TextFailure Failure{};

  // What is handed out: the joined text not yet delivered.
  const std::uint8_t* Out = nullptr;
  std::size_t OutLeft = 0;
  const std::uint8_t* OutNext = nullptr;  // a second stretch after Out (a work's bytes)
  std::size_t OutNextLeft = 0;  // (a work's slot is released once the join has passed its span)
  std::uint64_t Delivered = 0;
  std::uint64_t MarkFigure = 0;
};

// The span's first byte and its stop bit (the next span's start; NoStop for the last).
inline std::uint64_t SpanStartByte(const SpanPipeline& p, std::uint64_t span) { return span * p.Span; }
inline std::uint64_t SpanStopBit(const SpanPipeline& p, std::uint64_t span) {
  return span + 1 < p.SpanCount ? SpanStartByte(p, span + 1) * 8 : deflate::NoStop;
}
inline SpanSlot& SlotOf(SpanPipeline& p, std::uint64_t span) { return p.Slots[span % p.SlotCount]; }

// The chain moved on over the spans decoded (reader, Lock held), and restarted from the
// join where it has fallen behind.
void AdvanceChainLocked(SpanPipeline& p);

// Resolves a decoded work's markers in place with the window before it (any thread):
// false when a marker reaches before the known text.
bool ResolveInPlace(SpanSlot& slot, const std::uint8_t* window, std::size_t known);

}  // namespace collect
