// Text of a file read by its units (UnitPipeline.h) lent to the scan out of the pieces the
// workers decoded it into, rather than copied where it is taken: the reader in order
// takes a chunk's text, with every figure of it, as it would copy it, but notes where each
// run of its bytes lies and where it goes; the thread that took the chunk copies the runs
// once it has let the read turn go, and gives their pieces back. So the turn of a file of
// units costs what the taking costs, not the copying and the giving back.
//
// A piece lent out stays out of the workers' reach until every run lent from it is copied,
// and the pipeline it belongs to stays until every lease of it has ended, even once its
// file is closed. A chunk of a small file's text decoded ahead (FilesAhead.h) is handed
// over the same way, whole: the lease owns its memory until it ends, and gives back its
// room in the budget of the text decoded ahead then.
#pragma once

#include <atomic>
#include <cstddef>

namespace collect {

struct UnitPipeline;
struct Piece;

// Runs one lease holds at most; the bytes past them are copied where they are taken.
inline constexpr std::size_t LeaseSpans = 8;

struct LentSpan {
  Piece* From = nullptr;
  std::size_t At = 0;      // where the run starts in the piece's bytes
  std::size_t Length = 0;
  unsigned char* To = nullptr;
};

// Owned by the thread that took the chunk: filled in the read turn, ended outside it.
struct TextLease {
  UnitPipeline* Pipeline = nullptr;  // held while Count is not 0
  std::size_t Count = 0;
  LentSpan Spans[LeaseSpans];
  // Or a chunk decoded ahead (std::malloc's), to go to OwnedTo, and the budget it counts in.
  unsigned char* Owned = nullptr;
  std::size_t OwnedLength = 0;
  unsigned char* OwnedTo = nullptr;
  std::atomic<std::size_t>* Budget = nullptr;
  std::size_t Charged = 0;
};

inline bool Leased(const TextLease& lease) { return lease.Count != 0 || lease.Owned != nullptr; }

// Copies now the lent bytes that go to `from` or past it, and keeps the rest lent: the
// tail of a chunk whose letters the reader in order carries into the next.
void CopyLeaseTail(TextLease& lease, const unsigned char* from);

// Copies every lent run (and the chunk handed over) to where it goes, gives the pieces back
// and lets the pipeline go (frees the chunk, gives back its room); the lease is empty
// after. Safe on an empty lease.
void EndTextLease(TextLease& lease);

}  // namespace collect
