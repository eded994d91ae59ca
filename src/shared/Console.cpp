#include "shared/Console.h"

#include <cinttypes>

#include "shared/NumberText.h"

namespace shared {

void PrintBanner(std::FILE* console) {
  std::fputs("Quorvick(Fast and Greedy Word-Ripper), revision 12++, written by Velmorrin.\n", console);
  std::fputs("Quorvick: 'Oh, well, didn't you hear? Bigger is good, but jumbo is dear.'\n", console);
}

void PrintListFileSize(std::FILE* console, std::uint64_t bytes) {
  std::fprintf(console, "Size of input file with files for Quorvicking: %" PRIu64 "\n", bytes);
}

void PrintAllocatedMemory(std::FILE* console, std::uint32_t megabytes) {
  std::fprintf(console, "Allocated memory in MB: %" PRIu32 "\n", megabytes);
}

void PrintTextFileSize(std::FILE* console, std::uint64_t bytes, const char* formName) {
  char size[GroupedTextSize];
  if (formName == nullptr) {
    std::fprintf(console, "Size of Input TEXTual file: %s\n", GroupedNumber(bytes, size, 10));
  } else {
    std::fprintf(console, "Size of Input TEXTual file: %s on disk, %s compressed\n", GroupedNumber(bytes, size, 10),
                 formName);
  }
}

void PrintProgressLine(std::FILE* console, char spinner, std::uint64_t words, std::uint64_t distinct, std::uint64_t done,
                       char lineEnd) {
  char wordText[GroupedTextSize];
  char distinctText[GroupedTextSize];
  std::fprintf(console, "%c; Word count: %s of them %s distinct; Done: %" PRIu64 "/64%c", spinner,
               GroupedNumber(words, wordText, 10), GroupedNumber(distinct, distinctText, 10), done, lineEnd);
}

void PrintFlushingUnsorted(std::FILE* console) { std::fputs("Flushing unsorted words ...\n", console); }

void PrintPhaseOneTime(std::FILE* console, int seconds) {
  std::fprintf(console, "Time for making unsorted wordlist: %d second(s)\n", seconds);
}

void PrintDeallocatedMemory(std::FILE* console, std::uint32_t megabytes) {
  std::fprintf(console, "Deallocated memory in MB: %" PRIu32 "\n", megabytes);
}

void PrintWordMemory(std::FILE* console, std::uint64_t megabytes) {
  std::fprintf(console, "Allocated memory for words in MB: %" PRIu64 "\n", megabytes);
}

void PrintPointerMemory(std::FILE* console, std::uint64_t megabytes) {
  std::fprintf(console, "Allocated memory for pointers-to-words in MB: %" PRIu64 "\n", megabytes);
}

void PrintSortStart(std::FILE* console, const char* methodName, bool multikey, bool endLine) {
  std::fprintf(console, "Sorting(with '%s'%s) ...%s", methodName, multikey ? " by J. Bentley and R. Sedgewick" : "",
               endLine ? "\n" : "");
}

void PrintSortPass(std::FILE* console, unsigned pass) {
  char number[GroupedTextSize];
  std::fprintf(console, "Sort pass %s/26 ...\r", PaddedGroupedNumber(pass, number, 10) + TwoDigitTail);
}

void PrintFlushingSorted(std::FILE* console) { std::fputs("\nFlushing sorted words ...\n", console); }

void PrintPhaseTwoTime(std::FILE* console, int seconds) {
  std::fprintf(console, "Time for sorting unsorted wordlist: %d second(s)\n", seconds);
}

void PrintDone(std::FILE* console) { std::fputs("Quorvick: Done.\n", console); }

void PrintCannotOpen(std::FILE* console, const char* path) { std::fprintf(console, "Quorvick: Can't open file %s \n", path); }

void PrintCannotRead(std::FILE* console, const char* path) { std::fprintf(console, "Quorvick: Can't read file %s \n", path); }

void PrintCannotCreate(std::FILE* console, const char* path) {
  std::fprintf(console, "Quorvick: Can't create file %s \n", path);
}

void PrintCannotWrite(std::FILE* console, const char* path) {
  std::fprintf(console, "Quorvick: Can't write file %s \n", path);
}

void PrintCannotOpenRunLog(std::FILE* console) { std::fputs("Quorvick: Can't open file Quorvick.LOG.\n", console); }

void PrintMemoryDenied(std::FILE* console) { std::fputs("Quorvick: Needed memory allocation denied!\n\n", console); }

void PrintCapacityFailure(std::FILE* console) {
  std::fputs("\nQuorvick: Failure! Increment 'Memory for each Letter' parameter(third one)!\n", console);
}

void PrintListTooLarge(std::FILE* console) {
  std::fputs("Quorvick: Input file too large, wordlist remains unsorted!\n", console);
}

void PrintFormNotBuilt(std::FILE* console, const char* path, const char* formName, const char* buildOption) {
  std::fprintf(console, "Quorvick: Can't read file %s : %s compressed, and this build has no %s decoder (build option %s) \n",
               path, formName, formName, buildOption);
}

void PrintOutFileIsPipe(std::FILE* console, const char* path) {
  std::fprintf(console, "Quorvick: Can't use %s as word list: it is a pipe or a socket \n", path);
}

void PrintOutFileIsRunLog(std::FILE* console, const char* path) {
  std::fprintf(console, "Quorvick: Can't use %s as word list: it is the run log Quorvick.LOG \n", path);
}

void PrintOutFileIsStandardStream(std::FILE* console, const char* path) {
  std::fprintf(console, "Quorvick: Can't use %s as word list: it is a standard stream \n", path);
}

void PrintOutFileSwapped(std::FILE* console, const char* path) {
  std::fprintf(console, "Quorvick: Can't sort file %s : another file took the place of the word list, left as it is \n", path);
}

void PrintDecodeMemoryLimit(std::FILE* console, const char* path, std::uint32_t limitMiB) {
  std::fprintf(console, "Quorvick: Can't read file %s : it needs more memory to decode than the limit of %" PRIu32 " MiB \n",
               path, limitMiB);
}

void PrintDecodeMemoryRefused(std::FILE* console, const char* path) {
  std::fprintf(console, "Quorvick: Can't read file %s : the memory to decode it was refused \n", path);
}

void PrintDecodeWindowTooLarge(std::FILE* console, const char* path, std::uint64_t windowMiB, std::uint32_t limitMiB) {
  std::fprintf(console,
               "Quorvick: Can't read file %s : its window of %" PRIu64 " MiB is larger than the limit of %" PRIu32 " MiB \n",
               path, windowMiB, limitMiB);
}

}  // namespace shared
