// The state of a unit pipeline (UnitPipeline.h) that its two sides share: the workers,
// which take units ahead into berths and decode them into pieces of text (UnitWorkers.cpp),
// and the reader, which takes the pieces in file order (UnitPipeline.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "collect/text/DecodeTuning.h"
#include "collect/text/DiskShares.h"
#include "collect/text/TextLease.h"
#include "collect/text/TextTypes.h"
#include "collect/text/UnitForm.h"

namespace collect {

// The end of a unit of a batch inside a piece: where its text ends in the piece, and the
// file's byte where it ends (where the next unit of the batch starts).
struct PieceEnd {
  std::uint32_t TextEnd = 0;
  std::uint64_t End = 0;
};

// A share cut (DiskShares.h) that a unit's decoder reached while filling a piece: where the
// unit's text then stood in the piece, and in the unit, and how far short of the exact
// text that may fall.
struct PieceCut {
  std::uint8_t K = 0;
  std::uint8_t HeldBack = 0;
  std::uint32_t Offset = 0;
  std::uint64_t UnitText = 0;
  std::uint64_t UnitBegin = 0;
};

// 64 KiB of a unit's text and the unit's bytes consumed at its end. Owned by the worker
// filling it, then (in its unit's list) by whoever holds the pipeline's lock, then by
// the reader once taken from the list. In a batch of small units (UnitForm::Batches) a
// piece also holds whole units after the one it starts with, each ending inside it: Ends
// lists every unit of the batch that ended in it and is followed by another, in order.
// A unit that would not end in the piece's room starts a piece of its own, so that every
// piece of a unit's text that is not whole in one piece starts where the unit starts,
// and its Consumed is the same as without batches; a piece whose last end is at Length
// says nothing more by its Consumed.
//
// Taken by the reader, a piece may be lent out (TextLease.h): Holds counts the reader's
// hold (1 while it is the reader's current piece) and each run lent from it; whoever lets
// go of the last hold gives it back, the reader as before, a lease's ender through the
// pipeline's Handed list.
struct Piece {
  Piece* Next = nullptr;
  std::atomic<std::size_t> Holds{0};
  std::size_t Length = 0;
  std::uint64_t Consumed = 0;
  std::size_t EndCount = 0;
  PieceEnd Ends[UnitPieceEnds];
  std::size_t CutCount = 0;  // the cuts reached while it was filled, in order (a piece
  PieceCut Cuts[ShareCuts];  // with cuts but no text is still handed on)
  unsigned char Bytes[UnitPieceBytes];
};

// The reader's view of a share cut: the text of the file at it, at least Low and at most
// HeldBack more, once some piece has reported it (Known).
struct CutMark {
  bool Known = false;
  std::uint8_t HeldBack = 0;
  std::uint64_t Low = 0;
  std::uint64_t UnitText = 0;
  std::uint64_t UnitBegin = 0;
};

// A berth: the place of one unit in flight. Span and Sequence are written by the worker that takes the berth
// (holding both locks) and then only read, but for the Limit of a batch (UnitForm::Batches), which that worker
// sets after and alone reads; everything else is under the pipeline's lock.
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
  std::size_t PiecesPerWorker = UnitPiecesPerWorker;  // the form's, set before any worker starts
  bool MemoryShort = false;  // a piece's memory was refused: no more are made
  bool ReaderWaits = false;  // the reader waits for the front unit's text, holding no piece
  std::thread Workers[MostUnitWorkers];

  // The pieces whose lent runs are all copied, given back by the leases' enders without
  // the lock (a stack taken whole under it, HandedCount of them), the pieces the reader
  // let go of while runs of them were still lent, and the workers waiting for a piece
  // (raised under Lock before a worker waits, so that an ender that sees none need not
  // wake anybody). Holders: the reader's side and each lease of the pipeline's text.
  std::atomic<Piece*> Handed{nullptr};
  std::atomic<std::size_t> HandedCount{0};
  std::atomic<std::size_t> OutOnLease{0};
  std::atomic<unsigned> PieceWaiters{0};
  std::atomic<std::size_t> Holders{1};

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
  std::size_t CurrentEnd = 0;   // the next of Current's Ends
  bool CurrentOwn = false;
  // Pieces the reader is done with, given back ReturnedPieces at a time (and before it
  // waits), so that the workers waiting for pieces are woken once for them all.
  Piece* Returned = nullptr;
  std::size_t ReturnedCount = 0;
  std::uint64_t UnitBeginByte = 0;
  std::uint64_t UnitFigure = 0;
  std::uint64_t TextMade = 0;
  std::uint64_t MarkConsumed = 0;
  CutMark Cuts[ShareCount];  // by k, 1 to 63 (UnitForm::CutText)
  bool Ended = false;
  TextFailure Failure;
};

// Fills a piece from a unit's decoder: until it is full, the unit ends or fails (true, and
// *final set). The same steps on every thread, so the same pieces and figures.
bool FillPiece(const UnitForm& form, void* decoder, int fd, Piece& piece, UnitStep* final);
// The same from the piece's Length on, the text before it kept.
bool FillPieceOn(const UnitForm& form, void* decoder, int fd, Piece& piece, UnitStep* final);

// The lists of pieces, under the pipeline's lock: a piece back into the free list, the
// pieces the reader gave back, a berth's pieces.
void FreePieceLocked(UnitPipeline& p, Piece* piece);
void GiveBackReturnedLocked(UnitPipeline& p);
void FreeBerthPiecesLocked(UnitPipeline& p, UnitBerth& berth);
// The pieces the leases' enders handed back, into the free list.
void TakeHandedLocked(UnitPipeline& p);

// The runs of the lease lent out of pieces: copied, their pieces handed back, and the
// pipeline let go of (EndTextLease's part for units).
void EndLentPieces(TextLease& lease);

// Starts one more worker when every one started is decoding and a unit waits. Caller
// holds the lock.
void MaybeStartWorkerLocked(UnitPipeline& p);

}  // namespace collect
