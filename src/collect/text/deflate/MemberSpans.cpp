// The two stages of a member in spans (see MemberSpans.h).
#include "collect/text/deflate/MemberSpans.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "collect/text/deflate/BlockFinder.h"
#include "collect/text/deflate/MemberCheck.h"

namespace collect::deflate {

namespace {

// Bits that failed candidates of a span may inflate in all, beyond eight times the span's
// bits, before the span is left to the join (a span full of near misses costs linear time).
constexpr std::uint64_t FailedTryAllowance = std::uint64_t{1} << 23;
// The chunk sits on TakeMarked's stack and goes to the sink piece by piece: 40,000 marked symbols
// go out as 16,384, 16,384 and 7,232 bytes.
constexpr std::size_t ResolveChunk = std::size_t{1} << 14;

// Makes room for `more` entries of `width` bytes after `length`; false past `limit` or
// when memory is refused.
bool Reserve(void** buffer, std::size_t* room, std::size_t length, std::size_t more, std::size_t width,
             std::size_t limit) {
  if (length + more <= *room) return true;
  if (length + more > limit) return false;
  // Doubling keeps the copying linear over many appends. The cap at `limit` below still leaves
  // enough room, since a need past the limit was turned away above.
  std::size_t grown = *room < PieceSymbols ? PieceSymbols : *room * 2;
  while (grown < length + more) grown *= 2;
  if (grown > limit) grown = limit;
  // The result goes to its own variable first: when memory is refused the old block is still valid
  // and still owned by *buffer, for ReleaseSpanWork to free.
  void* const moved = std::realloc(*buffer, grown * width);
  if (moved == nullptr) return false;
  *buffer = moved;
  *room = grown;
  return true;
}

// Marked pieces all come before plain ones, because the inflater never goes back to symbols once
// its window is plain. So the text is Marked followed by Plain, and `limit` counts both together.
bool Append(SpanWork* work, const SpanPiece& piece, std::size_t limit) {
  if (piece.Length == 0) return true;
  const std::size_t held = work->MarkedLength + work->PlainLength;
  if (held + piece.Length > limit) return false;
  if (piece.Marked != nullptr) {
    void* buffer = work->Marked;
    if (!Reserve(&buffer, &work->MarkedRoom, work->MarkedLength, piece.Length, 2, limit)) return false;
    work->Marked = static_cast<std::uint16_t*>(buffer);
    std::memcpy(work->Marked + work->MarkedLength, piece.Marked, piece.Length * 2);
    work->MarkedLength += piece.Length;
    return true;
  }
  void* buffer = work->Plain;
  if (!Reserve(&buffer, &work->PlainRoom, work->PlainLength, piece.Length, 1, limit)) return false;
  work->Plain = static_cast<std::uint8_t*>(buffer);
  std::memcpy(work->Plain + work->PlainLength, piece.Plain, piece.Length);
  work->PlainLength += piece.Length;
  // Taken in stage one so that the join can combine it without reading these bytes again. Marked
  // text has no CRC until its markers are resolved.
  work->PlainCrc = TextCrc(work->PlainCrc, piece.Plain, piece.Length);
  return true;
}

// Passes on text inflated in order, keeping CRC, length and window in step with it. An empty piece
// never reaches the sink; on refusal the counts already include the refused bytes.
bool Emit(MemberJoin& join, const std::uint8_t* text, std::size_t count) {
  if (count == 0) return true;
  join.Crc = TextCrc(join.Crc, text, count);
  join.Length += count;
  AppendWindow(join.Window, &join.Known, text, count);
  if (join.Sink(join.Context, text, count)) return true;
  join.Status = JoinStatus::Refused;
  return false;
}

// Inflates in order from join.Bit up to the first block boundary at or past `stop`.
void InOrder(MemberJoin& join, std::uint64_t stop) {
  // A work may have ended past the next span's start, in which case there is nothing to inflate
  // here.
  if (join.Status != JoinStatus::Going || join.Bit >= stop) return;
  // Known text sits at the window's end, so it begins at WindowBytes - Known. With nothing known
  // the pointer is still not null, which matters: a null window would make the inflater write
  // markers instead of bytes.
  BeginInflating(*join.Inflater, join.Data, join.Size, join.Bit, join.Window + WindowBytes - join.Known, join.Known);
  for (;;) {
    SpanPiece piece;
    const InflateStep step = StepInflating(*join.Inflater, stop, &piece);
    // Done before the status is looked at, so that text decoded ahead of damage still reaches the
    // sink, as in a single pass.
    if (!Emit(join, piece.Plain, piece.Length)) return;
    if (step.Status == InflateStatus::Piece) continue;
    if (step.Status == InflateStatus::Damaged) {
      join.Status = JoinStatus::Damaged;
      return;
    }
    // Only set at a block boundary; on damage or refusal it keeps the boundary this stretch
    // started from.
    join.Bit = step.Bit;
    if (step.Status == InflateStatus::Ended) join.Status = JoinStatus::Ended;
    return;
  }
}

// Whether every marker refers to known text (always, once 32 KiB of text are known).
bool MarkersKnown(const SpanWork& work, std::size_t known) {
  if (known >= WindowBytes) return true;
  // Marker MarkerBase + i stands for window byte i, and only the last `known` bytes are text: with
  // 100 known, markers below MarkerBase + 32668 reach too far back.
  const std::size_t lowest = MarkerBase + WindowBytes - known;
  for (std::size_t i = 0; i < work.MarkedLength; ++i) {
    if (work.Marked[i] >= MarkerBase && work.Marked[i] < lowest) return false;
  }
  return true;
}

// The work's markers resolved here, in chunks: they refer to the window before the work,
// and the window after it is staged meanwhile. False when the sink refused.
bool TakeMarked(MemberJoin& join, const SpanWork& work) {
  // Markers in later chunks still refer to the window before the work, so join.Window must stay
  // unchanged until the last chunk is resolved; the new window grows in Staged.
  std::memcpy(join.Staged, join.Window, WindowBytes);
  std::size_t staged = join.Known;
  std::uint8_t chunk[ResolveChunk];
  for (std::size_t at = 0; at < work.MarkedLength; at += ResolveChunk) {
    const std::size_t n = work.MarkedLength - at < ResolveChunk ? work.MarkedLength - at : ResolveChunk;
    ResolveMarkers(work.Marked + at, n, join.Window, join.Known, chunk);
    join.Crc = TextCrc(join.Crc, chunk, n);
    join.Length += n;
    AppendWindow(join.Staged, &staged, chunk, n);
    if (!join.Sink(join.Context, chunk, n)) {
      join.Status = JoinStatus::Refused;
      return false;
    }
  }
  std::memcpy(join.Window, join.Staged, WindowBytes);
  join.Known = staged;
  return true;
}

// The text of a work resolved ahead with the window the join has now.
bool TakeResolved(MemberJoin& join, const SpanWork& work) {
  const std::size_t unknown = WindowBytes - join.Known;
  // Only the known bytes are compared, as those before them hold no text. Any difference means the
  // work was resolved on a wrong guess, and its markers are resolved afresh by TakeMarked.
  if (!work.ResolvedReady || work.ResolvedKnown != join.Known ||
      std::memcmp(work.ResolvedWindow + unknown, join.Window + unknown, join.Known) != 0) {
    return false;
  }
  ++join.TakenResolved;
  if (work.MarkedLength > 0) {
    join.Crc = CombineCrc(join.Crc, work.ResolvedCrc, work.MarkedLength);
    join.Length += work.MarkedLength;
    AppendWindow(join.Window, &join.Known, work.Resolved, work.MarkedLength);
    if (!join.Sink(join.Context, work.Resolved, work.MarkedLength)) join.Status = JoinStatus::Refused;
  }
  return true;
}

// The work's text after the text so far; false (nothing taken) when a marker reaches
// before the member's start.
bool TakeWork(MemberJoin& join, const SpanWork& work) {
  // True means the work was used, even if the sink then refused; Status tells the two apart. False
  // is kept for the case where nothing was taken, so that JoinSpan can inflate the stretch
  // instead.
  if (TakeResolved(join, work)) {
    if (join.Status == JoinStatus::Refused) return true;
  } else if (!MarkersKnown(work, join.Known)) {
    return false;
  } else if (!TakeMarked(join, work)) {
    return true;
  }
  if (work.PlainLength > 0) {
    join.Crc = CombineCrc(join.Crc, work.PlainCrc, work.PlainLength);
    join.Length += work.PlainLength;
    AppendWindow(join.Window, &join.Known, work.Plain, work.PlainLength);
    if (!join.Sink(join.Context, work.Plain, work.PlainLength)) {
      join.Status = JoinStatus::Refused;
      return true;
    }
  }
  // Moved only once the whole text is out, so Bit, Crc, Length and Window describe the same point
  // in the text.
  join.Bit = work.End;
  ++join.Believed;
  if (work.Ended) join.Status = JoinStatus::Ended;
  return true;
}

}  // namespace

// Text is kept flush with the window's end, so the newest byte is always the last one. With 100
// bytes known, 50 more make 150 known, in the last 150 places.
void AppendWindow(std::uint8_t* window, std::size_t* known, const std::uint8_t* text, std::size_t count) {
  if (count == 0) return;
  if (count >= WindowBytes) {
    std::memcpy(window, text + count - WindowBytes, WindowBytes);
    *known = WindowBytes;
    return;
  }
  // The old text moves down first, over itself, hence memmove; the new bytes then fill the gap at
  // the end.
  std::memmove(window, window + count, WindowBytes - count);
  std::memcpy(window + WindowBytes - count, text, count);
  *known = *known + count < WindowBytes ? *known + count : WindowBytes;
}

void ReleaseSpanWork(SpanWork* work) {
  std::free(work->Marked);
  std::free(work->Plain);
  std::free(work->Resolved);
  std::free(work->ResolvedWindow);
  *work = SpanWork{};
}

// Leaves `window` untouched and needs `after` to be a separate buffer. `known` is passed by value,
// so callers may give the same variable for *afterKnown.
void WindowAfterWork(const SpanWork& work, const std::uint8_t* window, std::size_t known, std::uint8_t* after,
                     std::size_t* afterKnown) {
  std::memcpy(after, window, WindowBytes);
  *afterKnown = known;
  // 32 KiB of plain text would push out everything before it, so resolving is skipped then.
  if (work.PlainLength < WindowBytes && work.MarkedLength > 0) {
    // Only the marked text's last bytes can still be in the window.
    const std::size_t tail = work.MarkedLength < WindowBytes ? work.MarkedLength : WindowBytes;
    std::uint8_t resolved[WindowBytes];
    ResolveMarkers(work.Marked + work.MarkedLength - tail, tail, window, known, resolved);
    AppendWindow(after, afterKnown, resolved, tail);
  }
  if (work.PlainLength > 0) AppendWindow(after, afterKnown, work.Plain, work.PlainLength);
}

bool WindowAcross(SpanInflater& inflater, const std::uint8_t* data, std::size_t size, std::uint64_t bit,
                  const std::uint8_t* window, std::size_t known, std::uint64_t target, std::uint8_t* after,
                  std::size_t* afterKnown) {
  std::memcpy(after, window, WindowBytes);
  *afterKnown = known;
  // Already at or past the target: nothing to inflate, and the window stands as copied if the two
  // places read as the same block start.
  if (bit >= target) return SameBlockStart(data, size, bit, target);
  BeginInflating(inflater, data, size, bit, window + WindowBytes - known, known);
  for (;;) {
    SpanPiece piece;
    const InflateStep step = StepInflating(inflater, target, &piece);
    AppendWindow(after, afterKnown, piece.Plain, piece.Length);
    if (step.Status == InflateStatus::Piece) continue;
    // Ended counts as failure too: the final block closed before `target`, so no block of this
    // member follows from here.
    return step.Status == InflateStatus::Stopped && SameBlockStart(data, size, step.Bit, target);
  }
}

bool ResolveSpanWork(SpanWork* work, const std::uint8_t* window, std::size_t known) {
  // Cleared first, so that after any failure below the join does not take a stale result and
  // resolves the markers itself.
  work->ResolvedReady = false;
  if (!work->Valid || !MarkersKnown(*work, known)) return false;
  if (work->MarkedLength > work->ResolvedRoom || work->Resolved == nullptr) {
    // At least one byte, since realloc with size zero may return null, which would look like
    // refused memory.
    const std::size_t room = work->MarkedLength > 0 ? work->MarkedLength : 1;
    void* const grown = std::realloc(work->Resolved, room);
    if (grown == nullptr) return false;
    work->Resolved = static_cast<std::uint8_t*>(grown);
    work->ResolvedRoom = room;
  }
  if (work->ResolvedWindow == nullptr) work->ResolvedWindow = static_cast<std::uint8_t*>(std::malloc(WindowBytes));
  if (work->ResolvedWindow == nullptr) return false;
  ResolveMarkers(work->Marked, work->MarkedLength, window, known, work->Resolved);
  work->ResolvedCrc = TextCrc(0, work->Resolved, work->MarkedLength);
  // Kept for TakeResolved, which compares it with the window the join really has.
  std::memcpy(work->ResolvedWindow, window, WindowBytes);
  work->ResolvedKnown = known;
  work->ResolvedReady = true;
  return true;
}

void DecodeSpan(SpanInflater& inflater, const std::uint8_t* data, std::size_t size, std::uint64_t from,
                std::uint64_t to, std::uint64_t stop, std::size_t textLimit, SpanWork* work,
                const SpanWatch& watch) {
  // Only the flags are reset; buffers from an earlier span stay and are reused.
  work->Valid = false;
  work->ResolvedReady = false;
  // A span of 1 MiB has 8,388,608 bits, so its failed candidates may use 75,497,472 in all. The
  // test on `to` keeps the unsigned subtraction from wrapping.
  const std::uint64_t allowance = 8 * (to > from ? to - from : 0) + FailedTryAllowance;
  std::uint64_t spent = 0;
  for (std::uint64_t candidate = from;;) {
    const std::uint64_t begin = FindBlockStart(data, size, candidate, to);
    if (begin == NoBlock) return;
    // The null window asks for markers. This call also clears the cut and the pause, so both must
    // be set after it.
    BeginInflating(inflater, data, size, begin, nullptr, 0);
    SetInflatePause(inflater, watch.Pause);
    // Cuts before the block belong to text this work does not hold. They are sought again for each
    // candidate, as `begin` moves.
    std::size_t cut = 0;
    while (cut < watch.CutCount && watch.Cuts[cut] < begin) ++cut;
    if (cut < watch.CutCount) SetInflateCut(inflater, watch.Cuts[cut]);
    // Drops the text and cuts of a failed candidate while keeping the buffers.
    work->MarkedLength = 0;
    work->PlainLength = 0;
    work->PlainCrc = 0;
    work->CutCount = 0;
    InflateStep step;
    for (;;) {
      SpanPiece piece;
      step = StepInflating(inflater, stop, &piece);
      if (step.Status == InflateStatus::Damaged) break;
      if (step.Status == InflateStatus::Paused) return;  // runs past the bytes held: the join inflates it
      if (!Append(work, piece, textLimit)) return;  // given up: the join inflates it
      // Looked at after Append, so the lengths noted with the cut include the text of this very
      // step.
      if (step.Status == InflateStatus::Cut) {
        if (work->CutCount < MostWorkCuts) {
          work->Cuts[work->CutCount++] = WorkCut{watch.Cuts[cut], work->MarkedLength + work->PlainLength};
        }
        // The inflater forgets a cut once it reports it, so the next must be set each time. Cuts
        // beyond MostWorkCuts are passed but not noted.
        if (++cut < watch.CutCount) SetInflateCut(inflater, watch.Cuts[cut]);
        continue;
      }
      if (step.Status == InflateStatus::Piece) continue;
      work->Valid = true;
      work->Ended = step.Status == InflateStatus::Ended;
      work->Begin = begin;
      work->End = step.Bit;
      return;
    }
    // Counts the bits this candidate got through before damage; many long near misses use up the
    // allowance and leave the span to the join.
    spent += step.Bit > begin ? step.Bit - begin : 0;
    if (spent > allowance) return;
    // A block can start at any bit, so the search goes on from the very next one.
    candidate = begin + 1;
  }
}

// Keeps the pointers it is given, so data, inflater and context must outlive the join. Known = 0
// marks the window as holding no text yet.
void StartJoin(MemberJoin& join, const std::uint8_t* data, std::size_t size, std::uint64_t firstBit,
               SpanInflater* inflater, TextSink sink, void* context) {
  join.Data = data;
  join.Size = size;
  join.Inflater = inflater;
  join.Sink = sink;
  join.Context = context;
  join.Bit = firstBit;
  join.Status = JoinStatus::Going;
  join.Crc = 0;
  join.Length = 0;
  join.Believed = 0;
  join.TakenResolved = 0;
  join.Known = 0;
}

JoinStatus JoinSpan(MemberJoin& join, const SpanWork* work, std::uint64_t nextStart) {
  if (join.Status != JoinStatus::Going) return join.Status;
  if (work != nullptr && work->Valid) {
    // Inflates the blocks the finder passed over, up to the work's start. If the join is already
    // there or beyond, this does nothing and the check below decides.
    InOrder(join, work->Begin);
    if (join.Status == JoinStatus::Going && SameBlockStart(join.Data, join.Size, join.Bit, work->Begin) &&
        TakeWork(join, *work)) {
      return join.Status;
    }
  }
  // Reached without a usable work. It goes on from join.Bit, so anything inflated on the way to
  // work->Begin is kept, and it returns at once if the join is no longer going.
  InOrder(join, nextStart);
  return join.Status;
}

namespace {

// Works 1.. resolved with the windows that follow from the join's, while each starts
// where the one before it ended or where inflating on from there reaches; the join's
// staging window serves as the chain's.
void ResolveAhead(MemberJoin& join, SpanWork* works, std::size_t count) {
  // Uses the join's Staged and Inflater, so it must not run while JoinSpan does. The join's own
  // window, position and CRC stay as they are.
  std::uint8_t* const window = join.Staged;
  std::memcpy(window, join.Window, WindowBytes);
  std::size_t known = join.Known;
  std::uint64_t bit = join.Bit;
  std::uint8_t after[WindowBytes];
  for (std::size_t k = 1; k < count; ++k) {
    SpanWork& work = works[k];
    // `bit` and `window` stay put over an invalid work, so WindowAcross inflates its stretch on
    // the way to the next valid one.
    if (!work.Valid) continue;
    // Without this window no later one can be known, so the chain ends; the join resolves the
    // remaining works itself.
    if (!WindowAcross(*join.Inflater, join.Data, join.Size, bit, window, known, work.Begin, after, &known)) return;
    std::memcpy(window, after, WindowBytes);
    if (!ResolveSpanWork(&work, window, known)) return;
    WindowAfterWork(work, window, known, after, &known);
    std::memcpy(window, after, WindowBytes);
    bit = work.End;
  }
}

}  // namespace

MemberResult InflateMemberInSpans(const std::uint8_t* data, std::size_t size, std::size_t spanBytes,
                                  std::size_t textLimit, bool resolveAhead, TextSink sink, void* context) {
  MemberResult result;
  std::size_t start = 0;
  if (!ReadGzipHeader(data, size, &start)) return result;
  const std::uint64_t first = std::uint64_t{start} * 8;
  const std::uint64_t spanBits = std::uint64_t{spanBytes < 1 ? 1 : spanBytes} * 8;
  const std::uint64_t sizeBits = std::uint64_t{size} * 8;
  // Rounded up, so the last span may be short: 100 bytes with a 10-byte header and spans of 40
  // give 3 spans, of 40, 40 and 10 bytes, starting at bits 80, 400 and 720.
  const std::size_t count = static_cast<std::size_t>((sizeBits - first + spanBits - 1) / spanBits);
  const auto startOf = [&](std::size_t k) { return k < count ? first + k * spanBits : NoStop; };
  SpanInflater* const inflater = CreateSpanInflater();
  SpanWork* const works = new (std::nothrow) SpanWork[count > 0 ? count : 1];
  auto* const join = new (std::nothrow) MemberJoin;
  if (inflater == nullptr || works == nullptr || join == nullptr) {
    ReleaseSpanInflater(inflater);
    delete[] works;
    delete join;
    result.Verdict = MemberVerdict::MemoryRefused;
    return result;
  }
  for (std::size_t k = 1; k < count; ++k) {
    // The last span is searched up to the end of the data, but its stop is NoStop, so it inflates
    // until the final block ends.
    const std::uint64_t to = k + 1 < count ? startOf(k + 1) : sizeBits;
    DecodeSpan(*inflater, data, size, startOf(k), to, startOf(k + 1), textLimit, &works[k]);
  }
  StartJoin(*join, data, size, first, inflater, sink, context);
  // The first span has no work: its start is known from the header, so it is inflated in order.
  // ResolveAhead needs the window this leaves.
  JoinSpan(*join, nullptr, startOf(1));
  if (resolveAhead && join->Status == JoinStatus::Going) ResolveAhead(*join, works, count);
  for (std::size_t k = 1; k < count; ++k) JoinSpan(*join, &works[k], startOf(k + 1));
  JoinSpan(*join, nullptr, NoStop);
  result.TextLength = join->Length;
  result.SpansBelieved = join->Believed;
  result.SpansResolvedAhead = join->TakenResolved;
  // Whatever is neither refused nor ended with a matching trailer keeps the default verdict,
  // Damaged. The sink may have taken text by then, so callers must wait for the verdict before
  // relying on it.
  if (join->Status == JoinStatus::Refused) {
    result.Verdict = MemberVerdict::Refused;
  } else if (join->Status == JoinStatus::Ended &&
             GzipTrailerHolds(data, size, join->Bit, join->Crc, join->Length, &result.MemberEnd)) {
    result.Verdict = MemberVerdict::Intact;
  }
  // A work does not free its buffers when destroyed, so they are released before the array goes.
  for (std::size_t k = 0; k < count; ++k) ReleaseSpanWork(&works[k]);
  delete[] works;
  delete join;
  ReleaseSpanInflater(inflater);
  return result;
}

}  // namespace collect::deflate
