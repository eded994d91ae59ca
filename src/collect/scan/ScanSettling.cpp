#include "collect/scan/ScanSettling.h"

#include <algorithm>
#include <cinttypes>

#include "collect/text/TextDecoders.h"
#include "collect/scan/TextScanner.h"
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

// The text position of the separator that ended record i of the slot.
std::uint64_t SeparatorAt(const Slot& slot, const WordRecord& record) {
  return slot.ChunkStart + record.Offset + record.Length - CarryRoom;
}

std::uint64_t DoneAt(const Slot& slot, std::uint64_t position) {
  return slot.DoneSize != 0 ? position * 64 / slot.DoneSize : slot.DoneFixed;
}

// True when a portion of one of the slot's words is now too full for one more entry of
// its length while some of its records were not entered (LengthsOfLetter). Use only grows, so when none
// is, none was while the slot was entered, and no word of the slot met a full portion.
bool TouchesFullPortion(const WordStore& store, const Slot& slot) {
  // When every record was entered, entering itself met any full portion.
  if (slot.FirstCount == slot.RecordCount) return false;
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    for (std::uint32_t lengths = slot.LengthsOfLetter[letter]; lengths != 0; lengths &= lengths - 1) {
      const auto n = static_cast<std::uint32_t>(__builtin_ctz(lengths));
      const std::uint32_t used = store.NextFree[letter][n] - store.PortionStart[letter][n];
      if (used + LinkBytes + n >= store.Layout.PortionSize[n]) return true;
    }
  }
  return false;
}

// The slow path of a portion that filled up in the slot: the record where one pass over
// the slot's words would have found no room (its RecordCount when none). The portions'
// use at the slot's start is the present use less what this slot and the later ones of
// the batch added; the records are then replayed in order, every repeat included.
std::size_t ReplayForFailure(const WordStore& store, const Slot& slot, Slot* const* later, std::size_t laterCount) {
  std::uint32_t used[LetterCount][LongestWord + 1];
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    for (std::uint32_t n = 1; n <= LongestWord; ++n) used[letter][n] = store.NextFree[letter][n] - store.PortionStart[letter][n];
  }
  const auto takeOff = [&](const Slot& from) {
    if (from.Kind != SlotKind::Text) return;
    for (std::size_t f = 0; f < from.FirstCount; ++f) {
      const WordRecord& record = from.Records[from.Firsts[f]];
      if (from.Added[f] != 0) used[record.Letter][record.Length] -= LinkBytes + record.Length;
    }
  };
  takeOff(slot);
  for (std::size_t b = 0; b < laterCount; ++b) takeOff(*later[b]);
  std::size_t f = 0;
  for (std::size_t i = 0; i < slot.RecordCount; ++i) {
    const WordRecord& record = slot.Records[i];
    std::uint32_t& portion = used[record.Letter][record.Length];
    if (portion + LinkBytes + record.Length >= store.Layout.PortionSize[record.Length]) return i;
    if (f < slot.FirstCount && slot.Firsts[f] == i) {
      if (slot.Added[f] != 0) portion += LinkBytes + record.Length;
      ++f;
    }
  }
  return slot.RecordCount;
}

