// The reader's side of a span pipeline: the join in order, the members' wrappers, and the
// text and its figures handed out (SpanPipeline.h).
#include "collect/text/SpanPipeline.h"

#include <algorithm>
#include <cstring>

#include "collect/text/SpanSlots.h"
#include "collect/text/deflate/BlockFinder.h"
#include "collect/text/deflate/MemberCheck.h"
#include "platform/FileAccess.h"

namespace collect {

namespace dfl = deflate;

namespace {

void Fail(SpanPipeline& p) {
  p.At = SpanPipeline::Phase::Failed;
  p.Failure = UnreadableFailure;
}

// The cuts at or before `bit`, where the text joined so far ends: no symbol after it ends
// inside them.
void FillCuts(SpanPipeline& p, std::uint64_t bit) {
  while (p.CutsKnown < ShareCutCount && p.CutBits[p.CutsKnown] <= bit) p.CutText[p.CutsKnown++] = p.Text;
}

// Reads the join's input from byte `at`: false when it cannot be read.
bool ReadIn(SpanPipeline& p, std::uint64_t at) {
  p.InAt = at;
  p.InHeld = static_cast<std::size_t>(std::min<std::uint64_t>(p.DiskSize - at, JoinInputBytes));
  return platform::ReadDescriptorAt(p.Fd, p.In, p.InHeld, at);
}

void PauseIn(SpanPipeline& p) {
  if (p.InAt + p.InHeld < p.DiskSize) dfl::SetInflatePause(*p.Inflater, (std::uint64_t{p.InHeld} - dfl::PauseSlackBytes) * 8);
}

// A member's header at MemberAt, or NUL padding to the file's end, or its end.
void ReadHeader(SpanPipeline& p) {
  if (p.MemberAt >= p.DiskSize && !p.FirstMember) {
    p.At = SpanPipeline::Phase::Ended;
    return;
  }
  if (!ReadIn(p, p.MemberAt)) return Fail(p);
  if (!p.FirstMember && p.InHeld > 0 && p.In[0] == 0) {
    for (;;) {
      if (!std::all_of(p.In, p.In + p.InHeld, [](std::uint8_t b) { return b == 0; })) return Fail(p);
      if (p.InAt + p.InHeld >= p.DiskSize) break;
      if (!ReadIn(p, p.InAt + p.InHeld)) return Fail(p);
    }
    p.At = SpanPipeline::Phase::Ended;
    return;
  }
  std::size_t start = 0;
  if (!dfl::ReadGzipHeader(p.In, p.InHeld, &start)) return Fail(p);
  p.FirstMember = false;
  p.Bit = (p.MemberAt + start) * 8;
  FillCuts(p, p.Bit);
  p.Crc = 0;
  p.MemberText = 0;
  p.Known = 0;
  p.Stretch = false;
  p.At = SpanPipeline::Phase::Deflate;
}

void CheckTrailer(SpanPipeline& p) {
  const std::uint64_t at = (p.Bit + 7) / 8;
  std::uint8_t trailer[8];
  std::size_t end = 0;
  if (at + 8 > p.DiskSize || !platform::ReadDescriptorAt(p.Fd, trailer, 8, at) ||
      !dfl::GzipTrailerHolds(trailer, 8, 0, p.Crc, p.MemberText, &end)) {
    return Fail(p);
  }
  p.MemberAt = at + 8;
  p.At = SpanPipeline::Phase::Header;
}

void Joined(SpanPipeline& p, const std::uint8_t* text, std::size_t count) {
  if (count == 0) return;
  p.Crc = dfl::TextCrc(p.Crc, text, count);
  p.MemberText += count;
  p.Text += count;
  dfl::AppendWindow(p.Window, &p.Known, text, count);
}

// Inflating in order from Bit up to the first block boundary at or past `stop`.
void StartStretch(SpanPipeline& p, std::uint64_t stop) {
  if (!ReadIn(p, p.Bit / 8)) return Fail(p);
  dfl::BeginInflating(*p.Inflater, p.In, p.InHeld, p.Bit - p.InAt * 8, p.Window + dfl::WindowBytes - p.Known, p.Known);
  PauseIn(p);
  if (p.CutsKnown < ShareCutCount) dfl::SetInflateCut(*p.Inflater, p.CutBits[p.CutsKnown] - p.InAt * 8);
  p.StretchStop = stop;
  p.Stretch = true;
}

void StepStretch(SpanPipeline& p) {
  const std::uint64_t base = p.InAt * 8;
  const std::uint64_t stop = p.StretchStop == dfl::NoStop ? dfl::NoStop : std::max(p.StretchStop, base) - base;
  dfl::SpanPiece piece;
  const dfl::InflateStep step = dfl::StepInflating(*p.Inflater, stop, &piece);
  Joined(p, piece.Plain, piece.Length);
  p.Out = piece.Plain;
  p.OutLeft = piece.Length;
  switch (step.Status) {
    case dfl::InflateStatus::Piece:
      return;
    case dfl::InflateStatus::Cut:
      FillCuts(p, p.CutBits[p.CutsKnown]);
      if (p.CutsKnown < ShareCutCount) dfl::SetInflateCut(*p.Inflater, p.CutBits[p.CutsKnown] - base);
      return;
    case dfl::InflateStatus::Paused: {
      const std::uint64_t shift = step.Bit / 8;
      if (!ReadIn(p, p.InAt + shift)) return Fail(p);
      dfl::MoveInflaterInput(*p.Inflater, p.In, p.InHeld, shift);
      PauseIn(p);
      return;
    }
    case dfl::InflateStatus::Stopped:
    case dfl::InflateStatus::Ended:
      p.Stretch = false;
      p.Bit = base + step.Bit;
      FillCuts(p, p.Bit);
      if (step.Status == dfl::InflateStatus::Ended) p.At = SpanPipeline::Phase::Trailer;
      return;
    case dfl::InflateStatus::Damaged:
      return Fail(p);
  }
}

// Done with span `span`: its slot is free for the span SlotCount later.
void ReleaseSpan(SpanPipeline& p, std::uint64_t span) {
  std::unique_lock<std::mutex> hold(p.Lock);
  if (span > 0 && p.Started > 0) {
    SpanSlot& slot = SlotOf(p, span);
    // A worker may still hold it (a span the join passed over before its work was done).
    p.SlotChanged.wait(hold, [&] {
      return slot.Span != span || slot.State == SlotState::Decoded || slot.State == SlotState::Resolved ||
             slot.State == SlotState::Empty;
    });
    if (slot.Span == span) slot.State = SlotState::Empty;
    if (p.NextDecode <= span) p.NextDecode = span + 1;  // passed over before a worker took it
  }
  p.Joining = span + 1;
  p.WorkWaiting.notify_all();
}

// The slot of span `span` once its work is settled: decoded, and resolved where the
// chain of windows has reached it.
SpanSlot& WaitForSpan(SpanPipeline& p, std::uint64_t span) {
  std::unique_lock<std::mutex> hold(p.Lock);
  if (!p.ChainValid || p.ChainNext <= span) {
    p.ChainValid = true;
    p.ChainNext = span;
    p.ChainBit = p.Bit;
    p.ChainKnown = p.Known;
    std::memcpy(p.ChainWindow, p.Window, dfl::WindowBytes);
  }
  SpanSlot& slot = SlotOf(p, span);
  for (;;) {
    AdvanceChainLocked(p);
    if (slot.Span == span) {
      if (slot.State == SlotState::Resolved) break;
      if (slot.State == SlotState::Decoded && !(p.ChainValid && p.ChainNext > span)) break;
    }
    p.SlotChanged.wait(hold);
  }
  return slot;
}

// The work of the slot after the text so far, when it starts at Bit and its markers refer
// to text that is known; false (nothing taken) otherwise.
bool TakeWork(SpanPipeline& p, SpanSlot& slot) {
  const dfl::SpanWork& work = slot.Work;
  const std::uint64_t base = slot.At * 8;
  if (p.Bit < base || p.Bit >= (slot.At + slot.Held) * 8 || !dfl::SameBlockStart(slot.Input, slot.Held, p.Bit - base, work.Begin)) {
    return false;
  }
  if (slot.InBytes) {
    const std::size_t unknown = dfl::WindowBytes - p.Known;
    if (!slot.Resolved || slot.WindowKnown != p.Known ||
        std::memcmp(slot.Window + unknown, p.Window + unknown, p.Known) != 0) {
      return false;
    }
  } else if (!ResolveInPlace(slot, p.Window, p.Known)) {
    return false;
  }
  const std::uint64_t before = p.Text;
  for (std::size_t i = 0; i < work.CutCount; ++i) {
    const std::uint64_t bit = base + work.Cuts[i].Bit;
    while (p.CutsKnown < ShareCutCount && p.CutBits[p.CutsKnown] == bit) p.CutText[p.CutsKnown++] = before + work.Cuts[i].Text;
  }
  const auto* const bytes = reinterpret_cast<const std::uint8_t*>(work.Marked);
  p.Crc = dfl::CombineCrc(p.Crc, slot.ResolvedCrc, work.MarkedLength);
  p.Crc = dfl::CombineCrc(p.Crc, work.PlainCrc, work.PlainLength);
  p.Text += work.MarkedLength + work.PlainLength;
  p.MemberText += work.MarkedLength + work.PlainLength;
  dfl::AppendWindow(p.Window, &p.Known, bytes, work.MarkedLength);
  dfl::AppendWindow(p.Window, &p.Known, work.Plain, work.PlainLength);
  p.Bit = base + work.End;
  FillCuts(p, p.Bit);
  p.Out = bytes;
  p.OutLeft = work.MarkedLength;
  p.OutNext = work.Plain;
  p.OutNextLeft = work.PlainLength;
  if (work.Ended) p.At = SpanPipeline::Phase::Trailer;
  ++p.WorksTaken;
  return true;
}

// At a block boundary, between stretches: the next span's work taken, or the stretch up
// to it (or past it) inflated in order.
void JoinNext(SpanPipeline& p) {
  while (p.Joining + 1 < p.SpanCount && SpanStartByte(p, p.Joining + 1) * 8 <= p.Bit) ReleaseSpan(p, p.Joining);
  const std::uint64_t span = p.Joining;
  if (span == 0 || p.Started == 0) return StartStretch(p, SpanStopBit(p, span));
  SpanSlot& slot = WaitForSpan(p, span);
  const dfl::SpanWork& work = slot.Work;
  if (work.Valid && !slot.Taken) {
    const std::uint64_t begin = slot.At * 8 + work.Begin;
    if (begin > p.Bit) return StartStretch(p, begin);
    slot.Taken = true;  // tried once
    if (TakeWork(p, slot)) return;
  }
  StartStretch(p, SpanStopBit(p, span));
}

void JoinStep(SpanPipeline& p) {
  switch (p.At) {
    case SpanPipeline::Phase::Header:
      return ReadHeader(p);
    case SpanPipeline::Phase::Deflate:
      return p.Stretch ? StepStretch(p) : JoinNext(p);
    case SpanPipeline::Phase::Trailer:
      return CheckTrailer(p);
    case SpanPipeline::Phase::Ended:
    case SpanPipeline::Phase::Failed:
      return;
  }
}

// `count` bytes more delivered: at each multiple of DecodedMarkBytes passed, the figure
// of the shares whose cut's text is below it.
void Deliver(SpanPipeline& p, std::size_t count) {
  const std::uint64_t before = p.Delivered / DecodedMarkBytes;
  p.Delivered += count;
  const std::uint64_t marks = p.Delivered / DecodedMarkBytes;
  if (marks == before) return;
  const std::uint64_t mark = marks * DecodedMarkBytes;
  unsigned shares = 0;
  while (shares < p.CutsKnown && p.CutText[shares] < mark) ++shares;
  p.MarkFigure = ShareFigure(p.DiskSize, shares);
}

}  // namespace

std::size_t TakeSpanText(SpanPipeline& p, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                         TextFailure* failure) {
  std::size_t produced = 0;
  while (produced < count) {
    if (p.OutLeft == 0 && p.OutNextLeft > 0) {
      p.Out = p.OutNext;
      p.OutLeft = p.OutNextLeft;
      p.OutNextLeft = 0;
    }
    if (p.OutLeft > 0) {
      const std::size_t n = std::min(count - produced, p.OutLeft);
      std::memcpy(buffer + produced, p.Out, n);
      p.Out += n;
      p.OutLeft -= n;
      produced += n;
      Deliver(p, n);
      continue;
    }
    if (p.At == SpanPipeline::Phase::Failed) {
      if (produced == 0) *failure = p.Failure;
      break;
    }
    if (p.At == SpanPipeline::Phase::Ended) {
      p.MarkFigure = p.DiskSize;
      break;
    }
    JoinStep(p);
  }
  *consumed = p.MarkFigure;
  return produced;
}

std::uint64_t SpanWorksTaken(const SpanPipeline& p) { return p.WorksTaken; }

}  // namespace collect
