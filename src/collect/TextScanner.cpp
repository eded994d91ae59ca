#include "collect/TextScanner.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "collect/ByteClasses.h"
#include "collect/TextDecoders.h"
#include "collect/TextSource.h"
#include "collect/WordInsertion.h"
#include "collect/WordKey.h"
#include "run/FileAccess.h"
#include "run/NumberText.h"

// The scan runs as two stages that meet in a ring of chunk slots. The reading stage reads
// the list and the text files in order and cuts each chunk of text into word records
// (where a run of 1 to 31 letters starts, its length, first letter and hash); it runs on
// one or more threads, which read in turn and cut side by side. The entering stage takes
// the chunks in order, enters the words into the store (shared by first letter among its
// workers) and prints every console line, so that the console, the counts and the moment
// of a capacity failure are exactly those of one pass over the text.

namespace collect {

namespace {

// PERF NOTES: chunks of 256 KiB keep a chunk and its records in the second-level caches
// while another thread takes them; 32 slots keep enough small files in flight that a
// corpus of 12,800 files of 2 to 400 KB takes about 1.2 times as long as the same bytes
// in one file (it took 3.4 times with 16 slots and a slot for each file's start and end).
// On 15 cores 1 GB of English text takes about a fifth of the time of one thread doing
// both stages (2026-12; measure again when the stages change).
constexpr std::size_t ChunkBytes = std::size_t{1} << 18;
constexpr std::size_t RingSlots = 32;
constexpr std::size_t MaxReadingThreads = 6;
// In front of a chunk there is room for the letters of a word that the previous chunk
// cut off; behind it padding, so that no scan needs a bound check in its inner loop and
// a word's 32-byte load stays in the buffer.
constexpr std::size_t CarryRoom = 64;
constexpr std::size_t PadBytes = 128;
constexpr std::size_t SlotBufferBytes = CarryRoom + ChunkBytes + PadBytes;
// A run of letters this long is no word whatever follows, so no more of it is carried.
constexpr std::size_t CarryLimit = LongestWord + 1;
constexpr std::size_t MaxRecords = (CarryLimit + ChunkBytes) / 2 + 2;
constexpr std::size_t MaxWorkers = 4;
constexpr std::size_t ListChunkBytes = std::size_t{1} << 16;
constexpr std::uint64_t ProgressMask = (std::uint64_t{1} << 20) - 1;
// How many records ahead the lookups of later words are started (see EnterRecords).
constexpr std::size_t PrefetchFar = 16;
constexpr std::size_t PrefetchNear = 6;
// Batches with fewer words than this are not shared among the entering workers; a batch
// takes no more slots once it holds BatchWords words.
constexpr std::size_t ShareThreshold = 16384;
constexpr std::size_t BatchWords = 65536;

struct WordRecord {
  std::uint32_t Offset;  // of the word's first letter in the slot's buffer
  std::uint8_t Length;   // 1..31; the separator that ends the word follows it
  std::uint8_t Letter;   // the first letter's index, 0 for a
  std::uint64_t Hash;    // IndexHash of the folded letters
};

enum class SlotKind {
  Text,        // a chunk of a file: Buffer, Length, ChunkStart, LineFeeds, Records
  CannotOpen,  // a listed file that cannot be opened: Path; ends the scan
  CannotRead,  // a file (or the list: ListFile) that gave fewer bytes than measured: Path
  FormNotBuilt,  // a listed file compressed in a form this build cannot decode: Path, Form
  ListEnd,     // every listed file scanned
};

struct Slot {
  SlotKind Kind = SlotKind::ListEnd;
  std::string Path;
  bool ListFile = false;
  std::uint64_t FileSize = 0;
  std::uint64_t ChunkStart = 0;
  // A file whose text size is not known up front (compressed, or plain but measured as
  // empty) is streamed: its chunks are as long as the source fills them, and the Done
  // figure is the share of the file read from disk.
  TextForm Form = TextForm::Plain;
  bool Streamed = false;
  std::uint64_t DiskRead = 0;
  std::size_t Length = 0;  // chunk bytes, from Buffer + CarryRoom
  std::uint64_t LineFeeds = 0;
  std::size_t Carry = 0;    // letters carried in front of the chunk
  bool First = false;       // the chunk starts its file (also a read failure at its start)
  bool Last = false;        // the chunk ends its file
  std::size_t RecordCount = 0;
  unsigned char* Buffer = nullptr;
  WordRecord* Records = nullptr;
  // With several entering workers: the records of each one's letters, as indexes into
  // Records in ascending order, worker w's from GroupStart[w] to GroupStart[w + 1].
  std::uint32_t* Grouped = nullptr;
  std::size_t GroupStart[MaxWorkers + 1] = {};
  std::uint8_t* Added = nullptr;  // per record, set by the entering stage: 1 when it added a word
  bool Ready = false;       // read and cut, for the entering stage to take
};

bool Terminal(SlotKind kind) {
  return kind == SlotKind::CannotOpen || kind == SlotKind::CannotRead || kind == SlotKind::FormNotBuilt ||
         kind == SlotKind::ListEnd;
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
  TextSource Source;  // the file being read; Source.File is null between files
  bool Streamed = false;
  std::uint64_t FileSize = 0;
  std::uint64_t ChunkStart = 0;
  unsigned char Carry[CarryLimit] = {};
  std::size_t CarryLength = 0;

  ~Reader() { CloseTextSource(Source); }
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
  slot.Records[slot.RecordCount++] = {static_cast<std::uint32_t>(start - slot.Buffer), static_cast<std::uint8_t>(length),
                                      static_cast<std::uint8_t>(key.Letters[0] - 'a'), key.Hash};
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
// work per word does not depend on its length. In profiles of one thread over 600 MB of
// English text, finding the runs this way took about 0.3 s where the table loop
// (CutChunkPlain) took about 1.1 s (2026-12).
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

// Reads the chunk's bytes; false when fewer arrive than the file's size promised.
bool ReadChunkBytes(TextSource& source, Slot& slot, const std::string& path) {
  bool failed = false;
  std::size_t got = 0;
  while (got < slot.Length && !failed) {
    const std::size_t piece = ReadTextSource(source, slot.Buffer + CarryRoom + got, slot.Length - got, &failed);
    if (piece == 0) break;
    got += piece;
  }
  if (got == slot.Length && !failed) return true;
  slot.Kind = SlotKind::CannotRead;
  slot.Path = path;
  slot.ListFile = false;
  return false;
}

// A run of letters at the chunk's end goes on in the next chunk: its last letters (as
// many as can still make a word, and one more) move in front of that chunk. A chunk
// that is not a file's last is longer than that.
void CarryRunAtEnd(Reader& reader, const unsigned char* data, std::size_t length) {
  std::size_t run = 0;
  while (run < CarryLimit && LowerLetter[data[length - 1 - run]] != 0) ++run;
  reader.CarryLength = run;
  std::memcpy(reader.Carry, data + length - run, run);
}

// The next chunk of a streamed file: as much text as the source gives, up to a whole
// chunk. A chunk that comes short is the file's last; a full one may be followed by an
// empty last chunk, which ends a run of letters carried into it.
void ReadStreamedChunk(Reader& reader, Slot& slot) {
  unsigned char* const data = slot.Buffer + CarryRoom;
  slot.Kind = SlotKind::Text;
  slot.FileSize = reader.FileSize;
  slot.ChunkStart = reader.ChunkStart;
  slot.Carry = reader.CarryLength;
  std::memcpy(data - slot.Carry, reader.Carry, slot.Carry);
  reader.CarryLength = 0;
  bool failed = false;
  std::size_t got = 0;
  while (got < ChunkBytes && !failed) {
    const std::size_t piece = ReadTextSource(reader.Source, data + got, ChunkBytes - got, &failed);
    if (piece == 0) break;
    got += piece;
  }
  slot.Length = got;
  slot.DiskRead = reader.Source.DiskRead;
  reader.ChunkStart += got;
  slot.Last = got < ChunkBytes;
  if (failed) {
    slot.Kind = SlotKind::CannotRead;
    slot.Path = reader.Path;
    slot.ListFile = false;
  }
  if (slot.Last || failed) {
    CloseTextSource(reader.Source);
    return;
  }
  CarryRunAtEnd(reader, data, got);
}

// Fills the slot with the next event of the scan: the next chunk of the current or the
// next listed file, or the end of the scan. The reading is in file order; the cutting
// (CutSlot) can then run on any thread. When `later` is given and the plain file just
// opened fits in one chunk, its bytes are left to be read by the caller: *later receives
// the open source, which the caller reads into the slot (ReadChunkBytes) and closes.
void ReadNext(Reader& reader, Slot& slot, TextSource* later = nullptr) {
  slot.RecordCount = 0;
  slot.First = false;
  if (reader.Source.File == nullptr) {
    if (!NextPath(reader)) {
      slot.Kind = reader.ListFailed ? SlotKind::CannotRead : SlotKind::ListEnd;
      slot.ListFile = reader.ListFailed;
      return;
    }
    slot.Path = reader.Path;
    switch (OpenTextSource(reader.Path.c_str(), reader.Source)) {
      case SourceOpened::Opened: break;
      case SourceOpened::CannotOpen: slot.Kind = SlotKind::CannotOpen; return;
      case SourceOpened::FormNotBuilt:
        slot.Kind = SlotKind::FormNotBuilt;
        slot.Form = reader.Source.Form;
        return;
    }
    reader.FileSize = reader.Source.DiskSize;
    reader.Streamed = reader.Source.Form != TextForm::Plain || reader.FileSize == 0;
    slot.First = true;
    reader.ChunkStart = 0;
    reader.CarryLength = 0;
  }
  slot.Form = reader.Source.Form;
  slot.Streamed = reader.Streamed;
  if (reader.Streamed) {
    ReadStreamedChunk(reader, slot);
    return;
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(reader.FileSize - reader.ChunkStart, ChunkBytes));
  slot.Kind = SlotKind::Text;
  slot.FileSize = reader.FileSize;
  slot.ChunkStart = reader.ChunkStart;
  slot.Length = want;
  reader.ChunkStart += want;
  slot.Last = reader.ChunkStart == reader.FileSize;
  slot.Carry = reader.CarryLength;
  unsigned char* const data = slot.Buffer + CarryRoom;
  std::memcpy(data - slot.Carry, reader.Carry, slot.Carry);
  reader.CarryLength = 0;
  if (slot.First && slot.Last && later != nullptr) {
    *later = reader.Source;
    reader.Source = TextSource{};
    return;
  }
  const bool read = ReadChunkBytes(reader.Source, slot, reader.Path);
  if (slot.Last || !read) CloseTextSource(reader.Source);
  if (slot.Last || !read) return;
  CarryRunAtEnd(reader, data, want);
}

// Which entering worker takes the words of each first letter.
struct Grouping {
  std::size_t Count = 1;
  std::uint8_t OfLetter[LetterCount] = {};
};

// Lists each worker's records, so that no worker steps over the others'.
void GroupRecords(const Grouping& grouping, Slot& slot) {
  std::size_t counts[MaxWorkers] = {};
  for (std::size_t i = 0; i < slot.RecordCount; ++i) ++counts[grouping.OfLetter[slot.Records[i].Letter]];
  std::size_t next[MaxWorkers];
  slot.GroupStart[0] = 0;
  for (std::size_t w = 0; w < grouping.Count; ++w) {
    next[w] = slot.GroupStart[w];
    slot.GroupStart[w + 1] = slot.GroupStart[w] + counts[w];
  }
  for (std::size_t i = 0; i < slot.RecordCount; ++i) {
    slot.Grouped[next[grouping.OfLetter[slot.Records[i].Letter]]++] = static_cast<std::uint32_t>(i);
  }
}

// Cuts a chunk that ReadNext filled into word records.
void CutSlot(const ScanInput& input, const Grouping& grouping, Slot& slot) {
  if (slot.Kind != SlotKind::Text) return;
  unsigned char* const data = slot.Buffer + CarryRoom;
  const unsigned char* const begin = data - slot.Carry;
  unsigned char* const end = data + slot.Length;
  std::memset(end, 0, PadBytes);  // no letters, no LF
  const unsigned char* const open = input.PlainScan ? CutChunkPlain(slot, begin, end) : CutChunkFast(slot, begin, end);
  // At the end of the file a run ends as if a separator followed; elsewhere the next
  // chunk has its letters.
  if (open != nullptr && slot.Last) AddRun(slot, open, end);
  if (grouping.Count > 1) GroupRecords(grouping, slot);
}

// ---- The entering stage ---------------------------------------------------------------

// The words of a chunk may be shared among several threads by first letter: portions of
// different letters never meet, and each thread has its own lookup for its letters. The
// entering thread is one of them; it waits for the others at the end of every chunk and
// then derives from the words each one added the counts of one pass in order: the
// progress lines, DistinctCount and, at a capacity failure, the figures of its moment.
struct Worker {
  WordLookup Lookup;
  // Where this worker's words first found no room: the batch's slot and the record.
  std::size_t FailureSlot = 0;
  std::size_t Failure = 0;
  std::thread Thread;
};

struct Enterer {
  const ScanInput& Input;
  WordStore& Store;
  run::RunTotals& Totals;
  unsigned SpinnerPhase = 0;
  Worker Workers[MaxWorkers];
  std::size_t WorkerCount = 1;
  // The hand-over of a chunk to the other workers.
  Slot* const* Batch = nullptr;
  std::size_t BatchCount = 0;
  std::atomic<std::uint64_t> Generation{0};
  std::atomic<std::size_t> Finished{0};
  bool Quit = false;
};

void PrintProgressLine(Enterer& enterer, std::uint64_t words, std::uint64_t distinct, std::uint64_t done, char lineEnd) {
  static constexpr char Spinner[] = "|/-\\";
  enterer.SpinnerPhase = (enterer.SpinnerPhase + 1) % 4;
  char wordText[run::GroupedTextSize];
  char distinctText[run::GroupedTextSize];
  std::fprintf(enterer.Input.Console, "%c; Word count: %s of them %s distinct; Done: %" PRIu64 "/64%c",
               Spinner[enterer.SpinnerPhase], run::GroupedNumber(words, wordText, 10),
               run::GroupedNumber(distinct, distinctText, 10), done, lineEnd);
  std::fflush(enterer.Input.Console);
}

// Enters the chunk's words of the worker's letters, in order, up to the first that finds
// no room.
bool EnterRecords(Enterer& enterer, std::size_t w, const Slot& slot) {
  WordStore& store = enterer.Store;
  Worker& worker = enterer.Workers[w];
  WordLookup& lookup = worker.Lookup;
  // With one worker the records are taken as they stand, with several through its list.
  const bool grouped = enterer.WorkerCount > 1;
  const std::size_t first = grouped ? slot.GroupStart[w] : 0;
  const std::size_t last = grouped ? slot.GroupStart[w + 1] : slot.RecordCount;
  const auto recordAt = [&](std::size_t k) { return grouped ? slot.Grouped[k] : k; };
  for (std::size_t k = first; k < last; ++k) {
    // The lookups of the words ahead are started early, in two steps: far ahead their
    // letters, hot-word line and first index slot are fetched; nearer, that index slot
    // names the entry to compare, which is fetched in turn. A corpus of millions of
    // distinct words misses the caches at every step, and this overlaps the misses.
    if (k + PrefetchFar < last) {
      const WordRecord& ahead = slot.Records[recordAt(k + PrefetchFar)];
      __builtin_prefetch(slot.Buffer + ahead.Offset);
      if (lookup.HotWords != nullptr) __builtin_prefetch(HotWordLine(lookup, ahead.Hash));
      if (lookup.Index.Slots != nullptr) __builtin_prefetch(lookup.Index.Slots + (ahead.Hash & lookup.Index.Mask));
    }
    if (k + PrefetchNear < last && lookup.Index.Slots != nullptr) {
      const std::uint64_t entry = lookup.Index.Slots[slot.Records[recordAt(k + PrefetchNear)].Hash & lookup.Index.Mask];
      if (entry != 0) __builtin_prefetch(store.Block + static_cast<std::uint32_t>(entry));
    }
    const std::size_t i = recordAt(k);
    const WordRecord& record = slot.Records[i];
    WordKey key;
    FoldWordLetters(slot.Buffer + record.Offset, record.Length, key);
    key.Hash = record.Hash;
    const EnterResult result = EnterWord(store, lookup, key);
    if (result == EnterResult::PortionFull) {
      worker.Failure = i;
      return false;
    }
    slot.Added[i] = result == EnterResult::Added;
  }
  return true;
}

// Enters the worker's words of every chunk of the batch, in order, up to the first that
// finds no room.
void EnterBatch(Enterer& enterer, std::size_t w) {
  Worker& worker = enterer.Workers[w];
  worker.FailureSlot = enterer.BatchCount;
  for (std::size_t b = 0; b < enterer.BatchCount; ++b) {
    const Slot& slot = *enterer.Batch[b];
    if (slot.Kind == SlotKind::Text && !EnterRecords(enterer, w, slot)) {
      worker.FailureSlot = b;
      return;
    }
  }
}

void WorkerLoop(Enterer& enterer, std::size_t index) {
  std::uint64_t seen = 0;
  for (;;) {
    enterer.Generation.wait(seen);
    seen = enterer.Generation.load();
    if (enterer.Quit) return;
    EnterBatch(enterer, index);
    enterer.Finished.fetch_add(1);
    enterer.Finished.notify_one();
  }
}

void StopWorkers(Enterer& enterer) {
  enterer.Quit = true;
  enterer.Generation.fetch_add(1);
  enterer.Generation.notify_all();
  for (std::size_t i = 1; i < enterer.WorkerCount; ++i) enterer.Workers[i].Thread.join();
}

// Shares the letters among as many workers as can be had: half the processor's threads
// (the other half read), at most four; with one, the entering thread enters every word
// itself. On 4 cores two readers and two workers take about two thirds of the time of
// one of each, on 1 GB of English text and on 10 million distinct words (2026-12).
void StartWorkers(Enterer& enterer, Grouping& grouping) {
  const ScanInput& input = enterer.Input;
  std::size_t wanted = 1;
  if (!input.PlainScan) {
    const unsigned threads = std::thread::hardware_concurrency();
    wanted = input.EnteringThreads != 0 ? input.EnteringThreads : std::max(1u, threads - threads / 2);
    wanted = std::min(wanted, MaxWorkers);
  }
  enterer.WorkerCount = 1;
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      enterer.Workers[i].Thread = std::thread(WorkerLoop, std::ref(enterer), i);
    } catch (const std::system_error&) {
      break;
    }
    enterer.WorkerCount = i + 1;
  }
  for (std::size_t i = 0; i < enterer.WorkerCount; ++i) CreateWordLookup(enterer.Workers[i].Lookup);
  grouping.Count = enterer.WorkerCount;
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    grouping.OfLetter[letter] = static_cast<std::uint8_t>(letter % enterer.WorkerCount);
  }
}

