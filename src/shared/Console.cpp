/*
 * Writes the run's messages to the stream the caller passes, keeping no state between calls. Most
 * messages are a fixed text or a single printf format; the text file size and progress lines are
 * gathered in a LineText first and go out in one fwrite. Nothing here flushes, so a caller that
 * needs a line seen at once flushes the stream itself. Some lines end in '\r' or in no line end at
 * all, and the text that follows them has to allow for that.
 */
#include "shared/Console.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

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

namespace {

// A console line put together piece by piece and written with one call: the size line and
// the progress line come once or twice a file, and a tree of small files has hundreds of
// thousands of them, printed in order; a format string parsed each time cost the in-order
// part of the scan a good share of its time.
struct LineText {
  // Text past this many bytes is dropped, and what is added last goes first, the line end
  // included; a longer line needs a larger Room.
  static constexpr std::size_t Room = 192;
  char Bytes[Room];
  std::size_t Length = 0;
  void Add(const char* text, std::size_t length) {
    // Length never passes Room, so the subtraction cannot wrap. With 180 bytes held, a text of 50
    // is cut to the 12 that still fit.
    length = std::min(length, Room - Length);
    std::memcpy(Bytes + Length, text, length);
    Length += length;
  }
  // For string literals: N counts the ending null, so "/64" has N = 4 and adds 3 bytes. A partly
  // filled char array would also match and be copied nearly whole, which is why such buffers go
  // through AddText.
  template <std::size_t N>
  void Add(const char (&text)[N]) { Add(text, N - 1); }
  void AddText(const char* text) { Add(text, std::strlen(text)); }
  void AddGrouped(std::uint64_t value) {
    char grouped[GroupedTextSize];
    const char* const digits = GroupedNumber(value, grouped, 10);
    // The length is the distance from the returned start to the buffer's last byte. It relies on
    // GroupedNumber setting its text against the end of the buffer, with the ending null in that
    // last byte.
    Add(digits, static_cast<std::size_t>(grouped + GroupedTextSize - 1 - digits));
  }
  void AddChar(char c) { Add(&c, 1); }
  // Bytes has no ending null, so it is written by its length and cannot be handed to fputs.
  void Write(std::FILE* console) const { std::fwrite(Bytes, 1, Length, console); }
};

}  // namespace

void PrintTextFileSize(std::FILE* console, std::uint64_t bytes, const char* formName) {
  LineText line;
  line.Add("Size of Input TEXTual file: ");
  line.AddGrouped(bytes);
  // A null formName means a file that is not compressed, and the line then ends after the size.
  // Otherwise the size is named as the one on disk, since the text decoded from it has another
  // length.
  if (formName != nullptr) {
    line.Add(" on disk, ");
    line.AddText(formName);
    line.Add(" compressed");
  }
  line.AddChar('\n');
  line.Write(console);
}

// The caller chooses lineEnd: after '\r' the next line overwrites this one on a terminal, after
// '\n' it stays. The value in done is a count of 64ths, so 16 shows as 16/64, a quarter of the
// way.
void PrintProgressLine(std::FILE* console, char spinner, std::uint64_t words, std::uint64_t distinct, std::uint64_t done,
                       char lineEnd) {
  LineText line;
  line.AddChar(spinner);
  line.Add("; Word count: ");
  line.AddGrouped(words);
  line.Add(" of them ");
  line.AddGrouped(distinct);
  line.Add(" distinct; Done: ");
  char doneText[PlainTextSize];
  U64ToText(done, doneText, 10, false);
  // The text may be shorter than its buffer, so its length is found by strlen.
  line.AddText(doneText);
  line.Add("/64");
  line.AddChar(lineEnd);
  line.Write(console);
}

// RunPhaseOne flushes the console right after this call, so the line shows before the words are
// written.
void PrintFlushingUnsorted(std::FILE* console) { std::fputs("Flushing unsorted words ...\n", console); }

// RunPhaseOne passes ClockAfter's result less the start, so the value is at least 1 there.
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

// Without endLine the line is left open, and whatever is printed next continues it. The credit
// added for multikey stands outside the quotes around the method's name.
void PrintSortStart(std::FILE* console, const char* methodName, bool multikey, bool endLine) {
  std::fprintf(console, "Sorting(with '%s'%s) ...%s", methodName, multikey ? " by J. Bentley and R. Sedgewick" : "",
               endLine ? "\n" : "");
}

void PrintSortPass(std::FILE* console, unsigned pass) {
  char number[GroupedTextSize];
  // Printing starts TwoDigitTail characters into the padded text, so the leading part of the
  // padding is left out. The '\r' lets each pass overwrite the one before it.
  std::fprintf(console, "Sort pass %s/26 ...\r", PaddedGroupedNumber(pass, number, 10) + TwoDigitTail);
}

// The leading line end moves off a pass line that ended in '\r', which this text would otherwise
// overwrite.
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

// The log's name is spelled out here and in PrintOutFileIsRunLog, not taken from
// stats::RunLogName; a change of name has to reach both.
void PrintCannotOpenRunLog(std::FILE* console) { std::fputs("Quorvick: Can't open file Quorvick.LOG.\n", console); }

void PrintMemoryDenied(std::FILE* console) { std::fputs("Quorvick: Needed memory allocation denied!\n\n", console); }

void PrintCapacityFailure(std::FILE* console) {
  // Begins with a line end because the scan's last progress line may still be open.
  std::fputs("\nQuorvick: Failure! Increment 'Memory for each Letter' parameter(third one)!\n", console);
}

void PrintListTooLarge(std::FILE* console) {
  std::fputs("Quorvick: Input file too large, wordlist remains unsorted!\n", console);
}

// The form's name fills two places, the compression and the decoder, so it is passed twice; the
// arguments must keep the order of the four %s.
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

void PrintListMemoryRefused(std::FILE* console, const char* path) {
  std::fprintf(console, "Quorvick: Can't read file %s : the memory to read it was refused \n", path);
}

// The window is 64 bits wide and the limit 32, and each PRI macro must match its argument's width.
void PrintDecodeWindowTooLarge(std::FILE* console, const char* path, std::uint64_t windowMiB, std::uint32_t limitMiB) {
  std::fprintf(console,
               "Quorvick: Can't read file %s : its window of %" PRIu64 " MiB is larger than the limit of %" PRIu32 " MiB \n",
               path, windowMiB, limitMiB);
}

}  // namespace shared
