/*
 * Turns chunks whose words are already in the store into console lines and run totals. SettleSlot
 * takes one slot: it opens the file's count, ends the scan on a failure or the list's end, and
 * otherwise has SettleChunk replay the per-record Added flags, so the progress lines fall where a
 * single pass would print them. When a word found no room, TakeBack undoes the words entered after
 * it. Slots must be settled in list order, since the totals and the spinner carry over from one to
 * the next.
 */
#include "collect/ScanSettling.h"

#include <algorithm>
#include <cinttypes>

#include "collect/TextScanner.h"
#include "run/NumberText.h"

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
  char wordText[run::GroupedTextSize];
  char distinctText[run::GroupedTextSize];
  std::fprintf(settler.Console, "%c; Word count: %s of them %s distinct; Done: %" PRIu64 "/64%c", Spinner[settler.SpinnerPhase],
               run::GroupedNumber(words, wordText, 10), run::GroupedNumber(distinct, distinctText, 10), done, lineEnd);
  if (settler.Live) std::fflush(settler.Console);
}

// The text position of the separator that ended record i of the slot.
std::uint64_t SeparatorAt(const Slot& slot, const WordRecord& record) {
  // Offset counts from the start of Buffer, CarryRoom bytes before the chunk's text: in a chunk
  // starting at 65536, a word of 5 letters at Offset CarryRoom + 10 gives 65551.
  return slot.ChunkStart + record.Offset + record.Length - CarryRoom;
}

// In 64ths, rounded down: position 300 of 1000 gives 19. A DoneSize of 0 selects the fixed figure
// and so never divides.
std::uint64_t DoneAt(const Slot& slot, std::uint64_t position) {
  return slot.DoneSize != 0 ? position * 64 / slot.DoneSize : slot.DoneFixed;
}

// The counts for a chunk whose words have been entered: the progress lines, WordCount,
// DistinctCount and LineCount; at a capacity failure (record `failure`) they stop at that
// word and its separator.
Settled SettleChunk(Settler& settler, const Slot& slot, std::size_t failure, ScanOutcome* outcome) {
  run::RunTotals& totals = *settler.Totals;
  const bool full = failure < slot.RecordCount;
  const std::size_t counted = full ? failure + 1 : slot.RecordCount;
  std::uint64_t distinct = totals.DistinctCount;
  // The first multiple of 2^20 strictly above WordCount: a count of exactly 1,048,576 gives
  // 2,097,152, so a line printed at the end of one chunk is not repeated in the next.
  std::uint64_t nextProgress = (totals.WordCount | ProgressMask) + 1;
  if (totals.WordCount + counted < nextProgress) {
    for (std::size_t i = 0; i < counted; ++i) distinct += slot.Added[i];
  } else {
    for (std::size_t i = 0; i < counted; ++i) {
      if (totals.WordCount + i + 1 == nextProgress) {
        // Printed before this record's own Added flag is summed, so the distinct figure covers the
        // words before it.
        PrintProgressLine(settler, nextProgress, distinct, DoneAt(slot, SeparatorAt(slot, slot.Records[i])), '\r');
        nextProgress += ProgressMask + 1;
      }
      distinct += slot.Added[i];
    }
  }
  const std::uint64_t linesBefore = totals.LineCount;
  totals.WordCount += counted;
  totals.DistinctCount = static_cast<std::uint32_t>(distinct);
  totals.LineCount += slot.LineFeeds;
  if (!full) return Settled::Continue;
  const WordRecord& record = slot.Records[failure];
  const std::size_t separator = record.Offset + record.Length - CarryRoom;
  // The + 1 takes in the separator, which may itself be a line feed; the minimum stays inside the
  // chunk when the word ends at its last byte.
  totals.LineCount = linesBefore + CountLineFeeds(slot.Buffer + CarryRoom, std::min(separator + 1, slot.Length));
  *outcome = ScanOutcome::PortionFull;
  return Settled::Done;
}

// Only NextFree moves back, by what each added word occupies; records that added nothing are
// skipped.
void TakeBack(WordStore& store, const Slot& slot, std::size_t first) {
  for (std::size_t i = first; i < slot.RecordCount; ++i) {
    if (slot.Added[i] == 0) continue;
    const WordRecord& record = slot.Records[i];
    store.NextFree[record.Letter][record.Length] -= LinkBytes + record.Length;
  }
}

}  // namespace

// `failure` is the index of the record that found no room, or at least RecordCount when all
// fitted. `later` must hold every following slot with words already entered, or their space stays
// in use.
Settled SettleSlot(Settler& settler, const Slot& slot, std::size_t failure, Slot* const* later, std::size_t laterCount,
                   ScanOutcome* outcome) {
  std::FILE* const console = settler.Console;
  run::RunTotals& totals = *settler.Totals;
  if (slot.First) {
    char sizeText[run::GroupedTextSize];
    std::fprintf(console, "Size of Input TEXTual file: %s\n", run::GroupedNumber(slot.FileSize, sizeText, 10));
    totals.TextBytes += slot.FileSize;
    ++totals.FileCount;
  }
  switch (slot.Kind) {
    case SlotKind::CannotOpen:
      std::fprintf(console, "Quorvick: Can't open file %s \n", slot.Path.c_str());
      *outcome = ScanOutcome::CannotOpen;
      return Settled::Done;
    case SlotKind::CannotRead:
      std::fprintf(console, "Quorvick: Can't read file %s \n", slot.ListFile ? settler.ListFileName : slot.Path.c_str());
      *outcome = ScanOutcome::CannotRead;
      return Settled::Done;
    case SlotKind::ListEnd:
      *outcome = ScanOutcome::Complete;
      return Settled::Done;
    case SlotKind::Text: break;
  }
  if (SettleChunk(settler, slot, failure, outcome) == Settled::Done) {
    TakeBack(*settler.Store, slot, failure + 1);
    for (std::size_t b = 0; b < laterCount; ++b) {
      if (later[b]->Kind == SlotKind::Text) TakeBack(*settler.Store, *later[b], 0);
    }
    return Settled::Done;
  }
  // FileSize was added at the file's first slot, so a streamed file adds just the difference:
  // measured 100, gave 400, adds 300.
  if (slot.Last) {
    // A file whose text size was unknown counts the bytes it gave, not the measured size.
    if (slot.Streamed) totals.TextBytes += slot.TextEnd - slot.FileSize;
    PrintProgressLine(settler, totals.WordCount, totals.DistinctCount, 64, '\n');
  }
  return Settled::Continue;
}

}  // namespace collect
