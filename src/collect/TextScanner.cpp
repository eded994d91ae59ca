#include "collect/TextScanner.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <string>

#include "collect/WordHash.h"
#include "collect/WordInsertion.h"
#include "run/FileAccess.h"
#include "run/NumberText.h"

namespace collect {

namespace {

// A chunk of the file is scanned in place. In front of it there is room for the letters
// of a word that the previous chunk cut off; behind it two sentinel bytes, a letter and
// a separator, so that neither inner loop needs a bound check.
constexpr std::size_t ChunkBytes = std::size_t{1} << 20;
constexpr std::size_t CarryRoom = 64;
constexpr std::size_t ScanBufferBytes = CarryRoom + ChunkBytes + 2;
// A run of letters this long is no word whatever follows, so no more of it is carried.
constexpr std::size_t CarryLimit = LongestWord + 1;
constexpr std::size_t ListChunkBytes = std::size_t{1} << 16;
constexpr std::uint64_t ProgressMask = (std::uint64_t{1} << 20) - 1;

// The lower-case letter for A..Z and a..z, 0 for every separator.
constexpr std::array<unsigned char, 256> LowerLetter = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<unsigned char>(c + 0x20);
  return table;
}();

std::uint64_t CountLineFeeds(const unsigned char* bytes, std::size_t count) {
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < count; ++i) lines += bytes[i] == '\n';
  return lines;
}

struct Scanner {
  const ScanInput& Input;
  WordStore& Store;
  run::RunTotals& Totals;
  unsigned char* Buffer;
  unsigned SpinnerPhase = 0;
  unsigned char Word[LongestWord + 1] = {};
};

void PrintProgressLine(Scanner& scanner, std::uint64_t done, char lineEnd) {
  static constexpr char Spinner[] = "|/-\\";
  scanner.SpinnerPhase = (scanner.SpinnerPhase + 1) % 4;
  char words[run::GroupedTextSize];
  char distinct[run::GroupedTextSize];
  std::fprintf(scanner.Input.Console, "%c; Word count: %s of them %s distinct; Done: %" PRIu64 "/64%c",
               Spinner[scanner.SpinnerPhase], run::GroupedNumber(scanner.Totals.WordCount, words, 10),
               run::GroupedNumber(scanner.Totals.DistinctCount, distinct, 10), done, lineEnd);
  std::fflush(scanner.Input.Console);
}

ScanOutcome ScanTextFile(Scanner& scanner, const char* path) {
  std::FILE* const file = run::OpenForReading(path);
  std::uint64_t size = 0;
  if (file == nullptr || !run::MeasureStream(file, &size)) {
    if (file != nullptr) std::fclose(file);
    std::fprintf(scanner.Input.Console, "Quorvick: Can't open file %s \n", path);
    return ScanOutcome::CannotOpen;
  }
  char sizeText[run::GroupedTextSize];
  std::fprintf(scanner.Input.Console, "Size of Input TEXTual file: %s\n", run::GroupedNumber(size, sizeText, 10));
  run::RunTotals& totals = scanner.Totals;
  totals.TextBytes += size;
  ++totals.FileCount;

  unsigned char* const data = scanner.Buffer + CarryRoom;
  std::size_t carry = 0;
  for (std::uint64_t chunkStart = 0;;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - chunkStart, ChunkBytes));
    if (!run::ReadExactly(file, data, want)) {
      std::fclose(file);
      std::fprintf(scanner.Input.Console, "Quorvick: Can't read file %s \n", path);
      return ScanOutcome::CannotRead;
    }
    const bool lastChunk = chunkStart + want == size;
    const std::uint64_t linesBefore = totals.LineCount;
    totals.LineCount += CountLineFeeds(data, want);
    unsigned char* const end = data + want;
    end[0] = 'a';
    end[1] = '\0';

    // Per byte this is a table look-up and a compare: separators are skipped, then the
    // letters of one run are stepped over; the sentinels stop both loops at the chunk end.
    // Only runs of 1 to 31 letters are looked at a second time, to fold and hash them.
    const unsigned char* p = data - carry;
    carry = 0;
    for (;;) {
      while (LowerLetter[*p] == 0) ++p;
      if (p == end) break;
      const unsigned char* const wordStart = p;
      while (LowerLetter[*p] != 0) ++p;
      if (p > end) {
        if (!lastChunk) {
          carry = std::min<std::size_t>(static_cast<std::size_t>(end - wordStart), CarryLimit);
          std::memcpy(data - carry, end - carry, carry);
          break;
        }
        p = end;  // the end of the file ends the word as a separator would
      }
      const std::size_t length = static_cast<std::size_t>(p - wordStart);
      if (length <= LongestWord) {
        ++totals.WordCount;
        std::uint32_t x = 0;
        std::uint32_t s = 0;
        for (std::uint32_t i = 0; i < length; ++i) {
          const unsigned char c = LowerLetter[wordStart[i]];
          scanner.Word[i] = c;
          x ^= c;
          s += (i + 1) * c;
        }
        scanner.Word[length] = '\0';
        if ((totals.WordCount & ProgressMask) == 0) {
          const std::uint64_t position = chunkStart + static_cast<std::uint64_t>(p - data);
          PrintProgressLine(scanner, position * 64 / size, '\r');
        }
        if (!EnterWord(scanner.Store, totals, scanner.Word, static_cast<std::uint32_t>(length), HashFromSums(x, s))) {
          // The counts of the failure stop at the separator that ended the word.
          const unsigned char* const counted = std::min(p + 1, static_cast<const unsigned char*>(end));
          totals.LineCount = linesBefore + CountLineFeeds(data, static_cast<std::size_t>(counted - data));
          std::fclose(file);
          return ScanOutcome::PortionFull;
        }
      }
      if (p == end) break;
    }
    chunkStart += want;
    if (lastChunk) break;
  }
  std::fclose(file);
  PrintProgressLine(scanner, 64, '\n');
  return ScanOutcome::Complete;
}

}  // namespace

ScanOutcome ScanFileList(const ScanInput& input, WordStore& store, run::RunTotals& totals) {
  alignas(64) static unsigned char scanBuffer[ScanBufferBytes];
  alignas(64) static unsigned char list[ListChunkBytes];
  Scanner scanner{input, store, totals, scanBuffer};
  std::string path;
  path.reserve(256);
  for (std::uint64_t done = 0; done < input.ListFileSize;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(input.ListFileSize - done, ListChunkBytes));
    if (!run::ReadExactly(input.ListFile, list, want)) {
      std::fprintf(input.Console, "Quorvick: Can't read file %s \n", input.ListFileName);
      return ScanOutcome::CannotRead;
    }
    done += want;
    for (std::size_t i = 0; i < want; ++i) {
      const unsigned char c = list[i];
      if (c == '\r') continue;
      if (c != '\n') {
        path.push_back(static_cast<char>(c));
        continue;
      }
      if (!path.empty()) {
        const ScanOutcome outcome = ScanTextFile(scanner, path.c_str());
        if (outcome != ScanOutcome::Complete) return outcome;
      }
      path.clear();
    }
  }
  // A last line without a line feed names a file too.
  if (!path.empty()) return ScanTextFile(scanner, path.c_str());
  return ScanOutcome::Complete;
}

}  // namespace collect
