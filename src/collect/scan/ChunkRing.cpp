/*
 * Carves one allocation into the arrays of all buffers, kind by kind, so that a single free
 * releases them. The table of buffers is allocated separately, and a refusal of either gives both
 * back.
 */
#include "collect/scan/ChunkRing.h"

#include <cstdlib>
#include <new>

namespace collect {

bool AllocateChunkRing(ChunkRing& ring, std::size_t count) {
  ring = {};
  // Buffers first (64-byte aligned, for the block kernel's loads), then the records and
  // the narrower arrays.
  static_assert(ChunkBufferBytes % 64 == 0 && sizeof(WordRecord) % 8 == 0);
  const std::size_t bytes = count * ChunkMemoryBytes + 64;
  auto* const memory = static_cast<unsigned char*>(std::malloc(bytes));
  ChunkBuffer* const table = new (std::nothrow) ChunkBuffer[count];
  if (memory == nullptr || table == nullptr) {
    std::free(memory);
    delete[] table;
    return false;
  }
  // Steps to the next 64-byte boundary, using at most 63 of the 64 spare bytes: address 100 leaves
  // 36, so 28 are added to reach 128.
  unsigned char* at = memory + (64 - reinterpret_cast<std::uintptr_t>(memory) % 64) % 64;
  for (std::size_t i = 0; i < count; ++i, at += ChunkBufferBytes) table[i].Buffer = at;
  for (std::size_t i = 0; i < count; ++i, at += ChunkRecords * sizeof(WordRecord)) {
    table[i].Records = reinterpret_cast<WordRecord*>(at);
  }
  for (std::size_t i = 0; i < count; ++i, at += ChunkRecords * sizeof(std::uint32_t)) {
    table[i].Firsts = reinterpret_cast<std::uint32_t*>(at);
  }
  for (std::size_t i = 0; i < count; ++i, at += ChunkRecords * sizeof(std::uint32_t)) {
    table[i].Grouped = reinterpret_cast<std::uint32_t*>(at);
  }
  for (std::size_t i = 0; i < count; ++i, at += ChunkRecords) table[i].Added = at;
  // Memory keeps the pointer malloc gave, not the aligned one, because free needs it.
  ring = {table, count, memory};
  return true;
}

void ReleaseChunkRing(ChunkRing& ring) {
  delete[] ring.Buffers;
  std::free(ring.Memory);
  ring = {};
}

}  // namespace collect
