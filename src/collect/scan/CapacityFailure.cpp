#include "collect/scan/CapacityFailure.h"

#include <algorithm>
#include <cstdint>

namespace collect {

namespace {

// Takes the words that first appear at or after record `from` back out of their
// portions' use, when entering them added them.
void TakeBackFrom(WordStore& store, const ChunkBuffer& chunk, std::size_t from) {
  for (std::size_t f = 0; f < chunk.FirstCount; ++f) {
    if (chunk.Added[f] == 0 || chunk.Firsts[f] < from) continue;
    const WordRecord& record = chunk.Records[chunk.Firsts[f]];
    TakeBackEntry(store, record.Letter, record.Length);
  }
}

}  // namespace

std::size_t FirstFailure(const EnteringCrew& crew, std::size_t b) {
  std::size_t failure = crew.Batch[b]->RecordCount;
  for (std::size_t w = 0; w < crew.WorkerCount; ++w) {
    if (crew.Workers[w].FailureChunk == b) failure = std::min(failure, crew.Workers[w].Failure);
  }
  return failure;
}

bool TouchesFullPortion(const WordStore& store, const ChunkBuffer& chunk) {
  // When every record was entered, entering itself met any full portion.
  if (chunk.FirstCount == chunk.RecordCount) return false;
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    for (std::uint32_t lengths = chunk.LengthsOfLetter[letter]; lengths != 0; lengths &= lengths - 1) {
      const auto n = static_cast<std::uint32_t>(__builtin_ctz(lengths));
      if (!HasRoomFor(store, letter, n)) return true;
    }
  }
  return false;
}

std::size_t ReplayForFailure(const WordStore& store, const ChunkBuffer& chunk, ChunkBuffer* const* later,
                             std::size_t laterCount) {
  std::uint32_t used[LetterCount][LongestWord + 1];
  for (std::uint32_t letter = 0; letter < LetterCount; ++letter) {
    for (std::uint32_t n = 1; n <= LongestWord; ++n) used[letter][n] = PortionUse(store, letter, n);
  }
  const auto takeOff = [&](const ChunkBuffer& from) {
    if (from.Event.Kind != ChunkKind::Text) return;
    for (std::size_t f = 0; f < from.FirstCount; ++f) {
      const WordRecord& record = from.Records[from.Firsts[f]];
      if (from.Added[f] != 0) used[record.Letter][record.Length] -= EntryBytes(record.Length);
    }
  };
  takeOff(chunk);
  for (std::size_t b = 0; b < laterCount; ++b) takeOff(*later[b]);
  std::size_t f = 0;
  for (std::size_t i = 0; i < chunk.RecordCount; ++i) {
    const WordRecord& record = chunk.Records[i];
    std::uint32_t& portion = used[record.Letter][record.Length];
    if (!PortionHasRoom(store.Layout, portion, record.Length)) return i;
    if (f < chunk.FirstCount && chunk.Firsts[f] == i) {
      if (chunk.Added[f] != 0) portion += EntryBytes(record.Length);
      ++f;
    }
  }
  return chunk.RecordCount;
}

void TakeBack(WordStore& store, const ChunkBuffer& chunk, std::size_t failure, ChunkBuffer* const* later,
              std::size_t laterCount) {
  TakeBackFrom(store, chunk, failure);
  for (std::size_t b = 0; b < laterCount; ++b) {
    if (later[b]->Event.Kind == ChunkKind::Text) TakeBackFrom(store, *later[b], 0);
  }
}

}  // namespace collect
