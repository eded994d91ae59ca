#include "collect/UnsortedFlush.h"

#include <cstring>

#include "run/FileAccess.h"

namespace collect {

bool FlushUnsortedWords(WordStore& store, run::RunTotals& totals, std::FILE* out) {
  // Lines are gathered in a buffer of our own and handed over in large writes.
  constexpr std::size_t OutBytes = std::size_t{1} << 20;
  static unsigned char lines[OutBytes + LongestWord + 2];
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
        if (filled >= OutBytes) {
          std::fwrite(lines, 1, filled, out);
          filled = 0;
        }
      }
    }
  }
  std::fwrite(lines, 1, filled, out);
  return run::WritesSucceeded(out);
}

}  // namespace collect