enum class Step { Continue, Done };

// The Done figure of a progress line for a word that ends at `separator` in the chunk: the
// share of the file's text before it, in 64ths; for a streamed file the share of the file
// read from disk when the chunk was read, at most 63.
std::uint64_t ChunkDone(const Slot& slot, std::size_t separator) {
  if (!slot.Streamed) return (slot.ChunkStart + separator) * 64 / slot.FileSize;
  if (slot.FileSize == 0) return 0;
  return std::min<std::uint64_t>(slot.DiskRead * 64 / slot.FileSize, 63);
}

// Settles the run's counts for one chunk whose words have been entered: the progress
// lines, WordCount, DistinctCount and LineCount; at a capacity failure (the chunk's
// record `failure`) they stop at that word.
Step SettleChunk(Enterer& enterer, const Slot& slot, std::size_t failure, ScanOutcome* outcome) {
  run::RunTotals& totals = enterer.Totals;
  const bool full = failure < slot.RecordCount;
  // The words counted: all of the chunk's, or those up to the one that did not fit.
  const std::size_t counted = full ? failure + 1 : slot.RecordCount;
  std::uint64_t distinct = totals.DistinctCount;
  std::uint64_t nextProgress = (totals.WordCount | ProgressMask) + 1;
  if (totals.WordCount + counted < nextProgress) {
    for (std::size_t i = 0; i < counted; ++i) distinct += slot.Added[i];
  } else {
    for (std::size_t i = 0; i < counted; ++i) {
      if (totals.WordCount + i + 1 == nextProgress) {
        const WordRecord& record = slot.Records[i];
        const std::size_t separator = record.Offset + record.Length - CarryRoom;
        PrintProgressLine(enterer, nextProgress, distinct, ChunkDone(slot, separator), '\r');
        nextProgress += ProgressMask + 1;
      }
      distinct += slot.Added[i];
    }
  }
  const std::uint64_t linesBefore = totals.LineCount;
  totals.WordCount += counted;
  totals.DistinctCount = static_cast<std::uint32_t>(distinct);
  totals.LineCount += slot.LineFeeds;
  if (!full) return Step::Continue;
  const WordRecord& record = slot.Records[failure];
  const std::size_t separator = record.Offset + record.Length - CarryRoom;
  totals.LineCount = linesBefore + CountLineFeeds(slot.Buffer + CarryRoom, std::min(separator + 1, slot.Length));
  *outcome = ScanOutcome::PortionFull;
  return Step::Done;
}

