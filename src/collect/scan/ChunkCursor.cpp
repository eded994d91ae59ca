#include "collect/scan/ChunkCursor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/FileAccess.h"

namespace collect {

namespace {

void LetGo(SharedFile* shared) {
  if (shared->Holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  CloseSourceDescriptor(shared->Fd);
  delete shared;
}

void MarkCannotRead(ChunkEvent& event, const std::string& path) {
  event.Kind = ChunkKind::CannotRead;
  event.Path = path;
  event.ListFile = false;
  event.Failure = {};
}

// Reads a chunk of a file of known size: exactly event.Length bytes.
bool ReadKnownChunk(TextSource& source, unsigned char* data, const ChunkEvent& event) {
  bool failed = false;
  std::size_t got = 0;
  while (got < event.Length) {
    const std::size_t piece = ReadTextSource(source, data + got, event.Length - got, &failed);
    if (piece == 0) break;
    got += piece;
  }
  return !failed && got == event.Length;
}

// Takes a listed file over, taken from the files ahead into `file`; false when the event
// is set (the file cannot be opened).
bool BeginTakenFile(ChunkCursor& cursor, TakenFile& file, ChunkEvent& event) {
  cursor.Path.swap(file.Path);
  cursor.Source = file.File.Source;
  cursor.Predecoded = file.File.Predecoded;
  if (file.File.Result != SourceOpened::Opened) {
    event.Form = cursor.Source.Form;
    CloseTextSource(cursor.Source);
    event.Kind = file.File.Result == SourceOpened::FormNotBuilt ? ChunkKind::FormNotBuilt : ChunkKind::CannotOpen;
    // Handed over, not copied: a path that cannot be opened may be as long as its line.
    event.Path.swap(cursor.Path);
    return false;
  }
  event.First = true;
  cursor.Streamed = cursor.Source.Form != TextForm::Plain || cursor.Source.DiskSize == 0;
  cursor.ChunkStart = 0;
  cursor.CarryLength = 0;
  return true;
}

// Takes the next listed file over; false when the event is set (the list ended, or the
// file cannot be opened).
bool BeginFile(ChunkCursor& cursor, ChunkEvent& event) {
  TakenFile file;
  file.Path.swap(cursor.Path);
  if (!TakeNextFile(*cursor.Files, file)) {
    const bool cutShort = ListCutShort(*cursor.Files);
    event.Kind = cutShort ? ChunkKind::CannotRead : ChunkKind::ListEnd;
    event.ListFile = cutShort;
    event.Failure = {};
    if (cutShort && ListMemoryRefused(*cursor.Files)) event.Failure.Kind = FailureKind::MemoryRefused;
    cursor.Path.swap(file.Path);
    return false;
  }
  return BeginTakenFile(cursor, file, event);
}

void StartEvent(ChunkEvent& event) {
  event.First = false;
  event.Last = false;
  event.Streamed = false;
  event.ListFile = false;
}

void ContinueEvent(ChunkCursor& cursor, unsigned char* data, ChunkEvent& event, DeferredRead* deferred);

}  // namespace

void NextChunkEvent(ChunkCursor& cursor, unsigned char* data, ChunkEvent& event, DeferredRead* deferred) {
  StartEvent(event);
  // A file whose text was all decoded ahead was closed then: its chunks go on.
  if (cursor.Source.Fd < 0 && !HasPredecoded(cursor.Predecoded) && !BeginFile(cursor, event)) return;
  ContinueEvent(cursor, data, event, deferred);
}

bool NextPlainFileEvent(ChunkCursor& cursor, std::uint64_t room, unsigned char* data, ChunkEvent& event,
                        DeferredRead* deferred) {
  TakenFile file;
  file.Path.swap(cursor.Path);
  if (!TakeNextPlainFile(*cursor.Files, room, file)) {
    cursor.Path.swap(file.Path);
    return false;
  }
  StartEvent(event);
  BeginTakenFile(cursor, file, event);  // opened as plain text: it begins
  ContinueEvent(cursor, data, event, deferred);
  return true;
}

namespace {

void ContinueEvent(ChunkCursor& cursor, unsigned char* data, ChunkEvent& event, DeferredRead* deferred) {
  TextSource& source = cursor.Source;
  event.Kind = ChunkKind::Text;
  event.Form = source.Form;
  event.FileSize = source.DiskSize;
  event.ChunkStart = cursor.ChunkStart;
  event.Carry = cursor.CarryLength;
  event.Streamed = cursor.Streamed;
  std::memcpy(data - event.Carry, cursor.Carry, event.Carry);
  cursor.CarryLength = 0;
  bool read;
  TextLease* lease = nullptr;
  if (!cursor.Streamed) {
    event.Length = static_cast<std::size_t>(std::min<std::uint64_t>(source.DiskSize - cursor.ChunkStart, ScanChunkBytes));
    event.Last = cursor.ChunkStart + event.Length == source.DiskSize;
    event.DoneSize = source.DiskSize;
    if (deferred != nullptr) {
      if (event.First && event.Last) {
        // The cursor is done with the path: handed over, not copied.
        event.Path.swap(cursor.Path);
        deferred->Source = source;
        cursor.Source = {};
        return;
      }
      // Without memory for the shared descriptor the file is read in order.
      if (event.First) cursor.Shared = new (std::nothrow) SharedFile{source.Fd};
      if (cursor.Shared != nullptr) {
        event.Path = cursor.Path;
        cursor.Shared->Holders.fetch_add(1, std::memory_order_relaxed);
        deferred->Shared = cursor.Shared;
        deferred->Offset = cursor.ChunkStart;
        cursor.ChunkStart += event.Length;
        if (event.Last) {
          LetGo(cursor.Shared);
          cursor.Shared = nullptr;
          cursor.Source = {};
        }
        return;
      }
    }
    read = ReadKnownChunk(source, data, event);
  } else {
    std::uint64_t diskRead = 0;
    lease = deferred != nullptr ? deferred->Lease : nullptr;
    if (HasPredecoded(cursor.Predecoded)) {
      read = TakePredecodedChunk(*cursor.Files, cursor.Predecoded, data, &event.Length, &event.Last, &diskRead, lease);
    } else {
      read = ReadTextChunk(source, data, &event.Length, &event.Last, lease);
      diskRead = source.DiskRead;
    }
    // Of a file whose text size is unknown only the share of its disk bytes taken so far
    // can be told; a file measured as empty tells nothing.
    event.DoneSize = 0;
    event.DoneFixed = source.DiskSize == 0 ? 0
                                           : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                 63, diskRead * 64 / source.DiskSize));
  }
  cursor.ChunkStart += event.Length;
  if (!read) {
    MarkCannotRead(event, cursor.Path);
    event.Failure = source.Failure;
    CloseTextSource(source);
    return;
  }
  if (event.Last) {
    CloseTextSource(source);
    return;
  }
  // The letters carried are those of the chunk's last CarryLimit bytes at most.
  if (lease != nullptr) CopyLeaseTail(*lease, data + event.Length - std::min(event.Length, CarryLimit));
  cursor.CarryLength = CarryLength(data - event.Carry, data + event.Length);
  std::memcpy(cursor.Carry, data + event.Length - cursor.CarryLength, cursor.CarryLength);
}

}  // namespace

