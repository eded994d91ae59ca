#include "collect/text/UnitPipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "collect/text/DecodeThread.h"
#include "collect/text/DecoderForms.h"
#include "collect/text/TextDecoders.h"
#include "platform/Cpus.h"
#include "platform/FileAccess.h"
#include "platform/Threads.h"

namespace collect {

namespace {

constexpr unsigned MostWorkers = 64;
// Pieces a unit behind the front may not take: the front's, so that it always goes on.
constexpr std::size_t FrontReserve = 2;
constexpr std::size_t MemberInputBytes = std::size_t{1} << 18;
constexpr std::size_t ReturnedPieces = 16;

constexpr TextFailure Unreadable{FailureKind::Unreadable, 0, 0};

// 64 KiB of a unit's text and the unit's bytes consumed at its end. Owned by the worker
// filling it, then (in its unit's list) by whoever holds the pipeline's lock, then by
// the reader once taken from the list.
struct Piece {
  Piece* Next = nullptr;
  std::size_t Length = 0;
  std::uint64_t Consumed = 0;
  unsigned char Bytes[UnitPieceBytes];
};

// A berth: the place of one unit in flight. Span and Sequence are written by the worker that takes the berth
// (holding both locks) and then only read; everything else is under the pipeline's lock.
struct UnitBerth {
  UnitSpan Span;
  std::uint64_t Sequence = 0;
  bool Busy = false;        // taken by a worker, and not yet released by both sides
  Piece* First = nullptr;   // filled pieces, in order: the worker appends, the reader takes
  Piece* Last = nullptr;
  bool Finished = false;    // the worker is done with it: Final says how it ended
  UnitStep Final;
  bool Abandoned = false;   // the reader wants none of its text
  bool ReaderDone = false;
};

// Fills a piece from a unit's decoder: until it is full, the unit ends or fails. The
// same steps on every thread, so the same pieces and figures.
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

}  // namespace

struct UnitPipeline {
  const UnitForm* Form = nullptr;
  int Fd = -1;
  std::uint64_t DiskSize = 0;

  // The finder and the taking of berths: one worker at a time, holding FinderLock.
  std::mutex FinderLock;
  void* Finder = nullptr;
  bool HasPending = false;  // a span found ahead that no worker has taken yet
  UnitSpan Pending;

  std::mutex Lock;
  // Two waits under Lock: the workers wait on Changed (for a piece, a berth, the end),
  // the reader on TextReady (for a unit ahead and its text). A piece made or given back
  // wakes only the side that waits for it: with every worker woken by every piece of
  // 64 KiB, gzip members took 113 futex calls a piece and a third of the run.
  std::condition_variable Changed;
  std::condition_variable TextReady;
  // Under Lock:
  bool FinderExhausted = false;
  bool Stop = false;
  unsigned MaxWorkers = 0;
  unsigned Started = 0;
  unsigned Busy = 0;        // workers decoding a unit
  std::uint64_t Taken = 0;  // units taken by workers so far; the next sequence
  std::uint64_t Head = 0;   // the reader's next sequence
  std::size_t BerthCount = 0;
  UnitBerth* Berths = nullptr;
  Piece* Free = nullptr;
  std::size_t FreeCount = 0;
  std::size_t PiecesMade = 0;
  std::size_t PieceCap = 0;
  std::thread Workers[MostWorkers];

  // The reader's own, never touched by the workers.
  void* Order = nullptr;
  void* Own = nullptr;          // the decoder of the units the reader decodes itself
  bool OwnActive = false;
  Piece* OwnPiece = nullptr;
  bool OwnFinalPending = false;
  UnitStep OwnFinal;
  UnitBerth* Reading = nullptr;  // the berth whose text the reader takes
  UnitSpan Want;                // where the next unit must start
  bool BetweenUnits = true;
  Piece* Current = nullptr;
  std::size_t CurrentAt = 0;
  bool CurrentOwn = false;
  // Pieces the reader is done with, given back ReturnedPieces at a time (and before it
  // waits), so that the workers waiting for pieces are woken once for them all.
  Piece* Returned = nullptr;
  std::size_t ReturnedCount = 0;
  std::uint64_t UnitBeginByte = 0;
  std::uint64_t UnitFigure = 0;
  std::uint64_t TextMade = 0;
  std::uint64_t MarkConsumed = 0;
  bool Ended = false;
  TextFailure Failure;
};

namespace {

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
    }
    p.Changed.wait(hold);
  }
}

