// Phase one's reading: the list file, then each text file it names, cut into words of
// ASCII letters folded to lower case. Every word of 1 to 31 letters is counted and entered
// into the store; longer runs of letters are no words and are dropped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "collect/WordStore.h"
#include "run/RunTotals.h"

namespace collect {

enum class ScanOutcome {
  Complete,     // every listed file scanned
  CannotOpen,   // a listed file could not be opened as a regular file; message printed
  CannotRead,   // a file delivered fewer bytes than its measured size; message printed
  PortionFull,  // a word found no room in its portion; the caller reports it
};

struct ScanInput {
  std::FILE* ListFile;         // open at its start
  std::uint64_t ListFileSize;  // bytes of the list to read
  const char* ListFileName;    // as typed, for messages
  std::FILE* Console;          // size lines, progress lines, failure messages
  bool PlainScan = false;      // one byte at a time on one thread: the reference the fast scan must equal
  // Threads for the fast scan's two stages; 0 picks them from the processor's threads.
  unsigned ReadingThreads = 0;   // at most 4
  unsigned EnteringThreads = 0;  // at most 4
};

// Reads the list: one path per line, LF ends a line, CR is dropped wherever it stands,
// empty lines are skipped, and a last line without LF is a path too. Each path is opened,
// measured, scanned whole and closed in turn; the first failure ends the scan.
ScanOutcome ScanFileList(const ScanInput& input, WordStore& store, run::RunTotals& totals);

}  // namespace collect
