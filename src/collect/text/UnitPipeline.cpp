#include "collect/text/UnitPipeline.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "collect/text/DecodeThread.h"
#include "collect/text/UnitBerths.h"
#include "platform/Cpus.h"

namespace collect {

namespace {

// The reader is done with the berth at the head.
void ReleaseHeadLocked(UnitPipeline& p, UnitBerth& berth) {
  FreeBerthPiecesLocked(p, berth);
  berth.ReaderDone = true;
  if (berth.Finished) berth.Busy = false;
  ++p.Head;
}

bool Fails(UnitPipeline& p, const TextFailure& failure) {
  p.Failure = failure.Kind == FailureKind::None ? UnreadableFailure : failure;
  p.Ended = true;
  return false;
}

// After a unit has ended whole: what follows it, and the next unit wanted.
bool AfterUnit(UnitPipeline& p, const UnitStep* final) {
  const UnitGap gap = p.Form->Between(p.Order, p.Fd, final, &p.Want);
  if (gap == UnitGap::Damaged) return Fails(p, UnreadableFailure);
  if (gap == UnitGap::FileEnds) {
    p.Ended = true;
    p.MarkConsumed = p.DiskSize;
    return false;
  }
  p.BetweenUnits = true;
  return true;
}

// Sets up the next unit wanted: a berth ahead that starts there, or the reader's own
// decoder.
bool StartWantedUnit(UnitPipeline& p) {
  p.BetweenUnits = false;
  p.UnitBeginByte = (p.Want.Begin + 7) / 8;
  p.UnitFigure = p.UnitBeginByte;
  if (p.MaxWorkers > 0) {
    std::unique_lock<std::mutex> hold(p.Lock);
    for (;;) {
      if (p.Head < p.Taken) {
        UnitBerth& berth = p.Berths[p.Head % p.BerthCount];
        if (berth.Span.Begin == p.Want.Begin && berth.Span.Tag == p.Want.Tag) {
          p.Reading = &berth;
          return true;
        }
        if (berth.Span.Begin > p.Want.Begin) break;
        berth.Abandoned = true;
        ReleaseHeadLocked(p, berth);
        p.Changed.notify_all();
        continue;
      }
      if (p.FinderExhausted || p.Started == 0) break;
      if (p.Returned != nullptr || p.Handed.load(std::memory_order_relaxed) != nullptr) {
        GiveBackReturnedLocked(p);
        TakeHandedLocked(p);
        p.Changed.notify_all();
      }
      p.TextReady.wait(hold);
    }
  }
  TextFailure failure;
  if (p.Own == nullptr) p.Own = p.Form->CreateDecoder(p.DiskSize, &failure);
  if (p.Own == nullptr) return Fails(p, failure.Kind == FailureKind::None ? MemoryRefusedFailure : failure);
  if (!p.Form->BeginUnit(p.Own, p.Fd, p.Want, &failure)) return Fails(p, failure);
  p.OwnActive = true;
  return true;
}

// The share cuts a piece reports, as the file's text: the piece's text starts where the
// text handed on so far ends.
void TakeCuts(UnitPipeline& p, const Piece& piece) {
  for (std::size_t i = 0; i < piece.CutCount; ++i) {
    const PieceCut& cut = piece.Cuts[i];
    p.Cuts[cut.K] = CutMark{true, cut.HeldBack, p.TextMade + cut.Offset, cut.UnitText, cut.UnitBegin};
  }
}

// The figure at mark M of the text (DiskShares.h): the shares whose cut's text is below
// M. A cut no piece has reported yet was not reached when the text before M was made, so
// its text is at least M. Where M falls inside a cut's slack, the form decodes again.
std::uint64_t SharedFigure(UnitPipeline& p, std::uint64_t mark) {
  unsigned shares = 0;
  for (unsigned k = 1; k <= ShareCuts; ++k) {
    CutMark& cut = p.Cuts[k];
    if (!cut.Known || cut.Low >= mark) continue;
    if (cut.Low + cut.HeldBack >= mark) {
      std::uint64_t exact = 0;
      if (p.Form->CutText(p.Order, p.Fd, cut.UnitBegin, ShareCut(p.DiskSize, k), &exact) && exact >= cut.UnitText) {
        cut.Low += exact - cut.UnitText;
        cut.UnitText = exact;
      }
      cut.HeldBack = 0;
      if (cut.Low >= mark) continue;
    }
    ++shares;
  }
  return ShareFigure(p.DiskSize, shares);
}

// The next piece of text in file order into p.Current; false at the end or on a failure.
// `lease`: the runs this read has lent so far (nullptr: none).
bool NextPiece(UnitPipeline& p, TextLease* lease) {
  for (;;) {
    if (p.Ended) return false;
    if (p.BetweenUnits) {
      if (!StartWantedUnit(p)) return false;
      continue;
    }
    if (p.OwnActive) {
      if (p.OwnFinalPending) {
        p.OwnFinalPending = false;
        p.OwnActive = false;
        if (p.OwnFinal.Failure.Kind != FailureKind::None) return Fails(p, p.OwnFinal.Failure);
        if (!AfterUnit(p, &p.OwnFinal)) return false;
        continue;
      }
      if (p.OwnPiece == nullptr) p.OwnPiece = new (std::nothrow) Piece;
      if (p.OwnPiece == nullptr) return Fails(p, MemoryRefusedFailure);
      p.OwnFinalPending = FillPiece(*p.Form, p.Own, p.Fd, *p.OwnPiece, &p.OwnFinal);
      TakeCuts(p, *p.OwnPiece);
      if (p.OwnPiece->Length == 0) continue;
      p.Current = p.OwnPiece;
      p.CurrentOwn = true;
      p.CurrentAt = 0;
      p.CurrentEnd = 0;
      return true;
    }
    UnitBerth& berth = *p.Reading;
    UnitStep final;
    {
      std::unique_lock<std::mutex> hold(p.Lock);
      if (berth.First == nullptr && !berth.Finished) {
        // Never wait holding pieces a worker may be waiting for: nor those this read has
        // lent, whose lease would end only after the turn (with no piece left to make, the
        // worker of this very text would wait for them for ever): their runs are copied now.
        if (lease != nullptr && lease->Count != 0) {
          hold.unlock();
          EndLentPieces(*lease);
          hold.lock();
        }
        GiveBackReturnedLocked(p);
        TakeHandedLocked(p);
        p.ReaderWaits = true;
        hold.unlock();
        p.Changed.notify_all();
        hold.lock();
      }
      p.TextReady.wait(hold, [&] { return berth.First != nullptr || berth.Finished; });
      p.ReaderWaits = false;
      if (berth.First != nullptr) {
        p.Current = berth.First;
        TakeCuts(p, *p.Current);
        p.Current->Holds.store(1, std::memory_order_relaxed);
        berth.First = p.Current->Next;
        if (berth.First == nullptr) berth.Last = nullptr;
        p.CurrentOwn = false;
        p.CurrentAt = 0;
        p.CurrentEnd = 0;
        return true;
      }
      final = berth.Final;
      ReleaseHeadLocked(p, berth);
    }
    p.Changed.notify_all();
    p.Reading = nullptr;
    if (final.Failure.Kind != FailureKind::None) {
      return Fails(p, final.Failure);
    }
    if (!AfterUnit(p, &final)) return false;
  }
}

// Whether the reader's hold on its current piece was the last: runs of it lent out keep
// it out until their lease ends (EndTextLease gives it back then).
bool LastHold(UnitPipeline& p, Piece& piece) {
  if (piece.Holds.load(std::memory_order_acquire) == 1) return true;  // nothing lent out any more
  p.OutOnLease.fetch_add(1);
  if (piece.Holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  p.OutOnLease.fetch_sub(1);
  return true;
}

// Lends `length` bytes of the reader's current piece from `at` into the lease, to go to
// `to`; false when the lease has no room (or holds another pipeline's text).
bool Lend(UnitPipeline& p, TextLease& lease, Piece& piece, std::size_t at, std::size_t length, unsigned char* to) {
  if (lease.Count != 0) {
    LentSpan& last = lease.Spans[lease.Count - 1];
    if (lease.Pipeline != &p) return false;
    if (last.From == &piece && last.At + last.Length == at && last.To + last.Length == to) {
      last.Length += length;
      return true;
    }
    if (lease.Count == LeaseSpans) return false;
  } else {
    lease.Pipeline = &p;
    p.Holders.fetch_add(1, std::memory_order_relaxed);
  }
  piece.Holds.fetch_add(1, std::memory_order_relaxed);
  lease.Spans[lease.Count++] = LentSpan{&piece, at, length, to};
  return true;
}

void ReleaseCurrent(UnitPipeline& p) {
  if (!p.CurrentOwn && LastHold(p, *p.Current)) {
    p.Current->Next = p.Returned;
    p.Returned = p.Current;
    if (++p.ReturnedCount == ReturnedPieces) {
      {
        std::lock_guard<std::mutex> hold(p.Lock);
        GiveBackReturnedLocked(p);
      }
      p.Changed.notify_all();
    }
  }
  p.Current = nullptr;
}

// Releases the pipeline's memory once nobody holds it: its reader has stopped it and
// every lease of its text has ended.
void LetPipelineGo(UnitPipeline* p) {
  if (p->Holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  GiveBackReturnedLocked(*p);
  TakeHandedLocked(*p);
  for (std::size_t i = 0; i < p->BerthCount; ++i) FreeBerthPiecesLocked(*p, p->Berths[i]);
  while (p->Free != nullptr) {
    Piece* const next = p->Free->Next;
    delete p->Free;
    p->Free = next;
  }
  delete p->OwnPiece;
  delete[] p->Berths;
  delete p;
}

}  // namespace

void EndLentPieces(TextLease& lease) {
  if (lease.Count == 0) return;
  UnitPipeline& p = *lease.Pipeline;
  bool giveBack = false;
  for (std::size_t k = 0; k < lease.Count; ++k) {
    LentSpan& span = lease.Spans[k];
    std::memcpy(span.To, span.From->Bytes + span.At, span.Length);
    if (span.From->Holds.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
    // The last hold: onto Handed, before OutOnLease says it is no longer out.
    Piece* const piece = span.From;
    piece->Next = p.Handed.load(std::memory_order_relaxed);
    while (!p.Handed.compare_exchange_weak(piece->Next, piece)) {
    }
    p.OutOnLease.fetch_sub(1);
    giveBack |= p.HandedCount.fetch_add(1, std::memory_order_relaxed) + 1 >= ReturnedPieces;
  }
  lease.Count = 0;
  lease.Pipeline = nullptr;
  if (giveBack || p.PieceWaiters.load() != 0) {
    {
      std::lock_guard<std::mutex> hold(p.Lock);
      TakeHandedLocked(p);
    }
    p.Changed.notify_all();
  }
  LetPipelineGo(&p);
}

UnitPipeline* StartUnitPipeline(const UnitForm& form, int fd, std::uint64_t diskSize) {
  auto* const p = new (std::nothrow) UnitPipeline;
  if (p == nullptr) return nullptr;
  p->Form = &form;
  p->Fd = fd;
  p->DiskSize = diskSize;
  p->Order = form.CreateOrder(diskSize);
  if (p->Order == nullptr) {
    delete p;
    return nullptr;
  }
  if (DecodeThreadsAllowed()) {
    p->MaxWorkers = std::min(MostUnitWorkers, platform::UsableCpus());
    p->BerthCount = UnitsPerWorker * p->MaxWorkers;
    p->Berths = new (std::nothrow) UnitBerth[p->BerthCount];
    if (p->Berths == nullptr) p->BerthCount = 0;  // refused: the reader decodes every unit itself
    p->Finder = p->Berths == nullptr ? nullptr : form.CreateFinder(fd, diskSize);
    if (p->Finder == nullptr) p->MaxWorkers = 0;
    if (p->Finder != nullptr && form.PiecesPerWorker != nullptr) p->PiecesPerWorker = form.PiecesPerWorker(p->Finder);
    p->PieceCap = p->PiecesPerWorker * p->MaxWorkers;
  }
  if (p->MaxWorkers > 0) {
    std::lock_guard<std::mutex> hold(p->Lock);
    MaybeStartWorkerLocked(*p);
  }
  if (!AfterUnit(*p, nullptr)) {
    // Nothing wanted at all (damage at the start is found by the first read).
    p->BetweenUnits = false;
  }
  return p;
}

std::size_t TakeUnitText(UnitPipeline& p, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                         TextFailure* failure, TextLease* lease) {
  std::size_t produced = 0;
  while (produced < count) {
    if (p.Current == nullptr && !NextPiece(p, lease)) break;
    Piece& piece = *p.Current;
    // Units of a batch that ended where the text stands, before any more of it (units
    // without text): each as the start of the next unit would be.
    while (p.CurrentEnd < piece.EndCount && piece.Ends[p.CurrentEnd].TextEnd == p.CurrentAt) {
      p.UnitBeginByte = p.UnitFigure = piece.Ends[p.CurrentEnd++].End;
    }
    const std::size_t stop = p.CurrentEnd < piece.EndCount ? piece.Ends[p.CurrentEnd].TextEnd : piece.Length;
    const std::size_t toMark = DecodedMarkBytes - static_cast<std::size_t>(p.TextMade % DecodedMarkBytes);
    const std::size_t given = std::min({count - produced, stop - p.CurrentAt, toMark});
    if (given > 0 && !(lease != nullptr && !p.CurrentOwn && Lend(p, *lease, piece, p.CurrentAt, given, buffer + produced))) {
      std::memcpy(buffer + produced, piece.Bytes + p.CurrentAt, given);
    }
    p.CurrentAt += given;
    produced += given;
    p.TextMade += given;
    // The unit whose text ends here, as its last piece would have ended it.
    if (given > 0 && p.CurrentEnd < piece.EndCount && piece.Ends[p.CurrentEnd].TextEnd == p.CurrentAt) {
      p.UnitBeginByte = p.UnitFigure = piece.Ends[p.CurrentEnd++].End;
    }
    if (p.CurrentAt == piece.Length && p.CurrentEnd == piece.EndCount) {
      if (piece.EndCount == 0 || piece.Ends[piece.EndCount - 1].TextEnd != piece.Length) {
        p.UnitFigure = p.UnitBeginByte + piece.Consumed;
      }
      ReleaseCurrent(p);
    }
    if (given > 0 && p.TextMade % DecodedMarkBytes == 0) {
      p.MarkConsumed = p.Form->CutText != nullptr     ? SharedFigure(p, p.TextMade)
                       : p.Form->MarkFigure == nullptr ? p.UnitFigure
                                                       : p.Form->MarkFigure(p.Order, p.TextMade, p.UnitFigure);
    }
  }
  if (produced == 0 && p.Failure.Kind != FailureKind::None) *failure = p.Failure;
  *consumed = p.MarkConsumed;
  return produced;
}

void StopUnitPipeline(UnitPipeline* p) {
  if (p == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(p->Lock);
    p->Stop = true;
  }
  p->Changed.notify_all();
  p->TextReady.notify_all();
  for (unsigned i = 0; i < p->Started; ++i) p->Workers[i].join();
  if (p->Finder != nullptr) p->Form->ReleaseFinder(p->Finder);
  if (p->Own != nullptr) p->Form->ReleaseDecoder(p->Own);
  p->Form->ReleaseOrder(p->Order);
  p->Finder = p->Own = p->Order = nullptr;
  {
    // The leases still out give back pieces under the lock.
    std::lock_guard<std::mutex> hold(p->Lock);
    if (p->Current != nullptr && !p->CurrentOwn && LastHold(*p, *p->Current)) FreePieceLocked(*p, p->Current);
    p->Current = nullptr;
  }
  LetPipelineGo(p);
}

}  // namespace collect