void WorkerLoop(UnitPipeline* pipeline);

// Starts one more worker when every one started is decoding and a unit waits. Caller
// holds the lock.
void MaybeStartWorkerLocked(UnitPipeline& p) {
  if (p.Started >= p.MaxWorkers || p.Busy < p.Started || p.Stop) return;
  if (platform::StartThread(p.Workers[p.Started], WorkerLoop, &p)) {
    ++p.Started;
  } else {
    p.MaxWorkers = p.Started;
  }
}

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
    final.Failure = failure.Kind == FailureKind::None ? TextFailure{FailureKind::MemoryRefused, 0, 0} : failure;
    finished = true;
  } else if (!p.Form->BeginUnit(decoder, p.Fd, berth.Span, &final.Failure)) {
    if (final.Failure.Kind == FailureKind::None) final.Failure = Unreadable;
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
      final.Failure = TextFailure{FailureKind::MemoryRefused, 0, 0};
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

// The reader is done with the berth at the head.
void ReleaseHeadLocked(UnitPipeline& p, UnitBerth& berth) {
  FreeBerthPiecesLocked(p, berth);
  berth.ReaderDone = true;
  if (berth.Finished) berth.Busy = false;
  ++p.Head;
}

bool Fails(UnitPipeline& p, const TextFailure& failure) {
  p.Failure = failure.Kind == FailureKind::None ? Unreadable : failure;
  p.Ended = true;
  return false;
}

// After a unit has ended whole: what follows it, and the next unit wanted.
bool AfterUnit(UnitPipeline& p, const UnitStep* final) {
  const UnitGap gap = p.Form->Between(p.Order, p.Fd, final, &p.Want);
  if (gap == UnitGap::Damaged) return Fails(p, Unreadable);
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
      if (p.Returned != nullptr) {
        GiveBackReturnedLocked(p);
        p.Changed.notify_all();
      }
      p.TextReady.wait(hold);
    }
  }
  TextFailure failure;
  if (p.Own == nullptr) p.Own = p.Form->CreateDecoder(p.DiskSize, &failure);
  if (p.Own == nullptr) return Fails(p, failure.Kind == FailureKind::None ? TextFailure{FailureKind::MemoryRefused, 0, 0} : failure);
  UnitSpan span = p.Want;
  span.Limit = NoUnitLimit;
  if (!p.Form->BeginUnit(p.Own, p.Fd, span, &failure)) return Fails(p, failure);
  p.OwnActive = true;
  return true;
}