// Takes words that were added after the one that did not fit back out of their
// portions' use: those of the failing chunk behind it and those of later chunks.
void TakeBackAfter(Enterer& enterer, const Slot& slot, std::size_t failure, std::size_t nextSlot) {
  const auto takeBack = [&](const Slot& from, std::size_t first) {
    for (std::size_t i = first; i < from.RecordCount; ++i) {
      if (from.Added[i] == 0) continue;
      const WordRecord& record = from.Records[i];
      enterer.Store.NextFree[record.Letter][record.Length] -= LinkBytes + record.Length;
    }
  };
  takeBack(slot, failure + 1);
  for (std::size_t b = nextSlot; b < enterer.BatchCount; ++b) {
    if (enterer.Batch[b]->Kind == SlotKind::Text) takeBack(*enterer.Batch[b], 0);
  }
}

// Acts on one event of a batch whose words have been entered; sets *outcome and returns
// Done when the scan ends with it.
Step Settle(Enterer& enterer, std::size_t b, ScanOutcome* outcome) {
  const Slot& slot = *enterer.Batch[b];
  std::FILE* const console = enterer.Input.Console;
  run::RunTotals& totals = enterer.Totals;
  if (slot.First) {
    char sizeText[run::GroupedTextSize];
    if (slot.Form == TextForm::Plain) {
      std::fprintf(console, "Size of Input TEXTual file: %s\n", run::GroupedNumber(slot.FileSize, sizeText, 10));
    } else {
      std::fprintf(console, "Size of Input TEXTual file: %s on disk, %s compressed\n",
                   run::GroupedNumber(slot.FileSize, sizeText, 10), FormName(slot.Form));
    }
    if (!slot.Streamed) totals.TextBytes += slot.FileSize;
    ++totals.FileCount;
  }
  // A streamed file's text is counted as it comes.
  if (slot.Kind == SlotKind::Text && slot.Streamed) totals.TextBytes += slot.Length;
  switch (slot.Kind) {
    case SlotKind::CannotOpen:
      std::fprintf(console, "Quorvick: Can't open file %s \n", slot.Path.c_str());
      *outcome = ScanOutcome::CannotOpen;
      return Step::Done;
    case SlotKind::CannotRead:
      std::fprintf(console, "Quorvick: Can't read file %s \n", slot.ListFile ? enterer.Input.ListFileName : slot.Path.c_str());
      *outcome = ScanOutcome::CannotRead;
      return Step::Done;
    case SlotKind::FormNotBuilt:
      std::fprintf(console, "Quorvick: Can't read file %s : %s compressed, and this build has no %s decoder (build option %s) \n",
                   slot.Path.c_str(), FormName(slot.Form), FormName(slot.Form), FormOption(slot.Form));
      *outcome = ScanOutcome::CannotRead;
      return Step::Done;
    case SlotKind::ListEnd:
      *outcome = ScanOutcome::Complete;
      return Step::Done;
    case SlotKind::Text: break;
  }
  std::size_t failure = slot.RecordCount;
  for (std::size_t w = 0; w < enterer.WorkerCount; ++w) {
    if (enterer.Workers[w].FailureSlot == b) failure = std::min(failure, enterer.Workers[w].Failure);
  }
  const Step step = SettleChunk(enterer, slot, failure, outcome);
  if (step == Step::Done) {
    TakeBackAfter(enterer, slot, failure, b + 1);
  } else if (slot.Last) {
    PrintProgressLine(enterer, totals.WordCount, totals.DistinctCount, 64, '\n');
  }
  return step;
}

