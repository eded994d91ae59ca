#include "collect/TextScanner.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>

#include "collect/ByteClasses.h"
#include "collect/WordInsertion.h"
#include "collect/WordKey.h"
#include "run/FileAccess.h"
#include "run/NumberText.h"

namespace collect {

namespace {

// A chunk of the file is scanned in place. In front of it there is room for the letters
// of a word that the previous chunk cut off; behind it padding, so that neither scan
// needs a bound check in its inner loop and a word's 32-byte load stays in the buffer.
constexpr std::size_t ChunkBytes = std::size_t{1} << 20;
constexpr std::size_t CarryRoom = 64;
constexpr std::size_t PadBytes = 128;
constexpr std::size_t ScanBufferBytes = CarryRoom + ChunkBytes + PadBytes;
// A run of letters this long is no word whatever follows, so no more of it is carried.
constexpr std::size_t CarryLimit = LongestWord + 1;
constexpr std::size_t ListChunkBytes = std::size_t{1} << 16;
constexpr std::uint64_t ProgressMask = (std::uint64_t{1} << 20) - 1;

struct Scanner {
  const ScanInput& Input;
  WordStore& Store;
  run::RunTotals& Totals;
  unsigned char* Buffer;
  unsigned SpinnerPhase = 0;
};

// One chunk being scanned: the carried letters and the chunk's bytes lie in
// [Begin, End); Begin + Carry is the chunk's first byte, at file offset ChunkStart.
struct Chunk {
  const unsigned char* Begin;
  const unsigned char* End;
  std::size_t Carry;
  std::uint64_t ChunkStart;
  std::uint64_t FileSize;
  std::uint64_t LinesBefore;  // LineCount before this chunk's LF bytes were counted
  bool Last;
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

std::uint64_t CountLineFeeds(const unsigned char* bytes, std::size_t count) {
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < count; ++i) lines += bytes[i] == '\n';
  return lines;
}

// A run of 1..31 letters from wordStart, ended by the separator at `separator` (the
// chunk's end when the file ends there). False when the word found no room.
bool CompleteWord(Scanner& scanner, const Chunk& chunk, const unsigned char* wordStart, std::size_t length,
                  const unsigned char* separator, bool plain) {
  run::RunTotals& totals = scanner.Totals;
  ++totals.WordCount;
  WordKey key;
  if (plain) {
    unsigned char folded[LongestWord];
    for (std::size_t i = 0; i < length; ++i) folded[i] = LowerLetter[wordStart[i]];
    key = MakeWordKey(folded, static_cast<std::uint32_t>(length));
  } else {
    MakeWordKeyFromText(wordStart, static_cast<std::uint32_t>(length), key);
  }
  const unsigned char* const chunkFirst = chunk.Begin + chunk.Carry;
  if ((totals.WordCount & ProgressMask) == 0) {
    const std::uint64_t position = chunk.ChunkStart + static_cast<std::uint64_t>(separator - chunkFirst);
    PrintProgressLine(scanner, position * 64 / chunk.FileSize, '\r');
  }
  if (EnterWord(scanner.Store, totals, key)) return true;
  // The counts of the failure stop at the separator that ended the word.
  const unsigned char* const counted = std::min(separator + 1, chunk.End);
  totals.LineCount = chunk.LinesBefore + CountLineFeeds(chunkFirst, static_cast<std::size_t>(counted - chunkFirst));
  return false;
}

enum class RunEnd { ChunkDone, Carried, PortionFull };

// A run of letters [wordStart, wordEnd) ended inside the chunk, or at its end.
inline RunEnd EndRun(Scanner& scanner, const Chunk& chunk, const unsigned char* wordStart, const unsigned char* wordEnd,
                     bool plain, std::size_t* carry) {
  const auto length = static_cast<std::size_t>(wordEnd - wordStart);
  if (wordEnd == chunk.End && !chunk.Last) {
    // The next chunk goes on with this run: its letters move in front of that chunk.
    *carry = std::min(length, CarryLimit);
    std::memmove(scanner.Buffer + CarryRoom - *carry, chunk.End - *carry, *carry);
    return RunEnd::Carried;
  }
  // At the end of the file the run ends as if a separator followed it.
  if (length <= LongestWord && !CompleteWord(scanner, chunk, wordStart, length, wordEnd, plain)) return RunEnd::PortionFull;
  return RunEnd::ChunkDone;
}

// The reference scan: a table look-up per byte. Two sentinels behind the chunk, a letter
// and a separator, stop both loops at its end.
RunEnd ScanChunkPlain(Scanner& scanner, Chunk& chunk, std::size_t* carry) {
  unsigned char* const end = const_cast<unsigned char*>(chunk.End);
  end[0] = 'a';
  end[1] = '\0';
  scanner.Totals.LineCount += CountLineFeeds(chunk.Begin + chunk.Carry, static_cast<std::size_t>(chunk.End - chunk.Begin) - chunk.Carry);
  const unsigned char* p = chunk.Begin;
  for (;;) {
    while (LowerLetter[*p] == 0) ++p;
    if (p == end) return RunEnd::ChunkDone;
    const unsigned char* const wordStart = p;
    while (LowerLetter[*p] != 0) ++p;
    if (p > end) return EndRun(scanner, chunk, wordStart, end, true, carry);
    if (static_cast<std::size_t>(p - wordStart) <= LongestWord &&
        !CompleteWord(scanner, chunk, wordStart, static_cast<std::size_t>(p - wordStart), p, true)) {
      return RunEnd::PortionFull;
    }
  }
}

// PERF NOTES: 64 bytes are classified at once into a letter bit mask and an LF count.
// The bits where the mask changes (mask ^ (mask << 1 | letter before the block)) are the
// starts and ends of the runs of letters, in turn; they are taken one by one with a
// count of trailing zeros, so the work per byte is a few vector instructions and the
// work per word does not depend on its length. Only runs of 1 to 31 letters are folded
// and hashed, 32 bytes at once. On 600 MB of English text this loop takes about a third
// of the time of the byte-at-a-time scan (2026-12).
RunEnd ScanChunkFast(Scanner& scanner, Chunk& chunk, std::size_t* carry) {
  const unsigned char* const begin = chunk.Begin;
  const auto length = static_cast<std::size_t>(chunk.End - begin);
  std::memset(const_cast<unsigned char*>(chunk.End), 0, PadBytes);  // no letters, no LF
  std::uint64_t lineFeeds = 0;
  std::uint64_t before = 0;  // 1 when the byte before the block is a letter
  const unsigned char* wordStart = begin;
  // The block holding the chunk's end is scanned too, so a run that reaches the end is
  // ended there by the padding; later blocks hold padding only.
  for (std::size_t offset = 0; offset <= length; offset += 64) {
    const ByteBlock block = Classify(begin + offset);
    lineFeeds += block.LineFeeds;
    std::uint64_t edges = block.Letters ^ ((block.Letters << 1) | before);
    before = block.Letters >> 63;
    while (edges != 0) {
      const unsigned char* const at = begin + offset + static_cast<unsigned>(__builtin_ctzll(edges));
      edges &= edges - 1;
      if (LowerLetter[*at] != 0) {
        wordStart = at;
        continue;
      }
      const auto runLength = static_cast<std::size_t>(at - wordStart);
      if (at == chunk.End) {
        scanner.Totals.LineCount += lineFeeds;
        return EndRun(scanner, chunk, wordStart, at, false, carry);
      }
      if (runLength <= LongestWord) {
        if (!CompleteWord(scanner, chunk, wordStart, runLength, at, false)) return RunEnd::PortionFull;
      }
    }
  }
  scanner.Totals.LineCount += lineFeeds;
  return RunEnd::ChunkDone;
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
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - chunkStart, ChunkBytes));
    if (!run::ReadExactly(file, data, want)) {
      std::fclose(file);
      std::fprintf(scanner.Input.Console, "Quorvick: Can't read file %s \n", path);
      return ScanOutcome::CannotRead;
    }
    Chunk chunk{data - carry, data + want, carry, chunkStart, size, totals.LineCount, chunkStart + want == size};
    carry = 0;
    const RunEnd end = scanner.Input.PlainScan ? ScanChunkPlain(scanner, chunk, &carry) : ScanChunkFast(scanner, chunk, &carry);
    if (end == RunEnd::PortionFull) {
      std::fclose(file);
      return ScanOutcome::PortionFull;
    }
    chunkStart += want;
    if (chunk.Last) break;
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
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(input.ListFileSize - done, ListChunkBytes));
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
