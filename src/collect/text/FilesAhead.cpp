#include "collect/text/FilesAhead.h"

#include <cstring>
#include <new>
#include <mutex>

#include "collect/text/TextDecoders.h"

namespace collect {

namespace {

void GiveBackChunk(FilesAhead& files, PredecodedChunk& chunk) {
  delete[] chunk.Text;
  chunk.Text = nullptr;
  files.PredecodedBytes.fetch_sub(ScanChunkBytes, std::memory_order_relaxed);
}

// Decodes chunks into `text` until the text ends or fails, or the chunks run out; true
// when the text ended or failed. A file is begun only while the budget lasts, and once
// begun is decoded on (so the chunks may pass the budget by what the threads that began
// files last take), so that few files keep a decoder for the rest of their text.
bool DecodeChunks(FilesAhead& files, TextSource& source, PredecodedText& text) {
  while (text.Count < PredecodedChunks) {
    if (files.PredecodedBytes.fetch_add(ScanChunkBytes, std::memory_order_relaxed) + ScanChunkBytes > PredecodedBudget &&
        text.Count == 0) {
      files.PredecodedBytes.fetch_sub(ScanChunkBytes, std::memory_order_relaxed);
      return false;
    }
    PredecodedChunk& chunk = text.Chunks[text.Count];
    chunk.Text = new (std::nothrow) unsigned char[ScanChunkBytes];
    if (chunk.Text == nullptr) {
      files.PredecodedBytes.fetch_sub(ScanChunkBytes, std::memory_order_relaxed);
      return false;
    }
    if (!ReadTextChunk(source, chunk.Text, &chunk.Length, &chunk.Last)) {
      GiveBackChunk(files, chunk);
      text.Failed = true;
      return true;
    }
    chunk.DiskRead = source.DiskRead;
    ++text.Count;
    if (chunk.Last) return true;
  }
  return false;
}

// Decodes the first chunks of a small compressed file just opened ahead (at most
// SmallPackedBytes on disk), cut as the reader in order cuts them.
void PredecodeSmallFile(FilesAhead& files, AheadFile& entry) {
  const TextSource& source = entry.Source;
  if (entry.Result != SourceOpened::Opened || source.Form == TextForm::Plain || source.DiskSize == 0 ||
      source.DiskSize > SmallPackedBytes) {
    return;
  }
  if (files.LiveDecoders.fetch_add(1, std::memory_order_relaxed) >= DecodersAhead) {
    files.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  PredecodedText& text = entry.Predecoded;
  if (!DecodeChunks(files, entry.Source, text) && text.Count != 0) {
    text.HoldsDecoder = true;
    return;
  }
  files.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
  if (text.Count == 0 && !text.Failed) return;
  // Nothing more is decoded: the decoder's memory goes now, the file is closed in order.
  ReleaseDecoder(entry.Source.Decoder);
  entry.Source.Decoder = nullptr;
}

// Parses the next path into the entry at Tail; the caller holds the lock and has checked
// that the window has room. False at the end of the list.
bool ParsePath(FilesAhead& files) {
  AheadFile& entry = files.Files[files.Tail % OpenAheadFiles];
  if (!NextListPath(files.List, entry.Path)) return false;
  entry.Claimed = false;
  entry.Opened = false;
  ++files.Tail;
  return true;
}

// A path holding a zero byte names no file; its message shows it up to that byte.
void OpenEntry(AheadFile& entry) {
  entry.Source = {};
  entry.Result = entry.Path.find('\0') != std::string::npos ? SourceOpened::CannotOpen
                                                              : OpenTextSource(entry.Path.c_str(), entry.Source);
}

}  // namespace

bool OpenAhead(FilesAhead& files) {
  std::unique_lock<platform::ScanMutex> hold(files.Lock);
  std::size_t at = files.Head;
  while (at < files.Tail && files.Files[at % OpenAheadFiles].Claimed) ++at;
  if (at == files.Tail) {
    if (files.Tail - files.Head == OpenAheadFiles || !ParsePath(files)) return false;
  }
  AheadFile& entry = files.Files[at % OpenAheadFiles];
  entry.Claimed = true;
  hold.unlock();
  OpenEntry(entry);
  PredecodeSmallFile(files, entry);
  hold.lock();
  entry.Opened = true;
  hold.unlock();
  files.OpenedOne.notify_all();
  return true;
}

bool TakeNextFile(FilesAhead& files, TakenFile& file) {
  std::unique_lock<platform::ScanMutex> hold(files.Lock);
  if (files.Head == files.Tail && !ParsePath(files)) return false;
  AheadFile& entry = files.Files[files.Head % OpenAheadFiles];
  if (!entry.Claimed) {
    entry.Claimed = true;
    hold.unlock();
    OpenEntry(entry);
    hold.lock();
    entry.Opened = true;
  }
  files.OpenedOne.wait(hold, [&] { return entry.Opened; });
  file.Path.swap(entry.Path);
  file.Source = entry.Source;
  file.Predecoded = entry.Predecoded;
  if (file.Predecoded.HoldsDecoder) {
    // In order, the decoder is the reader's like any other.
    file.Predecoded.HoldsDecoder = false;
    files.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
  }
  file.Result = entry.Result;
  entry.Source = {};
  entry.Predecoded = {};
  ++files.Head;
  return true;
}

bool ListCutShort(FilesAhead& files) {
  std::lock_guard<platform::ScanMutex> hold(files.Lock);
  return files.List.Failed;
}

bool ReadTextChunk(TextSource& source, unsigned char* data, std::size_t* length, bool* ended) {
  bool failed = false;
  std::size_t got = 0;
  *ended = false;
  while (got < ScanChunkBytes) {
    const std::size_t piece = ReadTextSource(source, data + got, ScanChunkBytes - got, &failed);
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
                         std::uint64_t* diskRead) {
  if (text.Taken == text.Count) {
    text = PredecodedText{};
    return false;
  }
  PredecodedChunk& chunk = text.Chunks[text.Taken++];
  std::memcpy(data, chunk.Text, chunk.Length);
  *length = chunk.Length;
  *last = chunk.Last;
  *diskRead = chunk.DiskRead;
  GiveBackChunk(files, chunk);
  if (text.Taken == text.Count && !text.Failed) text = PredecodedText{};
  return true;
}

void ReleasePredecoded(FilesAhead& files, PredecodedText& text) {
  for (std::size_t c = text.Taken; c < text.Count; ++c) GiveBackChunk(files, text.Chunks[c]);
  if (text.HoldsDecoder) files.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
  text = PredecodedText{};
}

void CloseFilesAhead(FilesAhead& files) {
  for (std::size_t at = files.Head; at < files.Tail; ++at) {
    CloseTextSource(files.Files[at % OpenAheadFiles].Source);
    ReleasePredecoded(files, files.Files[at % OpenAheadFiles].Predecoded);
  }
}

}  // namespace collect