// The next piece of text in file order into p.Current; false at the end or on a failure.
bool NextPiece(UnitPipeline& p) {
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
      if (p.OwnPiece == nullptr) return Fails(p, TextFailure{FailureKind::MemoryRefused, 0, 0});
      p.OwnFinalPending = FillPiece(*p.Form, p.Own, p.Fd, *p.OwnPiece, &p.OwnFinal);
      if (p.OwnPiece->Length == 0) continue;
      p.Current = p.OwnPiece;
      p.CurrentOwn = true;
      p.CurrentAt = 0;
      return true;
    }
    UnitBerth& berth = *p.Reading;
    UnitStep final;
    {
      std::unique_lock<std::mutex> hold(p.Lock);
      if (berth.First == nullptr && !berth.Finished) {
        // Never wait holding pieces a worker may be waiting for.
        GiveBackReturnedLocked(p);
        hold.unlock();
        p.Changed.notify_all();
        hold.lock();
      }
      p.TextReady.wait(hold, [&] { return berth.First != nullptr || berth.Finished; });
      if (berth.First != nullptr) {
        p.Current = berth.First;
        berth.First = p.Current->Next;
        if (berth.First == nullptr) berth.Last = nullptr;
        p.CurrentOwn = false;
        p.CurrentAt = 0;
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

void ReleaseCurrent(UnitPipeline& p) {
  if (!p.CurrentOwn) {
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

}  // namespace

namespace {

std::atomic<const std::uint64_t*> extraCandidates{nullptr};
std::atomic<std::size_t> extraCount{0};

}  // namespace

void SetExtraUnitCandidates(const std::uint64_t* bits, std::size_t count) {
  extraCount.store(0);
  extraCandidates.store(bits);
  extraCount.store(bits == nullptr ? 0 : count);
}

std::uint64_t NextExtraCandidate(std::uint64_t from) {
  const std::size_t count = extraCount.load();
  const std::uint64_t* const bits = extraCandidates.load();
  if (count == 0 || bits == nullptr) return NoUnitLimit;
  const std::uint64_t* const at = std::lower_bound(bits, bits + count, from);
  return at == bits + count ? NoUnitLimit : *at;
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
    p->MaxWorkers = std::min(MostWorkers, platform::UsableCpus());
    p->BerthCount = UnitsPerWorker * p->MaxWorkers;
    p->PieceCap = UnitPiecesPerWorker * p->MaxWorkers;
    p->Berths = new (std::nothrow) UnitBerth[p->BerthCount];
    p->Finder = p->Berths == nullptr ? nullptr : form.CreateFinder(fd, diskSize);
    if (p->Finder == nullptr) p->MaxWorkers = 0;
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
                         TextFailure* failure) {
  std::size_t produced = 0;
  while (produced < count) {
    if (p.Current == nullptr && !NextPiece(p)) break;
    const std::size_t toMark = DecodedMarkBytes - static_cast<std::size_t>(p.TextMade % DecodedMarkBytes);
    const std::size_t given = std::min({count - produced, p.Current->Length - p.CurrentAt, toMark});
    std::memcpy(buffer + produced, p.Current->Bytes + p.CurrentAt, given);
    p.CurrentAt += given;
    produced += given;
    p.TextMade += given;
    if (p.CurrentAt == p.Current->Length) {
      p.UnitFigure = p.UnitBeginByte + p.Current->Consumed;
      ReleaseCurrent(p);
    }
    if (p.TextMade % DecodedMarkBytes == 0) p.MarkConsumed = p.UnitFigure;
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
  if (p->Current != nullptr && !p->CurrentOwn) FreePieceLocked(*p, p->Current);
  GiveBackReturnedLocked(*p);
  for (std::size_t i = 0; i < p->BerthCount; ++i) FreeBerthPiecesLocked(*p, p->Berths[i]);
  while (p->Free != nullptr) {
    Piece* const next = p->Free->Next;
    delete p->Free;
    p->Free = next;
  }
  delete p->OwnPiece;
  delete[] p->Berths;
  if (p->Finder != nullptr) p->Form->ReleaseFinder(p->Finder);
  if (p->Own != nullptr) p->Form->ReleaseDecoder(p->Own);
  p->Form->ReleaseOrder(p->Order);
  delete p;
}

// The decoder of a unit that is one member of a stream form.
namespace {

struct MemberDecoder {
  const StreamForm* Stream = nullptr;
  void* State = nullptr;
  std::uint64_t DiskSize = 0;
  std::uint64_t Begin = 0;  // the unit's first byte
  std::uint64_t At = 0;     // the next byte to read
  std::uint64_t Taken = 0;  // bytes of the unit read into In
  std::size_t InAt = 0;
  std::size_t InEnd = 0;
  bool FileEnded = false;
  bool Clean = true;        // the state is fresh, or its last member ended
  bool Used = false;        // the state has started a member
  bool Ended = false;
  unsigned char In[MemberInputBytes];
};

bool RefillMember(MemberDecoder& d, int fd, std::size_t want) {
  const std::size_t left = d.InEnd - d.InAt;
  if (left >= std::max<std::size_t>(want, 1) || d.FileEnded) return true;
  std::memmove(d.In, d.In + d.InAt, left);
  d.InAt = 0;
  d.InEnd = left;
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(MemberInputBytes - left, d.DiskSize - d.At));
  if (!platform::ReadDescriptorAt(fd, d.In + left, room, d.At)) return false;
  d.At += room;
  d.Taken += room;
  d.InEnd += room;
  if (d.At == d.DiskSize) d.FileEnded = true;
  return true;
}

}  // namespace

void* CreateMemberDecoder(const StreamForm& stream, std::uint64_t diskSize, TextFailure* failure) {
  auto* const d = new (std::nothrow) MemberDecoder;
  if (d == nullptr) {
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  d->Stream = &stream;
  d->DiskSize = diskSize;
  d->State = stream.Create(diskSize, failure);
  if (d->State == nullptr) {
    delete d;
    return nullptr;
  }
  return d;
}

bool BeginMember(void* decoder, int fd, const UnitSpan& span, TextFailure* failure) {
  auto& d = *static_cast<MemberDecoder*>(decoder);
  if (!d.Clean) {
    // A member left in the middle: a fresh state.
    d.Stream->Release(d.State);
    d.State = d.Stream->Create(d.DiskSize, failure);
    d.Used = false;
    if (d.State == nullptr) return false;
  }
  d.Begin = span.Begin / 8;
  d.At = d.Begin;
  d.Taken = 0;
  d.InAt = 0;
  d.InEnd = 0;
  d.FileEnded = d.At >= d.DiskSize;
  d.Ended = false;
  d.Clean = false;
  if (!RefillMember(d, fd, d.Stream->MemberHeadBytes)) {
    failure->Kind = FailureKind::Unreadable;
    return false;
  }
  const std::size_t inCount = d.InEnd - d.InAt;
  if (inCount == 0) {
    failure->Kind = FailureKind::Unreadable;
    return false;
  }
  if (!d.Stream->StartMember(d.State, d.In + d.InAt, inCount, !d.Used, failure)) return false;
  d.Used = true;
  return true;
}

UnitStep StepMember(void* decoder, int fd, unsigned char* out, std::size_t outCount) {
  auto& d = *static_cast<MemberDecoder*>(decoder);
  UnitStep result;
  if (!RefillMember(d, fd, 1)) {
    result.Failure = Unreadable;
    return result;
  }
  const std::size_t inCount = d.InEnd - d.InAt;
  const FormStep step = d.Stream->Step(d.State, d.In + d.InAt, inCount, out, outCount, d.FileEnded);
  d.InAt += step.Consumed;
  result.Produced = step.Produced;
  result.Consumed = d.Taken - (d.InEnd - d.InAt);
  if (step.Failure.Kind != FailureKind::None) {
    result.Failure = step.Failure;
  } else if (step.MemberEnd) {
    d.Clean = true;
    result.Ended = true;
    result.End = (d.Begin + result.Consumed) * 8;
  } else if (step.Consumed == 0 && step.Produced == 0) {
    result.Failure = Unreadable;  // the data stops inside the member
  }
  return result;
}

void ReleaseMemberDecoder(void* decoder) {
  if (decoder == nullptr) return;
  auto* const d = static_cast<MemberDecoder*>(decoder);
  d->Stream->Release(d->State);
  delete d;
}

namespace {

struct AdjacentOrder {
  std::uint64_t DiskSize = 0;
};

}  // namespace

void* CreateAdjacentOrder(std::uint64_t diskSize) {
  auto* const order = new (std::nothrow) AdjacentOrder;
  if (order != nullptr) order->DiskSize = diskSize;
  return order;
}

UnitGap BetweenAdjacentUnits(void* opaque, int, const UnitStep* previous, UnitSpan* next) {
  const auto& order = *static_cast<AdjacentOrder*>(opaque);
  const std::uint64_t at = previous == nullptr ? 0 : previous->End;
  if (at / 8 >= order.DiskSize) return UnitGap::FileEnds;
  *next = UnitSpan{at, NoUnitLimit, 0};
  return UnitGap::Next;
}

void ReleaseAdjacentOrder(void* order) { delete static_cast<AdjacentOrder*>(order); }

std::uint64_t AdjacentOrderDiskSize(void* order) { return static_cast<AdjacentOrder*>(order)->DiskSize; }

}  // namespace collect
