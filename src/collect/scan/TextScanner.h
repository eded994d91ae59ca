// Phase one's reading: the list file, then each text file it names, cut into words of
// ASCII letters folded to lower case. Every word of 1 to 31 letters is counted and entered
// into the store; longer runs of letters are no words and are dropped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "collect/cut/WordCutter.h"
#include "collect/store/WordStore.h"
#include "shared/RunTotals.h"

namespace collect {

enum class ScanOutcome {
  Complete,     // every listed file scanned
  CannotOpen,   // a listed file could not be opened as a regular file; message printed
  CannotRead,   // a file delivered fewer bytes than its measured size; message printed
  PortionFull,  // a word found no room in its portion; the caller reports it
  NoMemory,     // the scan's buffers were refused; the allocation refusal printed
};

struct ScanInput {
  std::FILE* ListFile;         // open at its start
  std::uint64_t ListFileSize;  // bytes of the list to read
  const char* ListFileName;    // as typed, for messages
  std::FILE* Console;          // size lines, progress lines, failure messages
  // How chunks are cut into words: the block kernel, or the byte-at-a-time one.
  CutKernel Kernel = CutKernel::Blocks;
  // The thread layout: chosen from the CPUs the process may use, or as given: threads
  // beside the calling thread (0: the calling thread reads, cuts, enters and settles in
  // turn on one buffer) and entering groups (1 to MaxGroups, ScanTuning.h).
  bool ChooseThreads = true;
  unsigned ReadingThreads = 0;  // at most MaxReadingThreads
  unsigned EnteringGroups = 1;
  // Threads that take part only while reads wait on the disk (ScanTuning.h), with the
  // reading threads at most MaxReadingThreads; with DiskWaitAlways they take part from
  // the start, as if every read waited.
  unsigned DiskWaitThreads = 0;
  bool DiskWaitAlways = false;
  // Sets of each reading thread's table of the words it listed lately (ChunkWords.h), a
  // power of two; 0 takes RecentWordSets (ScanTuning.h). The tests take small tables, where
  // words are pushed out all the time.
  std::size_t RecentWordSets = 0;
};

// Memory the scan takes besides the store: each chunk buffer in flight holds a chunk,
// its word records and their flags (ScanChunkMemoryBytes, about 865 KiB); the one-thread
// layout uses one buffer, the others RingChunks of them (about 54 MiB, ScanTuning.h). Each
// scanning thread (the one thread of the one-thread layout too) has a table of 512 KiB of
// the words it listed lately (ChunkWords.h), and each entering group a lookup
// (WordInsertion.h): one group 256 KiB of hot words and an index of 8 bytes a cell from
// 64 Ki cells up, each of many groups 64 KiB and 8 Ki cells up; an index is kept at most
// three quarters full. Small compressed files opened ahead hold their text decoded ahead,
// about 16 MiB at most, and the windows of at most 16 decoders at work ahead
// (FilesAhead.h).
std::size_t ScanChunkMemoryBytes();

// Reads the list: one path per line, LF ends a line, CR is dropped wherever it stands,
// empty lines are skipped, and a last line without LF is a path too. Each path is opened,
// measured, scanned whole and closed in turn; the first failure ends the scan.
ScanOutcome ScanFileList(const ScanInput& input, WordStore& store, shared::RunTotals& totals);

}  // namespace collect
