#include "collect/text/UnitBerths.h"

#include <algorithm>
#include <new>

#include "platform/Threads.h"

namespace collect {

bool FillPiece(const UnitForm& form, void* decoder, int fd, Piece& piece, UnitStep* final) {
  piece.Length = 0;
  while (piece.Length < UnitPieceBytes) {
    const UnitStep step = form.StepUnit(decoder, fd, piece.Bytes + piece.Length, UnitPieceBytes - piece.Length);
    piece.Length += step.Produced;
    piece.Consumed = step.Consumed;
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

// A piece for the unit of `sequence`, or nullptr when the unit is abandoned or the
// pipeline stops. Caller holds the lock.
Piece* TakePieceLocked(UnitPipeline& p, std::unique_lock<std::mutex>& hold, UnitBerth& berth) {
  for (;;) {
    if (p.Stop || berth.Abandoned) return nullptr;
    // The pieces grow with the workers started: a file of one member holds no more
    // text ahead than one worker's share.
    const std::size_t cap = std::min(p.PieceCap, UnitPiecesPerWorker * std::max(p.Started, 1u));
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
    if (front && p.MemoryShort && p.ReaderWaits && p.FreeCount == 0) return nullptr;
    p.Changed.wait(hold);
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
  bool exhausted = false;
  if (!p.FinderExhausted) {
    const int found = p.Form->FindNext(p.Finder, &p.Pending);
    p.HasPending = found == Found;
    exhausted = found == Exhausted;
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
  while (!finished) {
    Piece* piece = nullptr;
    {
      std::unique_lock<std::mutex> hold(p.Lock);
      piece = TakePieceLocked(p, hold, berth);
    }
    if (piece == nullptr) {
      // Abandoned or stopped (nobody reads it), or no memory for its text at all.
      final = UnitStep{};
      final.Failure = MemoryRefusedFailure;
      break;
    }
    finished = FillPiece(*p.Form, decoder, p.Fd, *piece, &final);
    const bool empty = piece->Length == 0;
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

}  // namespace collect
