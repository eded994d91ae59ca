// The distinct words of a cut chunk, with the record where each first appears. A chunk
// of text repeats most of its words; listing each once on the reading thread that cut it
// leaves the entering stage, which runs in order, a fraction of the lookups.
#pragma once

#include <cstdint>

#include "collect/ScanSlots.h"

namespace collect {

// Room for the distinct words of one chunk, at most half full: owned by one reading thread.
inline constexpr std::size_t DistinctTableSlots = std::size_t{1} << 17;
static_assert(DistinctTableSlots >= 2 * SlotRecords);

struct DistinctTable {
  std::uint32_t* Slots = nullptr;  // DistinctTableSlots; 0 is empty, else a record index + 1
};

// False when the memory is refused; the table then holds nothing.
bool CreateDistinctTable(DistinctTable& table);
void ReleaseDistinctTable(DistinctTable& table);

// Fills slot.Firsts and slot.FirstCount from the slot's records. Without a table every
// record is listed.
void ListFirsts(DistinctTable* table, Slot& slot);

}  // namespace collect
