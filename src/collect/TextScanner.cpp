#include "collect/TextScanner.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "collect/ByteClasses.h"
#include "collect/WordInsertion.h"
#include "collect/WordKey.h"
#include "run/FileAccess.h"
#include "run/NumberText.h"

// The scan runs as two stages. A reading stage reads the list and the text files and
// cuts each chunk of text into word records (where a run of 1 to 31 letters starts, its
// length and its hash); an entering stage takes the chunks in order, enters the words
// into the store and prints every console line, so the console, the counts and the
// moment of a capacity failure are exactly those of one pass over the text. The stages
// run on two threads and meet in a ring of chunk slots.

namespace collect {

namespace {

// PERF NOTES: chunks of 256 KiB keep a chunk and its records in the second-level caches
// while the other thread reads them; eight slots let the reading stage run ahead over
// small files. On 600 MB of English text the two stages together take about half the
// time of one thread doing both (2026-12).
constexpr std::size_t ChunkBytes = std::size_t{1} << 18;
constexpr std::size_t RingSlots = 8;
// In front of a chunk there is room for the letters of a word that the previous chunk
// cut off; behind it padding, so that no scan needs a bound check in its inner loop and
// a word's 32-byte load stays in the buffer.
constexpr std::size_t CarryRoom = 64;
constexpr std::size_t PadBytes = 128;
constexpr std::size_t SlotBufferBytes = CarryRoom + ChunkBytes + PadBytes;
// A run of letters this long is no word whatever follows, so no more of it is carried.
constexpr std::size_t CarryLimit = LongestWord + 1;
constexpr std::size_t MaxRecords = (CarryLimit + ChunkBytes) / 2 + 2;
constexpr std::size_t ListChunkBytes = std::size_t{1} << 16;
constexpr std::uint64_t ProgressMask = (std::uint64_t{1} << 20) - 1;
constexpr std::size_t PrefetchFar = 16;
constexpr std::size_t PrefetchNear = 6;

struct WordRecord {
  std::uint32_t Offset;  // of the word's first letter in the slot's buffer
  std::uint32_t Length;  // 1..31; the separator that ends the word follows it
  std::uint64_t Hash;    // IndexHash of the folded letters
};

enum class SlotKind {
  FileStart,   // a listed file opened and measured: FileSize
  Text,        // a chunk of it: Buffer, Length, ChunkStart, LineFeeds, Records
  FileEnd,     // its end
  CannotOpen,  // a listed file that cannot be opened: Path; ends the scan
  CannotRead,  // a file (or the list: ListFile) that gave fewer bytes than measured: Path
  ListEnd,     // every listed file scanned
};

struct Slot {
  SlotKind Kind = SlotKind::ListEnd;
  std::string Path;
  bool ListFile = false;
  std::uint64_t FileSize = 0;
  std::uint64_t ChunkStart = 0;
  std::size_t Length = 0;  // chunk bytes, from Buffer + CarryRoom
  std::uint64_t LineFeeds = 0;
  std::size_t RecordCount = 0;
  unsigned char* Buffer = nullptr;
  WordRecord* Records = nullptr;
};

bool Terminal(SlotKind kind) {
  return kind == SlotKind::CannotOpen || kind == SlotKind::CannotRead || kind == SlotKind::ListEnd;
}

std::uint64_t CountLineFeeds(const unsigned char* bytes, std::size_t count) {
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < count; ++i) lines += bytes[i] == '\n';
  return lines;
}

// ---- The reading stage ----------------------------------------------------------------

struct Reader {
  const ScanInput& Input;
  unsigned char* List;  // ListChunkBytes
  std::uint64_t ListDone = 0;
  std::size_t ListAt = 0;
  std::size_t ListFilled = 0;
  bool ListFailed = false;
  std::string Path;
  std::FILE* File = nullptr;
  std::uint64_t FileSize = 0;
  std::uint64_t ChunkStart = 0;
  bool FileDone = false;
  unsigned char Carry[CarryLimit] = {};
  std::size_t CarryLength = 0;

  ~Reader() {
    if (File != nullptr) std::fclose(File);
  }
};

// The next path of the list: LF ends a line, CR is dropped wherever it stands, empty
// lines are skipped, and a last line without LF names a file too.
bool NextPath(Reader& reader) {
  reader.Path.clear();
  for (;;) {
    if (reader.ListAt == reader.ListFilled) {
      if (reader.ListDone == reader.Input.ListFileSize) return !reader.Path.empty();
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(reader.Input.ListFileSize - reader.ListDone, ListChunkBytes));
      if (!run::ReadExactly(reader.Input.ListFile, reader.List, want)) {
        reader.ListFailed = true;
        return false;
      }
      reader.ListDone += want;
      reader.ListAt = 0;
      reader.ListFilled = want;
    }
    const unsigned char c = reader.List[reader.ListAt++];
    if (c == '\n') {
      if (!reader.Path.empty()) return true;
    } else if (c != '\r') {
      reader.Path.push_back(static_cast<char>(c));
    }
  }
}

