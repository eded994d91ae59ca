// Every line the program writes to the console, one function each, in the order a run
// shows them; the failures after them. The texts are the program's own output, byte for
// byte: tests/e2e/golden holds a complete run's. Nothing else in the program writes to
// the console.
#pragma once

#include <cstdint>
#include <cstdio>

namespace shared {

// The run's steps.
void PrintBanner(std::FILE* console);
void PrintListFileSize(std::FILE* console, std::uint64_t bytes);
void PrintAllocatedMemory(std::FILE* console, std::uint32_t megabytes);
// formName is nullptr for a plain file, else the form ("gzip") of a compressed one.
void PrintTextFileSize(std::FILE* console, std::uint64_t bytes, const char* formName);
// The progress line: its spinner character, the counts, and Done in 64ths; it ends in
// lineEnd ('\r' while the file is read, '\n' at its end).
void PrintProgressLine(std::FILE* console, char spinner, std::uint64_t words, std::uint64_t distinct, std::uint64_t done,
                       char lineEnd);
void PrintFlushingUnsorted(std::FILE* console);
void PrintPhaseOneTime(std::FILE* console, int seconds);
void PrintDeallocatedMemory(std::FILE* console, std::uint32_t megabytes);
void PrintWordMemory(std::FILE* console, std::uint64_t megabytes);
void PrintPointerMemory(std::FILE* console, std::uint64_t megabytes);
// "Sorting(with 'NAME'...) ...": by Bentley and Sedgewick for the multikey quicksorts;
// the methods over the 26 letter runs end the line, the others leave it open.
void PrintSortStart(std::FILE* console, const char* methodName, bool multikey, bool endLine);
void PrintSortPass(std::FILE* console, unsigned pass);  // 1..26
void PrintFlushingSorted(std::FILE* console);
void PrintPhaseTwoTime(std::FILE* console, int seconds);
void PrintDone(std::FILE* console);

// The help screen's lines are in HelpScreen.h.

// Failures.
void PrintCannotOpen(std::FILE* console, const char* path);
void PrintCannotRead(std::FILE* console, const char* path);
void PrintCannotCreate(std::FILE* console, const char* path);
void PrintCannotWrite(std::FILE* console, const char* path);
void PrintCannotOpenRunLog(std::FILE* console);
void PrintMemoryDenied(std::FILE* console);
void PrintCapacityFailure(std::FILE* console);
void PrintListTooLarge(std::FILE* console);
void PrintFormNotBuilt(std::FILE* console, const char* path, const char* formName, const char* buildOption);
void PrintOutFileIsPipe(std::FILE* console, const char* path);
void PrintOutFileIsRunLog(std::FILE* console, const char* path);
void PrintOutFileIsStandardStream(std::FILE* console, const char* path);
// Phase two found another file in the place of the list phase one wrote.
void PrintOutFileSwapped(std::FILE* console, const char* path);

// A compressed file that cannot be decoded within the memory given to its decoder: it needs
// more than the form's limit, the system refused the memory, or a zstd frame's window is
// larger than the limit.
void PrintDecodeMemoryLimit(std::FILE* console, const char* path, std::uint32_t limitMiB);
void PrintDecodeMemoryRefused(std::FILE* console, const char* path);
// The memory to hold a path of the list was refused.
void PrintListMemoryRefused(std::FILE* console, const char* path);
void PrintDecodeWindowTooLarge(std::FILE* console, const char* path, std::uint64_t windowMiB, std::uint32_t limitMiB);

}  // namespace shared