void AdviseDeferred(const DeferredRead& deferred, std::size_t length) {
  if (deferred.Shared != nullptr) {
    platform::AdviseWillNeed(deferred.Shared->Fd, deferred.Offset, length);
  } else if (deferred.Source.Fd >= 0) {
    platform::AdviseWillNeed(deferred.Source.Fd, 0, length);
  }
}

bool DeferredCached(const DeferredRead& deferred) {
  if (deferred.Shared != nullptr) return platform::InPageCache(deferred.Shared->Fd, deferred.Offset);
  return deferred.Source.Fd < 0 || platform::InPageCache(deferred.Source.Fd, 0);
}

bool ReadDeferred(DeferredRead& deferred, unsigned char* data, ChunkEvent& event) {
  bool read;
  if (deferred.Lease != nullptr && Leased(*deferred.Lease)) {
    // A failure was told where the text was taken, in the event.
    EndTextLease(*deferred.Lease);
    return true;
  }
  if (deferred.Shared != nullptr) {
    const auto lead = static_cast<std::size_t>(std::min<std::uint64_t>(deferred.Offset, CarryLimit));
    read = platform::ReadDescriptorAt(deferred.Shared->Fd, data - lead, lead + event.Length, deferred.Offset - lead);
    event.Carry = read ? CarryLength(data - lead, data) : 0;
    LetGo(deferred.Shared);
    deferred.Shared = nullptr;
  } else {
    read = ReadKnownChunk(deferred.Source, data, event);
    CloseTextSource(deferred.Source);
  }
  if (!read) MarkCannotRead(event, event.Path);
  return read;
}

void CloseChunkCursor(ChunkCursor& cursor) {
  if (cursor.Shared != nullptr) {
    LetGo(cursor.Shared);
    cursor.Shared = nullptr;
    cursor.Source = {};
  }
  CloseTextSource(cursor.Source);
  ReleasePredecoded(*cursor.Files, cursor.Predecoded);
}

}  // namespace collect
