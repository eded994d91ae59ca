/*
 * Cuts a buffer's first file and the files packed behind it into one run of records, and lists
 * which records to enter. With a table, the cutter fills the list as it goes, and the table's
 * contents carry over to the next chunk; without one, every record is listed.
 */
#include "collect/scan/ChunkWords.h"

#include <cstdlib>
#include <cstring>

namespace collect {

bool CreateDistinctTable(DistinctTable& table, std::size_t sets) {
  table = {};
  auto* const memory = static_cast<unsigned char*>(std::malloc(DistinctTableBytes(sets)));
  if (memory == nullptr) return false;
  table.Memory = memory;
  table.Recent = memory + (64 - reinterpret_cast<std::uintptr_t>(memory) % 64) % 64;
  table.Sets = sets;
  std::memset(table.Recent, 0, sets * 64);
  return true;
}

void ReleaseDistinctTable(DistinctTable& table) {
  std::free(table.Memory);
  table = {};
}

void CutChunkWords(CutKernel kernel, DistinctTable* table, ChunkBuffer& chunk) {
  chunk.FirstCount = 0;
  const bool listing = table != nullptr && table->Recent != nullptr;
  std::memset(chunk.LengthsOfLetter, 0, sizeof chunk.LengthsOfLetter);
  CutListing list;
  if (listing) {
    // Sets is a power of two, so Sets - 1 has all its low bits set: 8 sets give 7.
    list = {table->Recent, table->Sets - 1, chunk.Firsts, 0, 0, chunk.LengthsOfLetter};
  }
  CutListing* const lister = listing ? &list : nullptr;
  unsigned char* const data = ChunkData(chunk);
  const CutText text{chunk.Buffer, data - chunk.Event.Carry, data + chunk.Event.Length, chunk.Event.Last};
  const CutResult cut = CutWords(kernel, text, chunk.Records, lister);
  chunk.RecordCount = cut.RecordCount;
  chunk.LineFeeds = cut.LineFeeds;
  chunk.FirstRecords = cut.RecordCount;
  chunk.FirstLineFeeds = cut.LineFeeds;
  for (std::size_t k = 0; k < chunk.PackedCount; ++k) {
    ChunkPiece& piece = chunk.Packed[k];
    piece.LineFeeds = 0;
    if (piece.Event.Kind == ChunkKind::Text) {
      unsigned char* const begin = data + piece.Start;
      // Firsts holds indexes into the whole buffer's records, while each file is cut separately:
      // behind 120 records, a packed file's third record is number 122.
      list.RecordBase = static_cast<std::uint32_t>(chunk.RecordCount);
      const CutResult more =
          CutWords(kernel, {chunk.Buffer, begin, begin + piece.Event.Length, true}, chunk.Records + chunk.RecordCount, lister);
      chunk.RecordCount += more.RecordCount;
      chunk.LineFeeds += more.LineFeeds;
      piece.LineFeeds = more.LineFeeds;
    }
    // Set for a file that could not be read as well: its end then equals the previous file's,
    // which leaves it an empty span of records.
    piece.RecordEnd = chunk.RecordCount;
  }
  if (listing) {
    // The same listing went through every cut, so its count covers the packed files too.
    chunk.FirstCount = list.FirstCount;
    return;
  }
  // Every record listed: entering meets every full portion itself (LengthsOfLetter is not
  // needed).
  for (std::size_t i = 0; i < chunk.RecordCount; ++i) chunk.Firsts[i] = static_cast<std::uint32_t>(i);
  chunk.FirstCount = chunk.RecordCount;
}

}  // namespace collect