// Adds a record for a run of letters [start, end) of the slot's buffer when it is a word.
inline void AddRun(Slot& slot, const unsigned char* start, const unsigned char* end) {
  const auto length = static_cast<std::uint32_t>(end - start);
  if (length > LongestWord) return;
  WordKey key;
  MakeWordKeyFromText(start, length, key);
  slot.Records[slot.RecordCount++] = {static_cast<std::uint32_t>(start - slot.Buffer), length, key.Hash};
}

// The reference scan: a table look-up per byte. Two sentinels behind the chunk, a letter
// and a separator, stop both loops at its end. Returns where the run that reaches the
// chunk's end starts, or nullptr when no run does.
const unsigned char* CutChunkPlain(Slot& slot, const unsigned char* begin, unsigned char* end) {
  slot.LineFeeds = CountLineFeeds(slot.Buffer + CarryRoom, slot.Length);
  end[0] = 'a';
  end[1] = '\0';
  const unsigned char* p = begin;
  for (;;) {
    while (LowerLetter[*p] == 0) ++p;
    if (p == end) return nullptr;
    const unsigned char* const wordStart = p;
    while (LowerLetter[*p] != 0) ++p;
    if (p > end) return wordStart;
    AddRun(slot, wordStart, p);
  }
}

// PERF NOTES: 64 bytes are classified at once into a letter bit mask and an LF count.
// The bits where the mask changes (mask ^ (mask << 1 | letter before the block)) are the
// starts and ends of the runs of letters, in turn; they are taken one by one with a
// count of trailing zeros, so the work per byte is a few vector instructions and the
// work per word does not depend on its length. On 600 MB of English text this cuts the
// time of the byte-at-a-time loop by about two thirds (2026-12).
const unsigned char* CutChunkFast(Slot& slot, const unsigned char* begin, const unsigned char* end) {
  const auto length = static_cast<std::size_t>(end - begin);
  std::uint64_t lineFeeds = 0;
  std::uint64_t before = 0;  // 1 when the byte before the block is a letter
  const unsigned char* wordStart = begin;
  // The block holding the chunk's end is scanned too, so a run that reaches the end is
  // ended there by the padding; later blocks hold padding only.
  for (std::size_t offset = 0; offset <= length; offset += 64) {
    const ByteBlock block = Classify(begin + offset);
    lineFeeds += block.LineFeeds;
    std::uint64_t edges = block.Letters ^ ((block.Letters << 1) | before);
    before = block.Letters >> 63;
    while (edges != 0) {
      const unsigned char* const at = begin + offset + static_cast<unsigned>(__builtin_ctzll(edges));
      edges &= edges - 1;
      if (LowerLetter[*at] != 0) {
        wordStart = at;
      } else if (at == end) {
        slot.LineFeeds = lineFeeds;
        return wordStart;
      } else {
        AddRun(slot, wordStart, at);
      }
    }
  }
  slot.LineFeeds = lineFeeds;
  return nullptr;
}