// Enters the words of a batch of events, then settles them in order. Handing words to
// the other workers costs a wake-up and a wait, so small files are gathered into one
// batch; a batch with few words is entered here through each worker's lookup in turn,
// which the workers leave alone between batches.
Step EnterAndSettle(Enterer& enterer, Slot* const* batch, std::size_t count, ScanOutcome* outcome) {
  enterer.Batch = batch;
  enterer.BatchCount = count;
  std::size_t words = 0;
  for (std::size_t b = 0; b < count; ++b) {
    std::memset(batch[b]->Added, 0, batch[b]->RecordCount);
    words += batch[b]->RecordCount;
  }
  if (enterer.WorkerCount > 1 && words >= ShareThreshold) {
    enterer.Finished.store(0);
    enterer.Generation.fetch_add(1);
    enterer.Generation.notify_all();
    EnterBatch(enterer, 0);
    for (std::size_t done = enterer.Finished.load(); done != enterer.WorkerCount - 1; done = enterer.Finished.load()) {
      enterer.Finished.wait(done);
    }
  } else {
    for (std::size_t w = 0; w < enterer.WorkerCount; ++w) EnterBatch(enterer, w);
  }
  for (std::size_t b = 0; b < count; ++b) {
    if (Settle(enterer, b, outcome) == Step::Done) return Step::Done;
  }
  return Step::Continue;
}

