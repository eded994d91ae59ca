#include "collect/text/FilesAhead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>

#include "collect/text/TextDecoders.h"
#include "platform/Descriptors.h"

namespace collect {

namespace {

void GiveBackChunk(FilesAhead& files, PredecodedChunk& chunk) {
  std::free(chunk.Text);
  chunk.Text = nullptr;
  files.Budget.Bytes.fetch_sub(chunk.Charged, std::memory_order_relaxed);
  chunk.Charged = 0;
}

// A chunk that ends its text short of a whole chunk keeps only the room its bytes take
// (shrunk where it lies), and counts only that in the budget: so a tree of small
// compressed files has all of its files ahead decoded ahead, not the first 256 of them
// at 64 KiB each while the reader in order decodes the rest itself, under the read lock.
void ShrinkChunk(FilesAhead& files, PredecodedChunk& chunk) {
  const std::size_t keep = std::max<std::size_t>((chunk.Length + 63) / 64 * 64, 64);
  if (keep >= chunk.Charged) return;
  void* const shrunk = std::realloc(chunk.Text, keep);
  if (shrunk == nullptr) return;  // the chunk stays as it was
  chunk.Text = static_cast<unsigned char*>(shrunk);
  files.Budget.Bytes.fetch_sub(chunk.Charged - keep, std::memory_order_relaxed);
  chunk.Charged = keep;
}

// Decodes chunks into `text` until the text ends or fails, or the chunks run out; true
// when the text ended or failed. A file is begun only while the budget lasts, and once
// begun is decoded on (so the chunks may pass the budget by what the threads that began
// files last take), so that few files keep a decoder for the rest of their text.
bool DecodeChunks(FilesAhead& files, TextSource& source, PredecodedText& text) {
  while (text.Count < PredecodedChunks) {
    if (files.Budget.Bytes.fetch_add(ScanChunkBytes, std::memory_order_relaxed) + ScanChunkBytes > PredecodedBudget &&
        text.Count == 0) {
      files.Budget.Bytes.fetch_sub(ScanChunkBytes, std::memory_order_relaxed);
      return false;
    }
    PredecodedChunk& chunk = text.Chunks[text.Count];
    chunk.Text = static_cast<unsigned char*>(std::malloc(ScanChunkBytes));
    if (chunk.Text == nullptr) {
      files.Budget.Bytes.fetch_sub(ScanChunkBytes, std::memory_order_relaxed);
      return false;
    }
    chunk.Charged = ScanChunkBytes;
    if (!ReadTextChunk(source, chunk.Text, &chunk.Length, &chunk.Last)) {
      GiveBackChunk(files, chunk);
      text.Failed = true;
      return true;
    }
    if (chunk.Last) ShrinkChunk(files, chunk);
    chunk.DiskRead = source.DiskRead;
    ++text.Count;
    if (chunk.Last) return true;
  }
  return false;
}

// Decodes the first chunks of a small compressed file just opened ahead (at most
// LargeFileBytes on disk), cut as the reader in order cuts them.
void PredecodeSmallFile(FilesAhead& files, OpenedFile& file) {
  const TextSource& source = file.Source;
  if (file.Result != SourceOpened::Opened || source.Form == TextForm::Plain || source.DiskSize == 0 ||
      source.DiskSize > LargeFileBytes) {
    return;
  }
  // Taken only while below the bound, so that the count never passes it, even for a moment.
  unsigned live = files.Budget.LiveDecoders.load(std::memory_order_relaxed);
  do {
    if (live >= DecodersAhead) return;
  } while (!files.Budget.LiveDecoders.compare_exchange_weak(live, live + 1, std::memory_order_relaxed));
  PredecodedText& text = file.Predecoded;
  if (!DecodeChunks(files, file.Source, text) && text.Count != 0) {
    text.HoldsDecoder = true;
    return;
  }
  files.Budget.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
  if (text.Count == 0 && !text.Failed) return;
  // Its text is all decoded (or fails where the chunks stop): the decoder and the file go
  // now, rather than in order, under the read lock; the source keeps its figures.
  CloseTextSource(file.Source);
}

// Parses the next path into the entry at Tail; the caller holds the lock and has checked
// that the window has room. False at the end of the list.
bool ParsePath(AheadWindow& window) {
  AheadEntry& entry = window.Entries[window.Tail % OpenAheadFiles];
  if (window.ListEnded) return false;
  if (!NextListPath(window.List, entry.Path)) {
    window.ListEnded = true;
    return false;
  }
  entry.Claimed = false;
  entry.Opened.store(false, std::memory_order_relaxed);
  ++window.Tail;
  return true;
}

// A path holding a zero byte names no file; its message shows it up to that byte. The
// caller has claimed the entry, and reads its path outside the lock: nobody writes it
// until the entry is taken.
void OpenEntry(const AheadEntry& entry, OpenedFile& file) {
  file.Source = {};
  file.Result = entry.Path.find('\0') != std::string::npos ? SourceOpened::CannotOpen
                                                             : OpenTextSource(entry.Path.c_str(), file.Source);
}

}  // namespace

bool OpenAhead(FilesAhead& files, bool* waitedOnDisk) {
  if (waitedOnDisk != nullptr) *waitedOnDisk = false;
  // Files opened ahead leave DescriptorsKeptBack descriptors to the files taken in order
  // and to the rest of the program, so a low limit on open files only opens fewer ahead.
  const std::uint64_t limit = platform::DescriptorLimit();
  if (limit <= DescriptorsKeptBack || OpenSourceDescriptors() >= limit - DescriptorsKeptBack) return false;
  AheadWindow& window = files.Window;
  std::unique_lock<platform::ScanMutex> hold(window.Lock);
  // The claimed entries are always the first ones of the window: this claims the first
  // unclaimed entry, the reader in order only the head when nobody has. Head moves on
  // without the lock, but never past a claimed entry.
  std::size_t at = std::max(window.Head.load(std::memory_order_acquire), window.Claimed);
  if (at == window.Tail) {
    if (window.Tail - window.Head.load(std::memory_order_acquire) == OpenAheadFiles || !ParsePath(window)) return false;
  }
  AheadEntry& entry = window.Entries[at % OpenAheadFiles];
  OpenedFile& file = files.Files[at % OpenAheadFiles];
  entry.Claimed = true;
  window.Claimed = at + 1;
  hold.unlock();
  OpenEntry(entry, file);
  PredecodeSmallFile(files, file);
  if (waitedOnDisk != nullptr) *waitedOnDisk = file.Source.WaitedOnDisk;
  // The taker counts itself waiting before it looks at the flag, and this looks at the
  // count after raising the flag: one of the two sees the other.
  entry.Opened.store(true);
  if (window.Waiting.load() != 0) {
    hold.lock();
    hold.unlock();
    window.OpenedOne.notify_all();
  }
  return true;
}

namespace {

// Hands the opened entry at the head over (the caller is the taker in order, `taken` is
// new, and the entry is marked opened): the entry is emptied and its mark cleared before
// Head passes it, so the parser may reuse it as soon as it sees Head.
void TakeHead(FilesAhead& files, TakenFile& taken) {
  AheadWindow& window = files.Window;
  const std::size_t head = window.Head.load(std::memory_order_relaxed);
  AheadEntry& entry = window.Entries[head % OpenAheadFiles];
  OpenedFile& file = files.Files[head % OpenAheadFiles];
  taken.Path.swap(entry.Path);
  taken.File.Result = file.Result;
  taken.File.Source = file.Source;
  file.Result = SourceOpened::CannotOpen;
  file.Source = {};
  // The chunks decoded ahead are copied, and cleared, only when there are any: the entry
  // was written on the opening thread's CPU, and most files (every plain one) have none,
  // so the taker in order reads and writes a few cache lines of it rather than all.
  PredecodedText& text = file.Predecoded;
  if (text.Count != 0 || text.Failed || text.HoldsDecoder) {
    taken.File.Predecoded = text;
    text = PredecodedText{};
  }
  if (taken.File.Predecoded.HoldsDecoder) {
    // In order, the decoder is the reader's like any other.
    taken.File.Predecoded.HoldsDecoder = false;
    files.Budget.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
  }
  entry.Opened.store(false, std::memory_order_relaxed);
  window.Head.store(head + 1, std::memory_order_release);
}

}  // namespace

bool TakeNextFile(FilesAhead& files, TakenFile& taken) {
  AheadWindow& window = files.Window;
  const std::size_t head = window.Head.load(std::memory_order_relaxed);
  // Opened ahead already: taken without the lock, as TakeNextPlainFile does.
  if (window.Entries[head % OpenAheadFiles].Opened.load(std::memory_order_acquire)) {
    TakeHead(files, taken);
    return true;
  }
  std::unique_lock<platform::ScanMutex> hold(window.Lock);
  if (head == window.Tail && !ParsePath(window)) return false;
  AheadEntry& entry = window.Entries[head % OpenAheadFiles];
  OpenedFile& file = files.Files[head % OpenAheadFiles];
  if (!entry.Claimed) {
    entry.Claimed = true;
    window.Claimed = head + 1;
    hold.unlock();
    OpenEntry(entry, file);
    hold.lock();
    entry.Opened.store(true);
  }
  if (!entry.Opened.load()) {
    window.Waiting.fetch_add(1);
    window.OpenedOne.wait(hold, [&] { return entry.Opened.load(); });
    window.Waiting.fetch_sub(1);
  }
  TakeHead(files, taken);
  return true;
}

// Without the lock: 14 threads opening files ahead contend for it, and a tree of small
// files takes one here for each file (the gcc sources as 115,980 files waited 0.1 s for it
// in all, in order). The mark is raised only once the entry at Head is parsed and opened.
bool TakeNextPlainFile(FilesAhead& files, std::uint64_t room, TakenFile& taken) {
  AheadWindow& window = files.Window;
  const std::size_t head = window.Head.load(std::memory_order_relaxed);
  if (!window.Entries[head % OpenAheadFiles].Opened.load(std::memory_order_acquire)) return false;
  const OpenedFile& file = files.Files[head % OpenAheadFiles];
  if (file.Result != SourceOpened::Opened || file.Source.Form != TextForm::Plain || file.Source.DiskSize == 0 ||
      file.Source.DiskSize > room) {
    return false;
  }
  TakeHead(files, taken);
  return true;
}

bool ListCutShort(FilesAhead& files) {
  std::lock_guard<platform::ScanMutex> hold(files.Window.Lock);
  return files.Window.List.Failed;
}

bool ListMemoryRefused(FilesAhead& files) {
  std::lock_guard<platform::ScanMutex> hold(files.Window.Lock);
  return files.Window.List.MemoryRefused;
}

bool ReadTextChunk(TextSource& source, unsigned char* data, std::size_t* length, bool* ended, TextLease* lease) {
  bool failed = false;
  std::size_t got = 0;
  *ended = false;
  while (got < ScanChunkBytes) {
    const std::size_t piece = ReadTextSource(source, data + got, ScanChunkBytes - got, &failed, lease);
    if (failed) return false;
    if (piece == 0) {
      *ended = true;
      break;
    }
    got += piece;
  }
  *length = got;
  return true;
}

bool TakePredecodedChunk(FilesAhead& files, PredecodedText& text, unsigned char* data, std::size_t* length, bool* last,
                         std::uint64_t* diskRead, TextLease* lease) {
  if (text.Taken == text.Count) {
    text = PredecodedText{};
    return false;
  }
  PredecodedChunk& chunk = text.Chunks[text.Taken++];
  *length = chunk.Length;
  *last = chunk.Last;
  *diskRead = chunk.DiskRead;
  if (lease != nullptr && !Leased(*lease)) {
    *lease = TextLease{};
    lease->Owned = chunk.Text;
    lease->OwnedLength = chunk.Length;
    lease->OwnedTo = data;
    lease->Budget = &files.Budget.Bytes;
    lease->Charged = chunk.Charged;
    chunk.Text = nullptr;
    chunk.Charged = 0;
  } else {
    std::memcpy(data, chunk.Text, chunk.Length);
    GiveBackChunk(files, chunk);
  }
  if (text.Taken == text.Count && !text.Failed) text = PredecodedText{};
  return true;
}

void ReleasePredecoded(FilesAhead& files, PredecodedText& text) {
  for (std::size_t c = text.Taken; c < text.Count; ++c) GiveBackChunk(files, text.Chunks[c]);
  if (text.HoldsDecoder) files.Budget.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
  text = PredecodedText{};
}

void CloseFilesAhead(FilesAhead& files) {
  for (std::size_t at = files.Window.Head.load(); at < files.Window.Tail; ++at) {
    CloseTextSource(files.Files[at % OpenAheadFiles].Source);
    ReleasePredecoded(files, files.Files[at % OpenAheadFiles].Predecoded);
  }
}

}  // namespace collect
