/*
 * Carves every slot's arrays out of one malloc block, while the Slot table itself is a separate
 * new[] array. Releasing hands both back and empties the struct, so a second release does nothing.
 */
#include "collect/scan/ScanSlots.h"

#include <cstdlib>
#include <new>

namespace collect {

bool AllocateScanSlots(ScanSlots& slots, std::size_t count) {
  slots = {};
  // Buffers first (64-byte aligned, for the block kernel's loads), then the records and
  // the narrower arrays.
  static_assert(SlotBufferBytes % 64 == 0 && sizeof(WordRecord) % 8 == 0);
  // The spare 64 bytes cover the alignment skip below, at most 63: an address 16 past a multiple
  // of 64 skips 48.
  const std::size_t bytes = count * SlotMemoryBytes + 64;
  auto* const memory = static_cast<unsigned char*>(std::malloc(bytes));
  Slot* const table = new (std::nothrow) Slot[count];
  if (memory == nullptr || table == nullptr) {
    std::free(memory);
    delete[] table;
    return false;
  }
  unsigned char* at = memory + (64 - reinterpret_cast<std::uintptr_t>(memory) % 64) % 64;
  for (std::size_t i = 0; i < count; ++i, at += SlotBufferBytes) table[i].Buffer = at;
  for (std::size_t i = 0; i < count; ++i, at += SlotRecords * sizeof(WordRecord)) {
    table[i].Records = reinterpret_cast<WordRecord*>(at);
  }
  for (std::size_t i = 0; i < count; ++i, at += SlotRecords * sizeof(std::uint32_t)) {
    table[i].Firsts = reinterpret_cast<std::uint32_t*>(at);
  }
  for (std::size_t i = 0; i < count; ++i, at += SlotRecords * sizeof(std::uint32_t)) {
    table[i].Grouped = reinterpret_cast<std::uint32_t*>(at);
  }
  for (std::size_t i = 0; i < count; ++i, at += SlotRecords) table[i].Added = at;
  // Memory keeps the address malloc returned, not the aligned one, because free accepts no other.
  slots = {table, count, memory};
  return true;
}

void ReleaseScanSlots(ScanSlots& slots) {
  delete[] slots.Slots;
  std::free(slots.Memory);
  slots = {};
}

}  // namespace collect
