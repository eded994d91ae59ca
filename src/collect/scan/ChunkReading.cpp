#include "collect/scan/ChunkReading.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "collect/text/TextDecoders.h"
#include "platform/FileAccess.h"

namespace collect {

namespace {

// Parses the next path of the list into the entry at Tail (the caller holds the lock and
// has checked that the window has room): LF ends a line, CR is dropped wherever it stands,
// empty lines are skipped, and a last line without LF names a file too. False at the end
// of the list.
bool ParsePath(ListReader& reader) {
  if (reader.ListEnded) return false;
  AheadFile& entry = reader.Ahead[reader.Tail % OpenAheadFiles];
  std::string& path = entry.Path;
  path.clear();
  for (;;) {
    if (reader.ListAt == reader.ListFilled) {
      if (reader.ListDone == reader.ListFileSize) break;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(reader.ListFileSize - reader.ListDone, ListChunkBytes));
      if (!platform::ReadExactly(reader.ListFile, reader.List, want)) {
        reader.ListFailed = true;
        path.clear();
        break;
      }
      reader.ListDone += want;
      reader.ListAt = 0;
      reader.ListFilled = want;
    }
    const unsigned char c = reader.List[reader.ListAt++];
    if (c == '\n') {
      if (!path.empty()) break;
    } else if (c != '\r') {
      path.push_back(static_cast<char>(c));
    }
  }
  if (path.empty()) {
    reader.ListEnded = true;
    return false;
  }
  entry.Claimed = false;
  entry.Opened = false;
  ++reader.Tail;
  return true;
}

// Reads as much text as the source gives into data, up to a whole chunk; *ended when the
// text ended before the chunk was full. False when the source failed.
bool ReadStreamedText(TextSource& source, unsigned char* data, std::size_t* length, bool* ended) {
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

void GiveBackChunk(ListReader& reader, DecodedChunk& chunk) {
  delete[] chunk.Text;
  chunk.Text = nullptr;
  reader.DecodedBytes.fetch_sub(ScanChunkBytes, std::memory_order_relaxed);
}

// Frees the chunks not delivered yet.
void ReleaseDecoded(ListReader& reader, DecodedAhead& decoded) {
  for (std::size_t c = decoded.Taken; c < decoded.Count; ++c) GiveBackChunk(reader, decoded.Chunks[c]);
  if (decoded.HoldsDecoder) reader.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
  decoded = DecodedAhead{};
}

// Decodes chunks into `decoded` until the text ends or fails, or the chunks run out; true
// when the text ended or failed. A file is begun only while the budget lasts, and once
// begun is decoded on (so the chunks may pass the budget by what the threads that began
// files last take), so that few files keep a decoder for the rest of their text.
bool DecodeChunks(ListReader& reader, TextSource& source, DecodedAhead& decoded) {
  while (decoded.Count < DecodedAheadChunks) {
    if (reader.DecodedBytes.fetch_add(ScanChunkBytes, std::memory_order_relaxed) + ScanChunkBytes > DecodedAheadBudget &&
        decoded.Count == 0) {
      reader.DecodedBytes.fetch_sub(ScanChunkBytes, std::memory_order_relaxed);
      return false;
    }
    DecodedChunk& chunk = decoded.Chunks[decoded.Count];
    chunk.Text = new (std::nothrow) unsigned char[ScanChunkBytes];
    if (chunk.Text == nullptr) {
      reader.DecodedBytes.fetch_sub(ScanChunkBytes, std::memory_order_relaxed);
      return false;
    }
    if (!ReadStreamedText(source, chunk.Text, &chunk.Length, &chunk.Last)) {
      GiveBackChunk(reader, chunk);
      decoded.Failed = true;
      return true;
    }
    chunk.DiskRead = source.DiskRead;
    ++decoded.Count;
    if (chunk.Last) return true;
  }
  return false;
}

// Decodes the first chunks of a small compressed file just opened ahead (see
// SmallPackedBytes), cut as ReadNextEvent cuts them.
void DecodeAhead(ListReader& reader, AheadFile& entry) {
  const TextSource& source = entry.Source;
  if (entry.Result != SourceOpened::Opened || source.Form == TextForm::Plain || source.DiskSize == 0 ||
      source.DiskSize > SmallPackedBytes) {
    return;
  }
  if (reader.LiveDecoders.fetch_add(1, std::memory_order_relaxed) >= DecodersAhead) {
    reader.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  DecodedAhead& decoded = entry.Decoded;
  if (!DecodeChunks(reader, entry.Source, decoded) && decoded.Count != 0) {
    decoded.HoldsDecoder = true;
    return;
  }
  reader.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
  if (decoded.Count == 0 && !decoded.Failed) return;
  // Nothing more is decoded: the decoder's memory goes now, the file is closed in order.
  ReleaseDecoder(entry.Source.Decoder);
  entry.Source.Decoder = nullptr;
}

// A path holding a zero byte names no file; its message shows it up to that byte.
void OpenEntry(AheadFile& entry) {
  entry.Source = {};
  entry.Result = entry.Path.find('\0') != std::string::npos ? SourceOpened::CannotOpen
                                                              : OpenTextSource(entry.Path.c_str(), entry.Source);
}

// Takes the next listed file, opened: one opened ahead, or opened here. False at the end
// of the list.
bool TakeNextFile(ListReader& reader, SourceOpened* result) {
  std::unique_lock<platform::ScanMutex> hold(reader.Lock);
  if (reader.Head == reader.Tail && !ParsePath(reader)) return false;
  AheadFile& entry = reader.Ahead[reader.Head % OpenAheadFiles];
  if (!entry.Claimed) {
    entry.Claimed = true;
    hold.unlock();
    OpenEntry(entry);
    hold.lock();
    entry.Opened = true;
  }
  reader.OpenedOne.wait(hold, [&] { return entry.Opened; });
  reader.Path.swap(entry.Path);
  reader.Source = entry.Source;
  reader.Decoded = entry.Decoded;
  if (reader.Decoded.HoldsDecoder) {
    // In order, the decoder is the reader's like any other.
    reader.Decoded.HoldsDecoder = false;
    reader.LiveDecoders.fetch_sub(1, std::memory_order_relaxed);
  }
  *result = entry.Result;
  entry.Source = {};
  entry.Decoded = {};
  ++reader.Head;
  return true;
}

}  // namespace

bool OpenAhead(ListReader& reader) {
  std::unique_lock<platform::ScanMutex> hold(reader.Lock);
  std::size_t at = reader.Head;
  while (at < reader.Tail && reader.Ahead[at % OpenAheadFiles].Claimed) ++at;
  if (at == reader.Tail) {
    if (reader.Tail - reader.Head == OpenAheadFiles || !ParsePath(reader)) return false;
  }
  AheadFile& entry = reader.Ahead[at % OpenAheadFiles];
  entry.Claimed = true;
  hold.unlock();
  OpenEntry(entry);
  DecodeAhead(reader, entry);
  hold.lock();
  entry.Opened = true;
  hold.unlock();
  reader.OpenedOne.notify_all();
  return true;
}

namespace {

void LetGo(SharedFile* shared) {
  if (shared->Holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  platform::CloseDescriptor(shared->Fd);
  delete shared;
}

void MarkCannotRead(Slot& slot, const std::string& path) {
  slot.Kind = SlotKind::CannotRead;
  slot.Path = path;
  slot.ListFile = false;
}

// Reads a chunk of a file of known size: exactly slot.Length bytes.
bool ReadKnownChunk(TextSource& source, Slot& slot) {
  unsigned char* const data = slot.Buffer + CarryRoom;
  bool failed = false;
  std::size_t got = 0;
  while (got < slot.Length) {
    const std::size_t piece = ReadTextSource(source, data + got, slot.Length - got, &failed);
    if (piece == 0) break;
    got += piece;
  }
  return !failed && got == slot.Length;
}

// Fills the slot with as much text as the source gives, up to a whole chunk; false when
// the source failed.
bool ReadStreamedChunk(TextSource& source, Slot& slot) {
  bool ended = false;
  if (!ReadStreamedText(source, slot.Buffer + CarryRoom, &slot.Length, &ended)) return false;
  slot.Last = ended;
  return true;
}

// The next chunk of a file decoded ahead, as ReadStreamedChunk would have read it; false
// when the text failed there.
bool TakeDecodedChunk(ListReader& reader, Slot& slot, std::uint64_t* diskRead) {
  DecodedAhead& decoded = reader.Decoded;
  if (decoded.Taken == decoded.Count) {
    decoded = DecodedAhead{};
    return false;
  }
  DecodedChunk& chunk = decoded.Chunks[decoded.Taken++];
  std::memcpy(slot.Buffer + CarryRoom, chunk.Text, chunk.Length);
  slot.Length = chunk.Length;
  slot.Last = chunk.Last;
  *diskRead = chunk.DiskRead;
  GiveBackChunk(reader, chunk);
  if (decoded.Taken == decoded.Count && !decoded.Failed) decoded = DecodedAhead{};
  return true;
}

}  // namespace

void ReadNextEvent(ListReader& reader, Slot& slot, DeferredRead* deferred) {
  slot.RecordCount = 0;
  slot.First = false;
  slot.Last = false;
  slot.Streamed = false;
  slot.ListFile = false;
  if (reader.Source.Fd < 0) {
    SourceOpened opened;
    if (!TakeNextFile(reader, &opened)) {
      std::lock_guard<platform::ScanMutex> hold(reader.Lock);
      slot.Kind = reader.ListFailed ? SlotKind::CannotRead : SlotKind::ListEnd;
      slot.ListFile = reader.ListFailed;
      return;
    }
    if (opened != SourceOpened::Opened) {
      slot.Form = reader.Source.Form;
      CloseTextSource(reader.Source);
      slot.Kind = opened == SourceOpened::FormNotBuilt ? SlotKind::FormNotBuilt : SlotKind::CannotOpen;
      slot.Path = reader.Path;
      return;
    }
    slot.First = true;
    reader.Streamed = reader.Source.Form != TextForm::Plain || reader.Source.DiskSize == 0;
    reader.ChunkStart = 0;
    reader.CarryLength = 0;
  }
  TextSource& source = reader.Source;
  slot.Kind = SlotKind::Text;
  slot.Form = source.Form;
  slot.FileSize = source.DiskSize;
  slot.ChunkStart = reader.ChunkStart;
  slot.Carry = reader.CarryLength;
  slot.Streamed = reader.Streamed;
  unsigned char* const data = slot.Buffer + CarryRoom;
  std::memcpy(data - slot.Carry, reader.Carry, slot.Carry);
  reader.CarryLength = 0;
  bool read;
  if (!reader.Streamed) {
    slot.Length = static_cast<std::size_t>(std::min<std::uint64_t>(source.DiskSize - reader.ChunkStart, ScanChunkBytes));
    slot.Last = reader.ChunkStart + slot.Length == source.DiskSize;
    slot.DoneSize = source.DiskSize;
    if (deferred != nullptr) {
      if (slot.First && slot.Last) {
        slot.Path = reader.Path;
        deferred->Source = source;
        reader.Source = {};
        return;
      }
      // Without memory for the shared descriptor the file is read in order.
      if (slot.First) reader.Shared = new (std::nothrow) SharedFile{source.Fd};
      if (reader.Shared != nullptr) {
        slot.Path = reader.Path;
        reader.Shared->Holders.fetch_add(1, std::memory_order_relaxed);
        deferred->Shared = reader.Shared;
        deferred->Offset = reader.ChunkStart;
        reader.ChunkStart += slot.Length;
        if (slot.Last) {
          LetGo(reader.Shared);
          reader.Shared = nullptr;
          reader.Source = {};
        }
        return;
      }
    }
    read = ReadKnownChunk(source, slot);
  } else {
    std::uint64_t diskRead = 0;
    if (reader.Decoded.Count != 0 || reader.Decoded.Failed) {
      read = TakeDecodedChunk(reader, slot, &diskRead);
    } else {
      read = ReadStreamedChunk(source, slot);
      diskRead = source.DiskRead;
    }
    // Of a file whose text size is unknown only the share of its disk bytes taken so far
    // can be told; a file measured as empty tells nothing.
    slot.DoneSize = 0;
    slot.DoneFixed = source.DiskSize == 0 ? 0
                                          : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                63, diskRead * 64 / source.DiskSize));
  }
  reader.ChunkStart += slot.Length;
  if (!read) {
    MarkCannotRead(slot, reader.Path);
    slot.Failure = source.Failure;
    CloseTextSource(source);
    return;
  }
  if (slot.Last) {
    CloseTextSource(source);
    return;
  }
  reader.CarryLength = CarryLength(data - slot.Carry, data + slot.Length);
  std::memcpy(reader.Carry, data + slot.Length - reader.CarryLength, reader.CarryLength);
}

bool ReadDeferred(DeferredRead& deferred, Slot& slot) {
  bool read;
  if (deferred.Shared != nullptr) {
    unsigned char* const data = slot.Buffer + CarryRoom;
    const auto lead = static_cast<std::size_t>(std::min<std::uint64_t>(deferred.Offset, CarryLimit));
    read = platform::ReadDescriptorAt(deferred.Shared->Fd, data - lead, lead + slot.Length, deferred.Offset - lead);
    slot.Carry = read ? CarryLength(data - lead, data) : 0;
    LetGo(deferred.Shared);
    deferred.Shared = nullptr;
  } else {
    read = ReadKnownChunk(deferred.Source, slot);
    CloseTextSource(deferred.Source);
  }
  if (!read) MarkCannotRead(slot, slot.Path);
  return read;
}

void CloseListReader(ListReader& reader) {
  if (reader.Shared != nullptr) {
    LetGo(reader.Shared);
    reader.Shared = nullptr;
    reader.Source = {};
  }
  CloseTextSource(reader.Source);
  ReleaseDecoded(reader, reader.Decoded);
  for (std::size_t at = reader.Head; at < reader.Tail; ++at) {
    CloseTextSource(reader.Ahead[at % OpenAheadFiles].Source);
    ReleaseDecoded(reader, reader.Ahead[at % OpenAheadFiles].Decoded);
  }
}

}  // namespace collect
