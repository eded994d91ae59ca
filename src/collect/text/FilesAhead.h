// The listed files opened ahead of the list position: any reading thread that has
// nothing else to do opens and measures the next listed file nobody has claimed yet
// (OpenAhead), so that a corpus of many small files costs a few system calls per file and
// those of different files overlap; the files are still taken in list order
// (TakeNextFile), so the first file that cannot be opened is the first in the list.
//
// A small compressed file opened ahead is also decoded ahead (predecoded), by the thread
// that opened it, up to PredecodedChunks chunks of text and while all the files ahead
// hold less than PredecodedBudget bytes of it: so many small compressed files are decoded
// side by side, outside the read lock, as small plain files are read. The chunks are cut
// from the text exactly as the reader in order cuts a streamed text (ReadTextChunk), with
// the disk bytes taken by the end of each, so what the scan shows does not change; a file
// whose text goes on past them is decoded on from there in order. At most DecodersAhead
// decoders are at work or kept for such files at once; a file's decoder is released, and
// the file closed, as soon as its text is all decoded. The last chunk of a text keeps only
// the room its bytes take, and counts only that in the budget.
//
// Files are reached through the TextSource API alone (TextSource.h: OpenTextSource,
// ReadTextSource, CloseTextSource, and ReleaseDecoder of TextDecoders.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "collect/ScanTuning.h"
#include "collect/text/ListPaths.h"
#include "collect/text/TextSource.h"
#include "platform/ScanLock.h"

namespace collect {

// One chunk of a file's text decoded ahead: ScanChunkBytes of room, or, for the last
// chunk of a text, the room its bytes take (Charged: the bytes it counts in the budget).
struct PredecodedChunk {
  unsigned char* Text = nullptr;  // std::malloc's
  std::size_t Charged = 0;
  std::size_t Length = 0;
  std::uint64_t DiskRead = 0;  // the file's disk bytes taken by the end of this chunk
  bool Last = false;           // the text ends with this chunk
};

// The chunks decoded ahead of one file, owned with the TextSource it belongs to
// (OpenedFile).
struct PredecodedText {
  PredecodedChunk Chunks[PredecodedChunks];
  std::size_t Count = 0;      // chunks decoded
  std::size_t Taken = 0;      // chunks delivered
  bool Failed = false;        // the text failed in the chunk after them
  bool HoldsDecoder = false;  // the text goes on: its decoder counts in the budget's LiveDecoders
};

// What opening a listed file gave. Owned by the thread that claimed the file until it is
// marked opened (AheadEntry::Opened), then by the thread that takes it in order.
struct OpenedFile {
  SourceOpened Result = SourceOpened::CannotOpen;
  TextSource Source;          // holds nothing unless Result is Opened
  PredecodedText Predecoded;  // its first chunks, when they were decoded ahead
};

// A listed path, opened ahead or about to be.
struct AheadEntry {
  std::string Path;      // written by the thread that parses it
  bool Claimed = false;  // a thread is opening it, or has
  // Its OpenedFile is set: raised by the thread that opened it without the lock (so that
  // an opening thread holds the lock once a file, not twice: with 14 of them the holder
  // of the files in order waited about 1 µs for each hold), lowered by the taker.
  std::atomic<bool> Opened{false};
};

// Under Lock: the list and the window of files from Head (the next to be taken) to Tail
// (the next path to be parsed). OpenedOne is raised when an entry is marked opened while
// the taker in order waits for one (Waiting, counted under the lock).
//
// Head is written by the taker in order alone, after it has emptied the entry, and read
// under Lock by whoever parses the list into the window's room; so an entry marked opened
// at Head is taken without the lock (TakeNextPlainFile), and taking it clears its mark.
struct AheadWindow {
  platform::ScanMutex Lock;
  platform::ScanCondition OpenedOne;
  ListPaths List;
  std::atomic<std::size_t> Head{0};
  std::size_t Tail = 0;
  std::size_t Claimed = 0;  // the entries from Head up to this one are claimed, no other
  std::atomic<unsigned> Waiting{0};
  bool ListEnded = false;  // every path of the list is parsed
  AheadEntry Entries[OpenAheadFiles];
};

// Taken and given back by whichever thread decodes or delivers chunks, outside the lock:
// the bytes of room the chunks of the files ahead hold, and the decoders at work or kept
// for them.
struct PredecodeBudget {
  std::atomic<std::size_t> Bytes{0};
  std::atomic<unsigned> LiveDecoders{0};
};

struct FilesAhead {
  AheadWindow Window;
  OpenedFile Files[OpenAheadFiles];  // beside Window.Entries, at the same place
  PredecodeBudget Budget;
};

// Opens and measures the next listed file that nobody has claimed yet, if the window
// ahead has room, and predecodes it when it is a small compressed file; false when there
// was nothing to do. *waitedOnDisk, when given, tells whether the file's first bytes came
// from the disk (TextSource::WaitedOnDisk).
bool OpenAhead(FilesAhead& files, bool* waitedOnDisk = nullptr);

// The next listed file, in list order, as the reader in order takes it over.
struct TakenFile {
  std::string Path;
  OpenedFile File;
};

// Takes the next listed file, opened: one opened ahead, or opened here (waiting for a
// thread that is opening it). False at the end of the list; ListCutShort then says
// whether the list gave fewer bytes than measured (or, with ListMemoryRefused, the memory
// to hold a path was refused).
bool TakeNextFile(FilesAhead& files, TakenFile& file);

// Takes the next listed file, as TakeNextFile does, only when it is already opened ahead
// as plain text of a known size of at most `room` bytes (so that it fits behind the files
// already in a buffer); false, and nothing taken, otherwise: not opened yet, cannot be
// opened, compressed, measured empty, too large, or the end of the list. For the holder of
// the files in order; it takes no lock.
bool TakeNextPlainFile(FilesAhead& files, std::uint64_t room, TakenFile& file);
bool ListCutShort(FilesAhead& files);
bool ListMemoryRefused(FilesAhead& files);

// Reads as much text as the source gives into `data`, up to a whole chunk; *ended when
// the text ended before the chunk was full. False when the source failed. The one cut of
// a streamed text into chunks, for the files decoded ahead and the reader in order alike.
// With a `lease`, a file read by its units may lend the chunk's text (TextLease.h).
bool ReadTextChunk(TextSource& source, unsigned char* data, std::size_t* length, bool* ended,
                   TextLease* lease = nullptr);

// Whether the file has chunks decoded ahead to deliver, or a failure where they stop.
inline bool HasPredecoded(const PredecodedText& text) { return text.Count != 0 || text.Failed; }

// Copies the next chunk decoded ahead into `data`, as ReadTextChunk would have read it,
// and gives back its room, or, with a `lease`, hands it over to go to `data` when the
// lease ends (TextLease.h); false when the text failed there. Once the last is taken
// the file reads on from its source.
bool TakePredecodedChunk(FilesAhead& files, PredecodedText& text, unsigned char* data, std::size_t* length, bool* last,
                         std::uint64_t* diskRead, TextLease* lease = nullptr);

// Frees the chunks not delivered yet (of a file the scan does not read to its end).
void ReleasePredecoded(FilesAhead& files, PredecodedText& text);

// Closes every file opened ahead; no other thread may use them any more.
void CloseFilesAhead(FilesAhead& files);

}  // namespace collect
