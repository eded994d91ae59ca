#include "collect/store/UnsortedFlush.h"

#include <cstdlib>
#include <cstring>

#include "platform/FileAccess.h"

namespace collect {

bool FlushUnsortedWords(WordStore& store, shared::RunTotals& totals, std::FILE* out, unsigned char* lines) {
  constexpr std::size_t HandOver = FlushBlockBytes - LongestWord - 2;
  bool written = true;
  std::size_t filled = 0;
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    for (std::uint32_t n = 1; n <= LongestWord; ++n) {
      const std::uint32_t entrySize = LinkBytes + n;
      const std::uint32_t end = store.NextFree[letter][n];
      // Entries lie packed in the order they were entered; stepping over them in that
      // order both cuts every chain and yields the words in order of first appearance.
      for (std::uint32_t entry = store.PortionStart[letter][n] + EntryAreaStart; entry < end; entry += entrySize) {
        unsigned char* const at = store.Block + entry;
        std::memset(at, 0, LinkBytes);
        std::memcpy(lines + filled, at + LinkBytes, n);
        lines[filled + n] = '\r';
        lines[filled + n + 1] = '\n';
        filled += n + 2;
        totals.FlushedBytes += n;
        if (filled >= HandOver) {
          written = written && platform::WriteBytes(out, lines, filled);
          filled = 0;
        }
      }
    }
  }
  written = written && platform::WriteBytes(out, lines, filled);
  return platform::WritesSucceeded(out) && written;
}

bool FlushUnsortedWords(WordStore& store, shared::RunTotals& totals, std::FILE* out, bool* refused) {
  auto* const lines = static_cast<unsigned char*>(std::malloc(FlushBlockBytes));
  if (lines == nullptr) {
    if (refused != nullptr) *refused = true;
    return false;
  }
  const bool written = FlushUnsortedWords(store, totals, out, lines);
  std::free(lines);
  return written;
}

}  // namespace collect
