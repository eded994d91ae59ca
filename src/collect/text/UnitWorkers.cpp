#include "collect/text/UnitBerths.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/Threads.h"

namespace collect {

bool FillPiece(const UnitForm& form, void* decoder, int fd, Piece& piece, UnitStep* final) {
  piece.Length = 0;
  piece.EndCount = 0;
  piece.CutCount = 0;
  return FillPieceOn(form, decoder, fd, piece, final);
}

bool FillPieceOn(const UnitForm& form, void* decoder, int fd, Piece& piece, UnitStep* final) {
  while (piece.Length < UnitPieceBytes) {
    const UnitStep step = form.StepUnit(decoder, fd, piece.Bytes + piece.Length, UnitPieceBytes - piece.Length);
    piece.Length += step.Produced;
    piece.Consumed = step.Consumed;
    for (unsigned k = step.CutFirst; k != 0 && k <= step.CutLast && piece.CutCount < ShareCuts; ++k) {
      piece.Cuts[piece.CutCount++] = PieceCut{static_cast<std::uint8_t>(k), step.CutHeldBack,
                                              static_cast<std::uint32_t>(piece.Length), step.CutText, step.CutUnitBegin};
    }
    if (step.Ended || step.Failure.Kind != FailureKind::None) {
      *final = step;
      return true;
    }
  }
  return false;
}

void FreePieceLocked(UnitPipeline& p, Piece* piece) {
  piece->Next = p.Free;
  p.Free = piece;
  ++p.FreeCount;
}

// The pieces the reader gave back, into the free list.
void GiveBackReturnedLocked(UnitPipeline& p) {
  while (p.Returned != nullptr) {
    Piece* const next = p.Returned->Next;
    FreePieceLocked(p, p.Returned);
    p.Returned = next;
  }
  p.ReturnedCount = 0;
}

void TakeHandedLocked(UnitPipeline& p) {
  if (p.Handed.load(std::memory_order_relaxed) == nullptr) return;
  Piece* piece = p.Handed.exchange(nullptr, std::memory_order_acquire);
  std::size_t count = 0;
  while (piece != nullptr) {
    Piece* const next = piece->Next;
    FreePieceLocked(p, piece);
    piece = next;
    ++count;
  }
  p.HandedCount.fetch_sub(count, std::memory_order_relaxed);
}

void FreeBerthPiecesLocked(UnitPipeline& p, UnitBerth& berth) {
  while (berth.First != nullptr) {
    Piece* const next = berth.First->Next;
    FreePieceLocked(p, berth.First);
    berth.First = next;
  }
  berth.Last = nullptr;
}

namespace {

// Pieces a unit behind the front may not take: the front's, so that it always goes on.
constexpr std::size_t FrontReserve = 2;

std::atomic<std::size_t> piecesPastCap{0};

// A piece for the unit of `sequence`, or nullptr when the unit is abandoned or the
// pipeline stops. Caller holds the lock.
Piece* TakePieceLocked(UnitPipeline& p, std::unique_lock<std::mutex>& hold, UnitBerth& berth) {
  for (;;) {
    if (p.Stop || berth.Abandoned) return nullptr;
    TakeHandedLocked(p);
    // The pieces grow with the workers started: a file of one member holds no more
    // text ahead than one worker's share.
    const std::size_t cap = std::min(p.PieceCap, p.PiecesPerWorker * std::max(p.Started, 1u));
    const std::size_t available = p.FreeCount + (cap > p.PiecesMade ? cap - p.PiecesMade : 0);
    const bool front = berth.Sequence == p.Head;
    if (available > (front ? 0 : FrontReserve)) {
      if (p.Free != nullptr) {
        Piece* const piece = p.Free;
        p.Free = piece->Next;
        --p.FreeCount;
        return piece;
      }
      Piece* const piece = new (std::nothrow) Piece;
      if (piece != nullptr) {
        ++p.PiecesMade;
        if (p.PiecesMade > cap && p.PiecesMade - cap > piecesPastCap.load(std::memory_order_relaxed)) {
          piecesPastCap.store(p.PiecesMade - cap, std::memory_order_relaxed);
        }
        return piece;
      }
      // Refused memory: wait for a piece to come back; with none out, give up.
      if (p.PiecesMade == p.FreeCount) return nullptr;
      p.PieceCap = p.PiecesMade;
      p.MemoryShort = true;
    }
    // With no more pieces to be made, the front unit gets none while the units behind
    // it hold them all and the reader waits for its text: its decoding fails for want of
    // memory rather than wait for ever.
    // (Pieces still lent out come back without the reader.)
    if (front && p.MemoryShort && p.ReaderWaits && p.FreeCount == 0 && p.OutOnLease.load() == 0 &&
        p.Handed.load() == nullptr) {
      return nullptr;
    }
    // Counted before the last look at Handed, which an ender fills before it looks at the
    // count: one of the two sees the other.
    p.PieceWaiters.fetch_add(1);
    if (p.Handed.load() == nullptr) p.Changed.wait(hold);
    p.PieceWaiters.fetch_sub(1);
  }
}

void WorkerLoop(UnitPipeline* pipeline);

// Takes the next unit ahead into a berth; nullptr when there are no more or the pipeline
// stops.
UnitBerth* TakeUnit(UnitPipeline& p) {
  std::lock_guard<std::mutex> finding(p.FinderLock);
  {
    std::unique_lock<std::mutex> hold(p.Lock);
    for (;;) {
      if (p.Stop || (p.FinderExhausted && !p.HasPending)) return nullptr;
      UnitBerth& berth = p.Berths[p.Taken % p.BerthCount];
      if (p.Taken - p.Head < p.BerthCount && !berth.Busy) break;
      p.Changed.wait(hold);
    }
  }
  UnitSpan span;
  if (p.HasPending) {
    span = p.Pending;
    p.HasPending = false;
  } else {
    int found = NotYet;
    while (found == NotYet) {
      found = p.Form->FindNext(p.Finder, &span);
      std::lock_guard<std::mutex> hold(p.Lock);
      if (p.Stop) return nullptr;
    }
    if (found == Exhausted) {
      {
        std::lock_guard<std::mutex> hold(p.Lock);
        p.FinderExhausted = true;
      }
      p.Changed.notify_all();
      p.TextReady.notify_all();
      return nullptr;
    }
  }
  UnitBerth* berth = nullptr;
  {
    std::lock_guard<std::mutex> hold(p.Lock);
    berth = &p.Berths[p.Taken % p.BerthCount];
    *berth = UnitBerth{};
    berth->Span = span;
    berth->Sequence = p.Taken++;
    berth->Busy = true;
    ++p.Busy;
  }
  p.TextReady.notify_all();
  // One look further ahead: a unit found there gets a worker of its own when all are busy.
  // Where the form batches, the candidates close behind the first are the batch's, and the
  // first past them is its Limit (berth's Span is the worker's until it is Finished). Where
  // the finder knows each unit's end (zstd frames), a candidate joins only where the unit
  // before it ends, and the batch's Limit is the last one's end: a frame the finder leaves
  // to the reader is never taken into a batch.
  bool exhausted = false;
  const std::uint64_t batchEnd = span.Begin + UnitBatchBytes * 8;
  std::uint64_t known = span.Limit;
  if (p.Form->Batches) berth->Span.Limit = known != NoUnitLimit ? known : p.FinderExhausted ? NoUnitLimit : batchEnd;
  while (!p.FinderExhausted) {
    const int found = p.Form->FindNext(p.Finder, &p.Pending);
    p.HasPending = found == Found;
    exhausted = found == Exhausted;
    const bool joins = p.Form->Batches && p.HasPending && p.Pending.Begin < batchEnd &&
                       (known == NoUnitLimit || p.Pending.Begin == known);
    if (!joins) {
      if (p.Form->Batches && known == NoUnitLimit) {
        berth->Span.Limit = p.HasPending ? p.Pending.Begin : exhausted ? NoUnitLimit : batchEnd;
      }
      break;
    }
    known = p.Pending.Limit;
    if (known != NoUnitLimit) berth->Span.Limit = known;
  }
  {
    std::lock_guard<std::mutex> hold(p.Lock);
    if (exhausted) p.FinderExhausted = true;
    if (p.HasPending) MaybeStartWorkerLocked(p);
  }
  if (exhausted) {
    p.Changed.notify_all();
    p.TextReady.notify_all();
  }
  return berth;
}

// Appends a filled piece to the berth's list, or frees it when it holds nothing.
void AppendPiece(UnitPipeline& p, UnitBerth& berth, Piece* piece) {
  const bool empty = piece->Length == 0 && piece->EndCount == 0 && piece->CutCount == 0;
  {
    std::lock_guard<std::mutex> hold(p.Lock);
    if (empty) {
      FreePieceLocked(p, piece);
    } else {
      piece->Next = nullptr;
      if (berth.Last != nullptr) berth.Last->Next = piece; else berth.First = piece;
      berth.Last = piece;
    }
  }
  if (empty) p.Changed.notify_all();
  else p.TextReady.notify_all();
}

// After a unit of a batch ended whole in `piece` (its final in *final): starts the next
// unit of the batch when there is one, noting the end in the piece (which always has room
// for one more: a piece whose Ends are full takes no unit behind); false when the batch
// ends there.
bool NextOfBatch(UnitPipeline& p, void* decoder, const UnitBerth& berth, Piece& piece, const UnitStep& final) {
  if (!p.Form->Batches || final.End >= berth.Span.Limit || final.End / 8 >= p.DiskSize) return false;
  TextFailure failure;
  const UnitSpan next{final.End, berth.Span.Limit, berth.Span.Tag};
  if (!p.Form->BeginUnit(decoder, p.Fd, next, &failure)) return false;  // the reader finds out why
  piece.Ends[piece.EndCount++] = PieceEnd{static_cast<std::uint32_t>(piece.Length), final.End / 8};
  return true;
}

// Decodes the berth's units, one or a batch, into its pieces. A unit of a batch packed
// behind another in a piece must end in the piece's room: when it does not, the piece is
// closed at the unit before and the unit decoded again from its start into a piece of its
// own; when it fails, the batch ends at the unit before, and the reader decodes that unit
// itself, in order, and finds the damage there.
void DecodeBatch(UnitPipeline& p, void* decoder, UnitBerth& berth, UnitStep* final) {
  Piece* piece = nullptr;
  bool packed = false;           // the unit being decoded started behind another in `piece`
  std::size_t unitText = 0;      // its text so far
  std::size_t from = 0;          // where its text starts in `piece`
  std::size_t cutsFrom = 0;      // and its cuts
  UnitStep before;               // the final of the unit before it in the batch
  for (;;) {
    if (piece == nullptr) {
      std::unique_lock<std::mutex> hold(p.Lock);
      piece = TakePieceLocked(p, hold, berth);
      if (piece == nullptr) {
        // Abandoned or stopped (nobody reads it), or no memory for its text at all.
        *final = UnitStep{};
        final->Failure = MemoryRefusedFailure;
        return;
      }
      piece->Length = 0;
      piece->EndCount = 0;
      piece->CutCount = 0;
      from = 0;
      cutsFrom = 0;
    }
    const bool done = FillPieceOn(*p.Form, decoder, p.Fd, *piece, final);
    unitText += piece->Length - from;
    const bool failed = done && final->Failure.Kind != FailureKind::None;
    if (packed && (!done || failed)) {
      piece->Length = from;
      piece->CutCount = cutsFrom;
      if (failed) {
        --piece->EndCount;
        piece->Consumed = before.Consumed;
        *final = before;
        AppendPiece(p, berth, piece);
        return;
      }
      AppendPiece(p, berth, piece);
      piece = nullptr;
      packed = false;
      unitText = 0;
      TextFailure failure;
      const UnitSpan again{before.End, berth.Span.Limit, berth.Span.Tag};
      if (!p.Form->BeginUnit(decoder, p.Fd, again, &failure)) {
        *final = before;  // the reader decodes the unit itself
        return;
      }
      continue;
    }
    if (!done) {
      AppendPiece(p, berth, piece);
      piece = nullptr;
      continue;
    }
    if (failed || !NextOfBatch(p, decoder, berth, *piece, *final)) {
      AppendPiece(p, berth, piece);
      return;
    }
    // The next unit goes behind this one when the room left holds twice this one's text
    // (and the piece can note one more end).
    before = *final;
    const std::size_t room = UnitPieceBytes - piece->Length;
    packed = room > 2 * unitText && piece->EndCount < UnitPieceEnds;
    unitText = 0;
    from = piece->Length;
    cutsFrom = piece->CutCount;
    if (!packed) {
      AppendPiece(p, berth, piece);
      piece = nullptr;
    }
  }
}

// Decodes one unit into the berth's pieces.
void DecodeUnit(UnitPipeline& p, void*& decoder, UnitBerth& berth) {
  UnitStep final;
  bool finished = false;
  TextFailure failure;
  if (decoder == nullptr) decoder = p.Form->CreateDecoder(p.DiskSize, &failure);
  if (decoder == nullptr) {
    final.Failure = failure.Kind == FailureKind::None ? MemoryRefusedFailure : failure;
    finished = true;
  } else if (!p.Form->BeginUnit(decoder, p.Fd, berth.Span, &final.Failure)) {
    if (final.Failure.Kind == FailureKind::None) final.Failure = UnreadableFailure;
    finished = true;
  }
  if (!finished) DecodeBatch(p, decoder, berth, &final);
  {
    std::lock_guard<std::mutex> hold(p.Lock);
    berth.Finished = true;
    berth.Final = final;
    --p.Busy;
    if (berth.Abandoned) FreeBerthPiecesLocked(p, berth);
    if (berth.ReaderDone) berth.Busy = false;
  }
  p.Changed.notify_all();
  p.TextReady.notify_all();
}

void WorkerLoop(UnitPipeline* pipeline) {
  UnitPipeline& p = *pipeline;
  void* decoder = nullptr;
  for (;;) {
    UnitBerth* const berth = TakeUnit(p);
    if (berth == nullptr) break;
    DecodeUnit(p, decoder, *berth);
  }
  if (decoder != nullptr) p.Form->ReleaseDecoder(decoder);
}

}  // namespace

void MaybeStartWorkerLocked(UnitPipeline& p) {
  if (p.Started >= p.MaxWorkers || p.Busy < p.Started || p.Stop) return;
  if (platform::StartThread(p.Workers[p.Started], WorkerLoop, &p)) {
    ++p.Started;
  } else {
    p.MaxWorkers = p.Started;
  }
}

std::size_t UnitPiecesPastCap() { return piecesPastCap.load(std::memory_order_relaxed); }

}  // namespace collect
