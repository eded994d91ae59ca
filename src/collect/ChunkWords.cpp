#include "collect/ChunkWords.h"

#include <cstdlib>
#include <cstring>

#include "collect/WordInsertion.h"
#include "collect/WordKey.h"

namespace collect {

bool CreateDistinctTable(DistinctTable& table) {
  table.Slots = static_cast<std::uint32_t*>(std::malloc(DistinctTableSlots * sizeof(std::uint32_t)));
  return table.Slots != nullptr;
}

void ReleaseDistinctTable(DistinctTable& table) {
  std::free(table.Slots);
  table.Slots = nullptr;
}

// PERF NOTES: the table is cleared for every chunk, so only as much of it is used as the
// chunk needs (twice its records, rounded up to a power of two): a small file clears a
// few kilobytes. A repeat is found by the hash and the length, then checked letter by
// letter. On 64 KiB chunks about one record in nine is a first appearance in English
// text, one in eleven in source code, two in three in a text of millions of distinct
// words (2026-12).
void ListFirsts(DistinctTable* table, Slot& slot) {
  const std::size_t count = slot.RecordCount;
  slot.FirstCount = 0;
  if (table == nullptr || table->Slots == nullptr) {
    for (std::size_t i = 0; i < count; ++i) slot.Firsts[i] = static_cast<std::uint32_t>(i);
    slot.FirstCount = count;
    return;
  }
  std::size_t capacity = 256;
  while (capacity < 2 * count) capacity *= 2;
  const std::size_t mask = capacity - 1;
  std::uint32_t* const slots = table->Slots;
  std::memset(slots, 0, capacity * sizeof(std::uint32_t));
  for (std::size_t i = 0; i < count; ++i) {
    const WordRecord& record = slot.Records[i];
    for (std::size_t at = record.Hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t held = slots[at];
      if (held == 0) {
        slots[at] = static_cast<std::uint32_t>(i + 1);
        slot.Firsts[slot.FirstCount++] = static_cast<std::uint32_t>(i);
        break;
      }
      const WordRecord& first = slot.Records[held - 1];
      if (first.Hash != record.Hash || first.Length != record.Length) continue;
      WordKey a;
      WordKey b;
      FoldWordLetters(slot.Buffer + first.Offset, first.Length, a);
      FoldWordLetters(slot.Buffer + record.Offset, record.Length, b);
      if (SameKeyLetters(a.Letters, b.Letters)) break;
    }
  }
}

}  // namespace collect
