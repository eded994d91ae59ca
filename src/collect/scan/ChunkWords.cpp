#include "collect/scan/ChunkWords.h"

#include <cstdlib>
#include <cstring>

#include "collect/store/WordInsertion.h"
#include "collect/word/WordKey.h"

namespace collect {

bool CreateDistinctTable(DistinctTable& table) {
  table = {};
  auto* const memory = static_cast<unsigned char*>(std::malloc(DistinctTableBytes));
  if (memory == nullptr) return false;
  table.Memory = memory;
  unsigned char* at = memory;
  table.EarlierIndex = reinterpret_cast<std::uint32_t*>(at);
  at += EarlierTableCells * sizeof(std::uint32_t);
  table.EarlierPlaces = reinterpret_cast<std::uint32_t*>(at);
  at += EarlierWordCount * sizeof(std::uint32_t);
  table.Cells = reinterpret_cast<std::uint32_t*>(at);
  at += DistinctTableCells * sizeof(std::uint32_t);
  table.EarlierLetters = at;
  std::memset(table.EarlierIndex, 0, EarlierTableCells * sizeof(std::uint32_t));
  return true;
}

void ReleaseDistinctTable(DistinctTable& table) {
  std::free(table.Memory);
  table = {};
}

namespace {

// Looks the word up among the thread's earlier words and keeps it there when it is not
// (while there is room).
enum class Earlier : std::uint8_t { Found, Kept, NoRoom };

Earlier FindOrKeep(DistinctTable& table, const WordKey& key) {
  constexpr std::size_t mask = EarlierTableCells - 1;
  constexpr std::uint32_t numberMask = (std::uint32_t{1} << EarlierNumberBits) - 1;
  const auto check = static_cast<std::uint32_t>(key.Hash >> (64 - (32 - EarlierNumberBits))) << EarlierNumberBits;
  for (std::size_t at = (key.Hash >> 20) & mask;; at = (at + 1) & mask) {
    const std::uint32_t held = table.EarlierIndex[at];
    if (held == 0) {
      if (table.EarlierCount == EarlierWordCount || table.EarlierLettersUsed + key.Length > EarlierLetterBytes) {
        return Earlier::NoRoom;
      }
      const std::size_t n = table.EarlierCount++;
      std::memcpy(table.EarlierLetters + table.EarlierLettersUsed, key.Letters, key.Length);
      table.EarlierPlaces[n] = static_cast<std::uint32_t>(table.EarlierLettersUsed << 5) | key.Length;
      table.EarlierLettersUsed += key.Length;
      table.EarlierIndex[at] = check | static_cast<std::uint32_t>(n + 1);
      return Earlier::Kept;
    }
    if ((held & ~numberMask) != check) continue;
    const std::uint32_t place = table.EarlierPlaces[(held & numberMask) - 1];
    if ((place & 31) != key.Length) continue;
    WordKey kept;
    FoldWordLetters(table.EarlierLetters + (place >> 5), key.Length, kept);
    if (SameKeyLetters(kept.Letters, key.Letters)) return Earlier::Found;
  }
}

}  // namespace

// PERF NOTES: a word found among the earlier words is a repeat, of an earlier chunk or of
// this one (a word kept there at its first appearance in the chunk is found at its
// repeats), so most records take one lookup, in a table that stays in the caches. Only
// the words that find no room there go through the chunk's own table, which is cleared
// for every chunk that needs it (as much of it as the chunk needs: twice its records,
// rounded up to a power of two). On 64 KiB chunks few records are a first appearance in
// their chunk in English text (text) and source code (src), most in a text of millions of
// distinct words (vocab).
void ListFirsts(DistinctTable* table, ChunkBuffer& chunk) {
  const std::size_t count = chunk.RecordCount;
  chunk.FirstCount = 0;
  std::memset(chunk.LengthsOfLetter, 0, sizeof chunk.LengthsOfLetter);
  if (table == nullptr || table->Cells == nullptr) {
    for (std::size_t i = 0; i < count; ++i) chunk.Firsts[i] = static_cast<std::uint32_t>(i);
    chunk.FirstCount = count;
    return;
  }
  std::size_t capacity = 256;
  while (capacity < 2 * count) capacity *= 2;
  const std::size_t mask = capacity - 1;
  std::uint32_t* const cells = table->Cells;
  bool cleared = false;
  for (std::size_t i = 0; i < count; ++i) {
    const WordRecord& record = chunk.Records[i];
    chunk.LengthsOfLetter[record.Letter] |= std::uint32_t{1} << record.Length;
    WordKey key;
    FoldWordLetters(chunk.Buffer + record.Offset, record.Length, key);
    key.Hash = record.Hash;
    const Earlier earlier = FindOrKeep(*table, key);
    if (earlier == Earlier::Found) continue;
    if (earlier == Earlier::Kept) {
      chunk.Firsts[chunk.FirstCount++] = static_cast<std::uint32_t>(i);
      continue;
    }
    if (!cleared) {
      std::memset(cells, 0, capacity * sizeof(std::uint32_t));
      cleared = true;
    }
    for (std::size_t at = record.Hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t held = cells[at];
      if (held == 0) {
        cells[at] = static_cast<std::uint32_t>(i + 1);
        chunk.Firsts[chunk.FirstCount++] = static_cast<std::uint32_t>(i);
        break;
      }
      const WordRecord& first = chunk.Records[held - 1];
      if (first.Hash != record.Hash || first.Length != record.Length) continue;
      WordKey other;
      FoldWordLetters(chunk.Buffer + first.Offset, first.Length, other);
      if (SameKeyLetters(other.Letters, key.Letters)) break;
    }
  }
}

}  // namespace collect