// ---- The ring between the stages ------------------------------------------------------

// Slots are claimed and read in order under ReadLock, by one or more reading threads;
// each is cut outside it, so the cutting of several chunks can go on at once; the
// entering stage takes them in order once they are ready.
struct Ring {
  Slot Slots[RingSlots];
  Grouping Groups;
  std::mutex ReadLock;
  std::mutex Lock;
  std::condition_variable Filled;
  std::condition_variable Emptied;
  std::size_t Claimed = 0;   // slots claimed by the reading stage
  std::size_t Taken = 0;     // slots finished by the entering stage
  bool ReadingDone = false;  // the scan's last event has been read
  bool Stop = false;         // the entering stage needs no more
};

// A file that fits in one chunk is read, closed and cut outside ReadLock, so that the
// reading threads read many small files side by side; larger files are read chunk by
// chunk in order under it.
void ReadingStage(Reader& reader, Ring& ring) {
  for (;;) {
    Slot* slot;
    TextSource later;
    {
      std::lock_guard<std::mutex> reading(ring.ReadLock);
      {
        std::unique_lock<std::mutex> hold(ring.Lock);
        ring.Emptied.wait(hold, [&] { return ring.Stop || ring.ReadingDone || ring.Claimed - ring.Taken < RingSlots; });
        if (ring.Stop || ring.ReadingDone) return;
        slot = &ring.Slots[ring.Claimed++ % RingSlots];
      }
      ReadNext(reader, *slot, &later);
      if (Terminal(slot->Kind)) {
        std::lock_guard<std::mutex> hold(ring.Lock);
        ring.ReadingDone = true;
      }
    }
    if (later.File != nullptr) {
      const bool read = ReadChunkBytes(later, *slot, slot->Path);
      CloseTextSource(later);
      if (!read) {
        std::lock_guard<std::mutex> hold(ring.Lock);
        ring.ReadingDone = true;
      }
    }
    CutSlot(reader.Input, ring.Groups, *slot);
    {
      std::lock_guard<std::mutex> hold(ring.Lock);
      slot->Ready = true;
    }
    ring.Filled.notify_one();
  }
}