// Fills the slot with the next event of the scan.
void ReadNext(Reader& reader, Slot& slot) {
  slot.RecordCount = 0;
  if (reader.File == nullptr) {
    if (!NextPath(reader)) {
      slot.Kind = reader.ListFailed ? SlotKind::CannotRead : SlotKind::ListEnd;
      slot.ListFile = reader.ListFailed;
      return;
    }
    slot.Path = reader.Path;
    reader.File = run::OpenForReading(reader.Path.c_str());
    if (reader.File == nullptr || !run::MeasureStream(reader.File, &reader.FileSize)) {
      slot.Kind = SlotKind::CannotOpen;
      return;
    }
    slot.Kind = SlotKind::FileStart;
    slot.FileSize = reader.FileSize;
    reader.ChunkStart = 0;
    reader.CarryLength = 0;
    reader.FileDone = false;
    return;
  }
  if (reader.FileDone) {
    std::fclose(reader.File);
    reader.File = nullptr;
    slot.Kind = SlotKind::FileEnd;
    return;
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(reader.FileSize - reader.ChunkStart, ChunkBytes));
  unsigned char* const data = slot.Buffer + CarryRoom;
  if (!run::ReadExactly(reader.File, data, want)) {
    slot.Kind = SlotKind::CannotRead;
    slot.Path = reader.Path;
    slot.ListFile = false;
    return;
  }
  slot.Kind = SlotKind::Text;
  slot.FileSize = reader.FileSize;
  slot.ChunkStart = reader.ChunkStart;
  slot.Length = want;
  reader.ChunkStart += want;
  reader.FileDone = reader.ChunkStart == reader.FileSize;

  unsigned char* const begin = data - reader.CarryLength;
  std::memcpy(begin, reader.Carry, reader.CarryLength);
  unsigned char* const end = data + want;
  std::memset(end, 0, PadBytes);  // no letters, no LF
  const unsigned char* const open =
      reader.Input.PlainScan ? CutChunkPlain(slot, begin, end) : CutChunkFast(slot, begin, end);
  reader.CarryLength = 0;
  if (open == nullptr) return;
  if (reader.FileDone) {
    AddRun(slot, open, end);  // at the end of the file the run ends as if a separator followed
  } else {
    // The next chunk goes on with this run: its letters move in front of that chunk.
    reader.CarryLength = std::min(static_cast<std::size_t>(end - open), CarryLimit);
    std::memcpy(reader.Carry, end - reader.CarryLength, reader.CarryLength);
  }
}

// ---- The entering stage ---------------------------------------------------------------

struct Enterer {
  const ScanInput& Input;
  WordStore& Store;
  run::RunTotals& Totals;
  unsigned SpinnerPhase = 0;
};

void PrintProgressLine(Enterer& enterer, std::uint64_t done, char lineEnd) {
  static constexpr char Spinner[] = "|/-\\";
  enterer.SpinnerPhase = (enterer.SpinnerPhase + 1) % 4;
  char words[run::GroupedTextSize];
  char distinct[run::GroupedTextSize];
  std::fprintf(enterer.Input.Console, "%c; Word count: %s of them %s distinct; Done: %" PRIu64 "/64%c",
               Spinner[enterer.SpinnerPhase], run::GroupedNumber(enterer.Totals.WordCount, words, 10),
               run::GroupedNumber(enterer.Totals.DistinctCount, distinct, 10), done, lineEnd);
  std::fflush(enterer.Input.Console);
}

enum class Step { Continue, Done };

// Acts on one event; sets *outcome and returns Done when the scan ends with it.
Step Enter(Enterer& enterer, const Slot& slot, ScanOutcome* outcome) {
  std::FILE* const console = enterer.Input.Console;
  run::RunTotals& totals = enterer.Totals;
  switch (slot.Kind) {
    case SlotKind::FileStart: {
      char sizeText[run::GroupedTextSize];
      std::fprintf(console, "Size of Input TEXTual file: %s\n", run::GroupedNumber(slot.FileSize, sizeText, 10));
      totals.TextBytes += slot.FileSize;
      ++totals.FileCount;
      return Step::Continue;
    }
    case SlotKind::FileEnd:
      PrintProgressLine(enterer, 64, '\n');
      return Step::Continue;
    case SlotKind::CannotOpen:
      std::fprintf(console, "Quorvick: Can't open file %s \n", slot.Path.c_str());
      *outcome = ScanOutcome::CannotOpen;
      return Step::Done;
    case SlotKind::CannotRead:
      std::fprintf(console, "Quorvick: Can't read file %s \n", slot.ListFile ? enterer.Input.ListFileName : slot.Path.c_str());
      *outcome = ScanOutcome::CannotRead;
      return Step::Done;
    case SlotKind::ListEnd:
      *outcome = ScanOutcome::Complete;
      return Step::Done;
    case SlotKind::Text: break;
  }
  const std::uint64_t linesBefore = totals.LineCount;
  totals.LineCount += slot.LineFeeds;
  const WordStore& store = enterer.Store;
  for (std::size_t i = 0; i < slot.RecordCount; ++i) {
    const WordRecord& record = slot.Records[i];
    // The lookups of the words ahead are started early, in two steps: far ahead their
    // letters, hot-word line and first index slot are fetched; nearer, that index slot
    // names the entry to compare, which is fetched in turn. A corpus of millions of
    // distinct words misses the caches at every step, and this overlaps the misses.
    if (i + PrefetchFar < slot.RecordCount) {
      const WordRecord& ahead = slot.Records[i + PrefetchFar];
      __builtin_prefetch(slot.Buffer + ahead.Offset);
      if (store.HotWords != nullptr) __builtin_prefetch(store.HotWords + (ahead.Hash >> (64 - HotWordBits)) * 32);
      if (store.Index.Slots != nullptr) __builtin_prefetch(store.Index.Slots + (ahead.Hash & store.Index.Mask));
    }
    if (i + PrefetchNear < slot.RecordCount && store.Index.Slots != nullptr) {
      const std::uint64_t first = store.Index.Slots[slot.Records[i + PrefetchNear].Hash & store.Index.Mask];
      if (first != 0) __builtin_prefetch(store.Block + static_cast<std::uint32_t>(first));
    }
    ++totals.WordCount;
    WordKey key;
    FoldWordLetters(slot.Buffer + record.Offset, record.Length, key);
    key.Hash = record.Hash;
    // The separator that ended the word, as an offset in the chunk.
    const std::size_t separator = record.Offset + record.Length - CarryRoom;
    if ((totals.WordCount & ProgressMask) == 0) {
      PrintProgressLine(enterer, (slot.ChunkStart + separator) * 64 / slot.FileSize, '\r');
    }
    if (!EnterWord(enterer.Store, totals, key)) {
      // The counts of the failure stop at the separator that ended the word.
      totals.LineCount = linesBefore + CountLineFeeds(slot.Buffer + CarryRoom, std::min(separator + 1, slot.Length));
      *outcome = ScanOutcome::PortionFull;
      return Step::Done;
    }
  }
  return Step::Continue;
}