// The counts for a chunk whose words have been entered: the progress lines, WordCount,
// DistinctCount and LineCount; at a capacity failure (record `failure`) they stop at that
// word and its separator. A word adds to DistinctCount at its first appearance.
Settled SettleChunk(Settler& settler, const Slot& slot, std::size_t failure, ScanOutcome* outcome) {
  shared::RunTotals& totals = *settler.Totals;
  const bool full = failure < slot.RecordCount;
  const std::size_t counted = full ? failure + 1 : slot.RecordCount;
  std::uint64_t distinct = totals.DistinctCount;
  std::size_t f = 0;
  // Adds the words that first appear before record `limit`.
  const auto addBefore = [&](std::size_t limit) {
    if (limit >= slot.RecordCount) {
      std::uint32_t added = 0;
      for (; f < slot.FirstCount; ++f) added += slot.Added[f];
      distinct += added;
      return;
    }
    for (; f < slot.FirstCount && slot.Firsts[f] < limit; ++f) distinct += slot.Added[f];
  };
  // The records that bring WordCount to a multiple of 2^20 print the running line, with
  // DistinctCount as it stood before them.
  std::uint64_t nextProgress = (totals.WordCount | ProgressMask) + 1;
  for (std::size_t i = nextProgress - totals.WordCount - 1; i < counted; i += ProgressMask + 1) {
    addBefore(i);
    PrintProgressLine(settler, nextProgress, distinct, DoneAt(slot, SeparatorAt(slot, slot.Records[i])), '\r');
    nextProgress += ProgressMask + 1;
  }
  addBefore(full ? failure : slot.RecordCount);
  const std::uint64_t linesBefore = totals.LineCount;
  totals.WordCount += counted;
  totals.DistinctCount = static_cast<std::uint32_t>(distinct);
  totals.LineCount += slot.LineFeeds;
  if (!full) return Settled::Continue;
  const WordRecord& record = slot.Records[failure];
  const std::size_t separator = record.Offset + record.Length - CarryRoom;
  totals.LineCount = linesBefore + CountLineFeeds(slot.Buffer + CarryRoom, std::min(separator + 1, slot.Length));
  *outcome = ScanOutcome::PortionFull;
  return Settled::Done;
}

// Takes the words that first appear at or after record `from` back out of their
// portions' use, when entering them added them.
void TakeBack(WordStore& store, const Slot& slot, std::size_t from) {
  for (std::size_t f = 0; f < slot.FirstCount; ++f) {
    if (slot.Added[f] == 0 || slot.Firsts[f] < from) continue;
    const WordRecord& record = slot.Records[slot.Firsts[f]];
    store.NextFree[record.Letter][record.Length] -= LinkBytes + record.Length;
  }
}

}  // namespace

Settled SettleSlot(Settler& settler, const Slot& slot, std::size_t failure, Slot* const* later, std::size_t laterCount,
                   ScanOutcome* outcome) {
  std::FILE* const console = settler.Console;
  shared::RunTotals& totals = *settler.Totals;
  if (slot.First) {
    shared::PrintTextFileSize(console, slot.FileSize, slot.Form == TextForm::Plain ? nullptr : FormName(slot.Form));
    if (!slot.Streamed) totals.TextBytes += slot.FileSize;
    ++totals.FileCount;
  }
  // A file whose text size was not known at open counts its text as it comes.
  if (slot.Kind == SlotKind::Text && slot.Streamed) totals.TextBytes += slot.Length;
  switch (slot.Kind) {
    case SlotKind::CannotOpen:
      shared::PrintCannotOpen(console, slot.Path.c_str());
      *outcome = ScanOutcome::CannotOpen;
      return Settled::Done;
    case SlotKind::CannotRead:
      if (slot.ListFile) shared::PrintCannotRead(console, settler.ListFileName);
      else PrintSourceFailure(console, slot.Path.c_str(), slot.Failure);
      *outcome = ScanOutcome::CannotRead;
      return Settled::Done;
    case SlotKind::FormNotBuilt:
      shared::PrintFormNotBuilt(console, slot.Path.c_str(), FormName(slot.Form), FormOption(slot.Form));
      *outcome = ScanOutcome::CannotRead;
      return Settled::Done;
    case SlotKind::ListEnd:
      *outcome = ScanOutcome::Complete;
      return Settled::Done;
    case SlotKind::Text: break;
  }
  if (failure < slot.RecordCount || TouchesFullPortion(*settler.Store, slot)) {
    failure = ReplayForFailure(*settler.Store, slot, later, laterCount);
  }
  if (SettleChunk(settler, slot, failure, outcome) == Settled::Done) {
    TakeBack(*settler.Store, slot, failure);
    for (std::size_t b = 0; b < laterCount; ++b) {
      if (later[b]->Kind == SlotKind::Text) TakeBack(*settler.Store, *later[b], 0);
    }
    return Settled::Done;
  }
  if (slot.Last) {
    PrintProgressLine(settler, totals.WordCount, totals.DistinctCount, 64, '\n');
  }
  return Settled::Continue;
}

}  // namespace collect