// Takes the ready slots in order, as many as are ready (up to BatchWords words), as one
// batch.
ScanOutcome EnteringStage(Enterer& enterer, Ring& ring) {
  ScanOutcome outcome = ScanOutcome::Complete;
  Slot* batch[RingSlots];
  for (;;) {
    std::size_t count = 0;
    {
      std::unique_lock<std::mutex> hold(ring.Lock);
      Slot* const first = &ring.Slots[ring.Taken % RingSlots];
      ring.Filled.wait(hold, [&] { return first->Ready; });
      std::size_t words = 0;
      while (count < RingSlots && words < BatchWords) {
        Slot* const slot = &ring.Slots[(ring.Taken + count) % RingSlots];
        if (!slot->Ready || ring.Taken + count == ring.Claimed) break;
        batch[count++] = slot;
        words += slot->RecordCount;
        if (Terminal(slot->Kind)) break;
      }
    }
    const Step step = EnterAndSettle(enterer, batch, count, &outcome);
    {
      std::lock_guard<std::mutex> hold(ring.Lock);
      for (std::size_t b = 0; b < count; ++b) batch[b]->Ready = false;
      ring.Taken += count;
      if (step == Step::Done) ring.Stop = true;
    }
    ring.Emptied.notify_all();
    if (step == Step::Done) return outcome;
  }
}

