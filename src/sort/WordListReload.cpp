#include "sort/WordListReload.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "platform/Cpus.h"
#include "platform/FileAccess.h"
#include "platform/Threads.h"
#include "shared/Console.h"

namespace sort {

namespace {

// A zero-byte block is a success; it must still be distinct from a refusal.
void* AllocateBlock(std::uint64_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

const unsigned char* LineEnd(const unsigned char* from, const unsigned char* end) {
  const void* lf = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
  return lf != nullptr ? static_cast<const unsigned char*>(lf) : end;
}

}  // namespace

// Every line feed ends a line, and bytes after the last one are a line of their own: a
// count of line feeds, which the compiler vectorises, where a search line by line costs a
// call a word (5 million of them in the high-vocabulary corpus).
std::uint32_t CountLines(const unsigned char* image, std::uint32_t size) {
  const auto feeds = static_cast<std::uint32_t>(std::count(image, image + size, '\n'));
  return size > 0 && image[size - 1] != '\n' ? feeds + 1 : feeds;
}

std::uint32_t IndexLines(unsigned char* image, std::uint32_t size, SortEntry* index) {
  std::uint32_t lines = 0;
  unsigned char* const end = image + size;
  for (unsigned char* line = image; line < end;) {
    unsigned char* const stop = const_cast<unsigned char*>(LineEnd(line, end));
    index[lines++] = line;
    *(stop > line ? stop - 1 : stop) = '\0';
    if (stop == end) break;
    line = stop + 1;
  }
  return lines;
}

void CutIntoLinePieces(const unsigned char* image, std::uint32_t size, std::size_t wanted, LinePieces& pieces) {
  wanted = std::clamp<std::size_t>(wanted, 1, MaxLinePieces);
  pieces.Count = 0;
  std::uint32_t start = 0;
  for (std::size_t k = 1; k <= wanted && start < size; ++k) {
    std::uint32_t end = static_cast<std::uint32_t>(std::uint64_t{size} * k / wanted);
    if (end <= start) continue;
    if (k < wanted) {
      // The piece ends just after the first line feed from its nominal end on.
      const unsigned char* const lf = LineEnd(image + end - 1, image + size);
      end = lf == image + size ? size : static_cast<std::uint32_t>(lf - image) + 1;
    }
    pieces.Start[pieces.Count++] = start;
    start = end;
  }
  pieces.Start[pieces.Count] = size;
}

std::uint32_t CountPieceLines(const unsigned char* image, LinePieces& pieces, unsigned threads) {
  platform::ForEachSideBySide(pieces.Count, threads, [&](std::size_t k) {
    pieces.Lines[k] = CountLines(image + pieces.Start[k], pieces.Start[k + 1] - pieces.Start[k]);
  });
  std::uint32_t lines = 0;
  for (std::size_t k = 0; k < pieces.Count; ++k) lines += pieces.Lines[k];
  return lines;
}

std::uint32_t IndexPieceLines(unsigned char* image, const LinePieces& pieces, SortEntry* index, unsigned threads) {
  std::uint32_t first[MaxLinePieces + 1] = {};
  for (std::size_t k = 0; k < pieces.Count; ++k) first[k + 1] = first[k] + pieces.Lines[k];
  platform::ForEachSideBySide(pieces.Count, threads, [&](std::size_t k) {
    IndexLines(image + pieces.Start[k], pieces.Start[k + 1] - pieces.Start[k], index + first[k]);
  });
  return first[pieces.Count];
}

ReloadOutcome LoadWordList(const platform::FileAt& place, const platform::FileIdentity& written, WordList& list, std::FILE* console) {
  platform::FileIdentity opened;
  std::FILE* const file = platform::OpenWrittenForReading(place, &opened);
  if (file == nullptr) return errno == ELOOP ? ReloadOutcome::OtherFile : ReloadOutcome::CannotOpen;
  if (opened.Device != written.Device || opened.Inode != written.Inode) {
    platform::CloseStream(file);
    return ReloadOutcome::OtherFile;
  }
  std::uint64_t size = 0;
  if (!platform::MeasureStream(file, &size)) {
    platform::CloseStream(file);
    return ReloadOutcome::CannotOpen;
  }
  if (size > UINT32_MAX) {
    platform::CloseStream(file);
    return ReloadOutcome::ImageRefused;
  }
  list.ImageSize = static_cast<std::uint32_t>(size);
  list.ListImage = static_cast<unsigned char*>(AllocateBlock(size));
  if (list.ListImage == nullptr) {
    platform::CloseStream(file);
    return ReloadOutcome::ImageRefused;
  }
  shared::PrintWordMemory(console, (size >> 20) + 1);
  const bool read = platform::ReadExactly(file, list.ListImage, list.ImageSize);
  platform::CloseStream(file);
  if (!read) return ReloadOutcome::CannotRead;

  // Counting and indexing the 5 million lines of a high-vocabulary list took 0.1 s on one
  // thread; the pieces are done side by side.
  const unsigned cpus = platform::UsableCpus();
  LinePieces pieces;
  CutIntoLinePieces(list.ListImage, list.ImageSize, list.ImageSize < SharedImageBytes ? 1 : std::min<unsigned>(cpus, MaxLinePieces),
                    pieces);
  const std::uint32_t count = CountPieceLines(list.ListImage, pieces, cpus);
  list.LineIndex = static_cast<SortEntry*>(AllocateBlock(std::uint64_t{count} * sizeof(SortEntry)));
  if (list.LineIndex == nullptr) return ReloadOutcome::IndexRefused;
  // The figure counts 4 bytes per entry, whatever an entry's size in this build.
  shared::PrintPointerMemory(console, ((std::uint64_t{count} * 4) >> 20) + 1);
  list.LineCount = IndexPieceLines(list.ListImage, pieces, list.LineIndex, cpus);
  return ReloadOutcome::Loaded;
}

void ReleaseWordList(WordList& list) {
  std::free(list.ListImage);
  std::free(list.LineIndex);
  list = WordList{};
}

}  // namespace sort
