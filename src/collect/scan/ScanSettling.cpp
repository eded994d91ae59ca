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

// The text position of the separator that ended record i of the chunk.
std::uint64_t SeparatorAt(const ChunkBuffer& chunk, const WordRecord& record) {
  return chunk.Event.ChunkStart + record.Offset + record.Length - CarryRoom;
}

std::uint64_t DoneAt(const ChunkBuffer& chunk, std::uint64_t position) {
  return chunk.Event.DoneSize != 0 ? position * 64 / chunk.Event.DoneSize : chunk.Event.DoneFixed;
}

// The counts for a chunk whose words have been entered: the progress lines, WordCount,
// DistinctCount and LineCount; at a capacity failure (record `failure`) they stop at that
// word and its separator. A word adds to DistinctCount at its first appearance.
Settled SettleCounts(Settler& settler, const ChunkBuffer& chunk, std::size_t failure, std::uint64_t added,
                     ScanOutcome* outcome) {
  shared::RunTotals& totals = *settler.Totals;
  const bool full = failure < chunk.RecordCount;
  const std::size_t counted = full ? failure + 1 : chunk.RecordCount;
  std::uint64_t distinct = totals.DistinctCount;
  std::size_t f = 0;
  // Adds the words that first appear before record `limit`, one by one.
  const auto addBefore = [&](std::size_t limit) {
    for (; f < chunk.FirstCount && chunk.Firsts[f] < limit; ++f) distinct += chunk.Added[f];
  };
  // The records that bring WordCount to a multiple of 2^20 print the running line, with
  // DistinctCount as it stood before them.
  std::uint64_t nextProgress = (totals.WordCount | ProgressMask) + 1;
  bool stepped = false;
  for (std::size_t i = nextProgress - totals.WordCount - 1; i < counted; i += ProgressMask + 1) {
    addBefore(i);
    stepped = true;
    PrintProgressLine(settler, nextProgress, distinct, DoneAt(chunk, SeparatorAt(chunk, chunk.Records[i])), '\r');
    nextProgress += ProgressMask + 1;
  }
  if (full) {
    addBefore(failure);
  } else if (stepped) {
    addBefore(chunk.RecordCount);
  } else {
    distinct += added;
  }
  const std::uint64_t linesBefore = totals.LineCount;
  totals.WordCount += counted;
  totals.DistinctCount = static_cast<std::uint32_t>(distinct);
  totals.LineCount += chunk.LineFeeds;
  if (!full) return Settled::Continue;
  const WordRecord& record = chunk.Records[failure];
  const std::size_t separator = record.Offset + record.Length - CarryRoom;
  totals.LineCount = linesBefore + CountLineFeeds(ChunkData(chunk), std::min(separator + 1, chunk.Event.Length));
  *outcome = ScanOutcome::PortionFull;
  return Settled::Done;
}

}  // namespace

Settled SettleChunk(Settler& settler, const ChunkBuffer& chunk, std::size_t failure, std::uint64_t added,
                    ScanOutcome* outcome) {
  std::FILE* const console = settler.Console;
  shared::RunTotals& totals = *settler.Totals;
  if (chunk.Event.First) {
    shared::PrintTextFileSize(console, chunk.Event.FileSize, chunk.Event.Form == TextForm::Plain ? nullptr : FormName(chunk.Event.Form));
    if (!chunk.Event.Streamed) totals.TextBytes += chunk.Event.FileSize;
    ++totals.FileCount;
  }
  // A file whose text size was not known at open counts its text as it comes.
  if (chunk.Event.Kind == ChunkKind::Text && chunk.Event.Streamed) totals.TextBytes += chunk.Event.Length;
  switch (chunk.Event.Kind) {
    case ChunkKind::CannotOpen:
      shared::PrintCannotOpen(console, chunk.Event.Path.c_str());
      *outcome = ScanOutcome::CannotOpen;
      return Settled::Done;
    case ChunkKind::CannotRead:
      shared::PrintCannotRead(console, chunk.Event.ListFile ? settler.ListFileName : chunk.Event.Path.c_str());
      *outcome = ScanOutcome::CannotRead;
      return Settled::Done;
    case ChunkKind::FormNotBuilt:
      shared::PrintFormNotBuilt(console, chunk.Event.Path.c_str(), FormName(chunk.Event.Form), FormOption(chunk.Event.Form));
      *outcome = ScanOutcome::CannotRead;
      return Settled::Done;
    case ChunkKind::ListEnd:
      *outcome = ScanOutcome::Complete;
      return Settled::Done;
    case ChunkKind::Text: break;
  }
  if (SettleCounts(settler, chunk, failure, added, outcome) == Settled::Done) return Settled::Done;
  if (chunk.Event.Last) {
    PrintProgressLine(settler, totals.WordCount, totals.DistinctCount, 64, '\n');
  }
  return Settled::Continue;
}

}  // namespace collect