// Runs the stages: the reading stage on half the processor's threads (at most six) and
// the entering stage on this one and its workers; for the reference scan, and when no other thread can be had, both in turn
// on this one.
ScanOutcome RunStages(Reader& reader, Enterer& enterer, Ring& ring) {
  std::thread reading[MaxReadingThreads];
  std::size_t started = 0;
  if (!reader.Input.PlainScan) {
    const unsigned threads = std::thread::hardware_concurrency();
    std::size_t wanted = reader.Input.ReadingThreads != 0 ? reader.Input.ReadingThreads : std::max(1u, threads / 2);
    wanted = std::min(wanted, MaxReadingThreads);
    for (; started < wanted; ++started) {
      try {
        reading[started] = std::thread(ReadingStage, std::ref(reader), std::ref(ring));
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  if (started == 0) {
    ScanOutcome outcome = ScanOutcome::Complete;
    Slot* const slot = &ring.Slots[0];
    do {
      ReadNext(reader, *slot);
      CutSlot(reader.Input, ring.Groups, *slot);
    } while (EnterAndSettle(enterer, &slot, 1, &outcome) == Step::Continue);
    return outcome;
  }
  const ScanOutcome outcome = EnteringStage(enterer, ring);
  for (std::size_t i = 0; i < started; ++i) reading[i].join();
  return outcome;
}

}  // namespace

ScanOutcome ScanFileList(const ScanInput& input, WordStore& store, run::RunTotals& totals) {
  alignas(64) static unsigned char buffers[RingSlots][SlotBufferBytes];
  static WordRecord records[RingSlots][MaxRecords];
  static std::uint32_t grouped[RingSlots][MaxRecords];
  static std::uint8_t added[RingSlots][MaxRecords];
  alignas(64) static unsigned char list[ListChunkBytes];
  static Ring ring;
  ring.Claimed = ring.Taken = 0;
  ring.ReadingDone = ring.Stop = false;
  for (std::size_t i = 0; i < RingSlots; ++i) {
    ring.Slots[i].Buffer = buffers[i];
    ring.Slots[i].Records = records[i];
    ring.Slots[i].Grouped = grouped[i];
    ring.Slots[i].Added = added[i];
    ring.Slots[i].Ready = false;
  }
  Reader reader{input, list, 0, 0, 0, false, {}, {}, false, 0, 0, {}, 0};
  Enterer enterer{input, store, totals, 0, {}, 1, nullptr, 0, {0}, {0}, false};
  StartWorkers(enterer, ring.Groups);
  const ScanOutcome outcome = RunStages(reader, enterer, ring);
  StopWorkers(enterer);
  for (std::size_t i = 0; i < enterer.WorkerCount; ++i) ReleaseWordLookup(enterer.Workers[i].Lookup);
  RaiseHighWater(store);
  return outcome;
}

}  // namespace collect