// ---- The ring between the stages ------------------------------------------------------

struct Ring {
  Slot Slots[RingSlots];
  std::mutex Lock;
  std::condition_variable Filled;
  std::condition_variable Emptied;
  std::size_t Written = 0;  // slots filled by the reading stage
  std::size_t Taken = 0;    // slots finished by the entering stage
  bool Stop = false;        // the entering stage needs no more
};

void ReadingStage(Reader& reader, Ring& ring) {
  for (;;) {
    std::size_t index;
    {
      std::unique_lock<std::mutex> hold(ring.Lock);
      ring.Emptied.wait(hold, [&] { return ring.Stop || ring.Written - ring.Taken < RingSlots; });
      if (ring.Stop) return;
      index = ring.Written % RingSlots;
    }
    Slot& slot = ring.Slots[index];
    ReadNext(reader, slot);
    {
      std::lock_guard<std::mutex> hold(ring.Lock);
      ++ring.Written;
    }
    ring.Filled.notify_one();
    if (Terminal(slot.Kind)) return;
  }
}

ScanOutcome EnteringStage(Enterer& enterer, Ring& ring) {
  ScanOutcome outcome = ScanOutcome::Complete;
  for (;;) {
    std::size_t index;
    {
      std::unique_lock<std::mutex> hold(ring.Lock);
      ring.Filled.wait(hold, [&] { return ring.Written > ring.Taken; });
      index = ring.Taken % RingSlots;
    }
    const Step step = Enter(enterer, ring.Slots[index], &outcome);
    {
      std::lock_guard<std::mutex> hold(ring.Lock);
      ++ring.Taken;
      if (step == Step::Done) ring.Stop = true;
    }
    ring.Emptied.notify_one();
    if (step == Step::Done) return outcome;
  }
}

}  // namespace

ScanOutcome ScanFileList(const ScanInput& input, WordStore& store, run::RunTotals& totals) {
  alignas(64) static unsigned char buffers[RingSlots][SlotBufferBytes];
  static WordRecord records[RingSlots][MaxRecords];
  alignas(64) static unsigned char list[ListChunkBytes];
  static Ring ring;
  ring.Written = ring.Taken = 0;
  ring.Stop = false;
  for (std::size_t i = 0; i < RingSlots; ++i) {
    ring.Slots[i].Buffer = buffers[i];
    ring.Slots[i].Records = records[i];
  }
  Reader reader{input, list, 0, 0, 0, false, {}, nullptr, 0, 0, false, {}, 0};
  Enterer enterer{input, store, totals};

  // The reference scan, and the fallback when no second thread can be had, run both
  // stages in turn on this thread.
  std::thread reading;
  if (!input.PlainScan) {
    try {
      reading = std::thread(ReadingStage, std::ref(reader), std::ref(ring));
    } catch (const std::system_error&) {
    }
  }
  if (!reading.joinable()) {
    ScanOutcome outcome = ScanOutcome::Complete;
    Slot& slot = ring.Slots[0];
    do ReadNext(reader, slot);
    while (Enter(enterer, slot, &outcome) == Step::Continue);
    return outcome;
  }
  const ScanOutcome outcome = EnteringStage(enterer, ring);
  reading.join();
  return outcome;
}

}  // namespace collect
