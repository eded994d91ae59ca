#include "collect/scan/ScanSettling.h"

#include <algorithm>
#include <cinttypes>

#include "collect/scan/TextScanner.h"
#include "collect/text/TextDecoders.h"
#include "shared/Console.h"

namespace collect {

namespace {

constexpr std::uint64_t ProgressMask = (std::uint64_t{1} << 20) - 1;

std::uint64_t CountLineFeeds(const unsigned char* bytes, std::size_t count) {
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < count; ++i) lines += bytes[i] == '\n';
  return lines;
}

void PrintProgressLine(Settler& settler, std::uint64_t words, std::uint64_t distinct, std::uint64_t done, char lineEnd) {
  static constexpr char Spinner[] = "|/-\\";
  settler.SpinnerPhase = (settler.SpinnerPhase + 1) % 4;
  shared::PrintProgressLine(settler.Console, Spinner[settler.SpinnerPhase], words, distinct, done, lineEnd);
  if (settler.Live) std::fflush(settler.Console);
}

// One file's part of a chunk buffer: the buffer's event or a file packed behind it, its
// records from RecordBegin to RecordEnd and its bytes from Start bytes past ChunkData.
struct Span {
  const ChunkEvent* Event;
  std::size_t Start;
  std::size_t RecordBegin;
  std::size_t RecordEnd;
  std::uint64_t LineFeeds;
};

// The text position of the separator that ended the record.
std::uint64_t SeparatorAt(const Span& span, const WordRecord& record) {
  return span.Event->ChunkStart + record.Offset + record.Length - CarryRoom - span.Start;
}

std::uint64_t DoneAt(const Span& span, std::uint64_t position) {
  return span.Event->DoneSize != 0 ? position * 64 / span.Event->DoneSize : span.Event->DoneFixed;
}

// With no known total the distinct words are counted one by one.
constexpr std::uint64_t UnknownAdded = ~std::uint64_t{0};

// The counts for a span whose words have been entered: the progress lines, WordCount,
// DistinctCount and LineCount; at a capacity failure (record `failure`, when it lies in
// the span) they stop at that word and its separator. A word adds to DistinctCount at its
// first appearance; *f is the next of the chunk's distinct words not counted yet.
Settled SettleCounts(Settler& settler, const ChunkBuffer& chunk, const Span& span, std::size_t failure,
                     std::uint64_t added, std::size_t* f, ScanOutcome* outcome) {
  shared::RunTotals& totals = *settler.Totals;
  const bool full = failure >= span.RecordBegin && failure < span.RecordEnd;
  const std::size_t counted = (full ? failure + 1 : span.RecordEnd) - span.RecordBegin;
  std::uint64_t distinct = totals.DistinctCount;
  // Adds the words that first appear before record `limit`, one by one.
  const auto addBefore = [&](std::size_t limit) {
    for (; *f < chunk.FirstCount && chunk.Firsts[*f] < limit; ++*f) distinct += chunk.Added[*f];
  };
  // The records that bring WordCount to a multiple of 2^20 print the running line, with
  // DistinctCount as it stood before them.
  std::uint64_t nextProgress = (totals.WordCount | ProgressMask) + 1;
  bool stepped = false;
  for (std::size_t i = nextProgress - totals.WordCount - 1; i < counted; i += ProgressMask + 1) {
    const std::size_t at = span.RecordBegin + i;
    addBefore(at);
    stepped = true;
    PrintProgressLine(settler, nextProgress, distinct, DoneAt(span, SeparatorAt(span, chunk.Records[at])), '\r');
    nextProgress += ProgressMask + 1;
  }
  if (full) {
    addBefore(failure);
  } else if (stepped || added == UnknownAdded) {
    addBefore(span.RecordEnd);
  } else {
    distinct += added;
  }
  const std::uint64_t linesBefore = totals.LineCount;
  totals.WordCount += counted;
  totals.DistinctCount = static_cast<std::uint32_t>(distinct);
  totals.LineCount += span.LineFeeds;
  if (!full) return Settled::Continue;
  const WordRecord& record = chunk.Records[failure];
  const std::size_t separator = record.Offset + record.Length - CarryRoom - span.Start;
  totals.LineCount = linesBefore + CountLineFeeds(ChunkData(chunk) + span.Start, std::min(separator + 1, span.Event->Length));
  *outcome = ScanOutcome::PortionFull;
  return Settled::Done;
}

// Settles one file's span of the chunk: its size line and file counts, its counts, its
// closing progress line, or the message of an event that ends the scan.
Settled SettleSpan(Settler& settler, const ChunkBuffer& chunk, const Span& span, std::size_t failure,
                   std::uint64_t added, std::size_t* f, ScanOutcome* outcome) {
  std::FILE* const console = settler.Console;
  shared::RunTotals& totals = *settler.Totals;
  const ChunkEvent& event = *span.Event;
  if (event.First) {
    shared::PrintTextFileSize(console, event.FileSize, event.Form == TextForm::Plain ? nullptr : FormName(event.Form));
    if (!event.Streamed) totals.TextBytes += event.FileSize;
    ++totals.FileCount;
  }
  // A file whose text size was not known at open counts its text as it comes.
  if (event.Kind == ChunkKind::Text && event.Streamed) totals.TextBytes += event.Length;
  switch (event.Kind) {
    case ChunkKind::CannotOpen:
      shared::PrintCannotOpen(console, event.Path.c_str());
      *outcome = ScanOutcome::CannotOpen;
      return Settled::Done;
    case ChunkKind::CannotRead:
      if (event.ListFile && event.Failure.Kind == FailureKind::MemoryRefused) {
        shared::PrintListMemoryRefused(console, settler.ListFileName);
      } else if (event.ListFile) {
        shared::PrintCannotRead(console, settler.ListFileName);
      } else {
        PrintSourceFailure(console, event.Path.c_str(), event.Failure);
      }
      *outcome = ScanOutcome::CannotRead;
      return Settled::Done;
    case ChunkKind::FormNotBuilt:
      shared::PrintFormNotBuilt(console, event.Path.c_str(), FormName(event.Form), FormOption(event.Form));
      *outcome = ScanOutcome::CannotRead;
      return Settled::Done;
    case ChunkKind::ListEnd:
      *outcome = ScanOutcome::Complete;
      return Settled::Done;
    case ChunkKind::Text: break;
  }
  if (SettleCounts(settler, chunk, span, failure, added, f, outcome) == Settled::Done) return Settled::Done;
  if (event.Last) PrintProgressLine(settler, totals.WordCount, totals.DistinctCount, 64, '\n');
  return Settled::Continue;
}

}  // namespace

Settled SettleChunk(Settler& settler, const ChunkBuffer& chunk, std::size_t failure, std::uint64_t added,
                    ScanOutcome* outcome) {
  std::size_t f = 0;
  if (chunk.PackedCount == 0) {
    const Span span{&chunk.Event, 0, 0, chunk.RecordCount, chunk.LineFeeds};
    return SettleSpan(settler, chunk, span, failure, added, &f, outcome);
  }
  Span span{&chunk.Event, 0, 0, chunk.FirstRecords, chunk.FirstLineFeeds};
  if (SettleSpan(settler, chunk, span, failure, UnknownAdded, &f, outcome) == Settled::Done) return Settled::Done;
  for (std::size_t k = 0; k < chunk.PackedCount; ++k) {
    const ChunkPiece& piece = chunk.Packed[k];
    span = {&piece.Event, piece.Start, span.RecordEnd, piece.RecordEnd, piece.LineFeeds};
    if (SettleSpan(settler, chunk, span, failure, UnknownAdded, &f, outcome) == Settled::Done) return Settled::Done;
  }
  return Settled::Continue;
}

}  // namespace collect
