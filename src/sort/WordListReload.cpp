#include "sort/WordListReload.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "platform/FileAccess.h"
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

ReloadOutcome LoadWordList(const char* path, const platform::FileIdentity& written, WordList& list, std::FILE* console) {
  platform::FileIdentity opened;
  std::FILE* const file = platform::OpenWrittenForReading(path, &opened);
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

  const std::uint32_t count = CountLines(list.ListImage, list.ImageSize);
  list.LineIndex = static_cast<SortEntry*>(AllocateBlock(std::uint64_t{count} * sizeof(SortEntry)));
  if (list.LineIndex == nullptr) return ReloadOutcome::IndexRefused;
  // The figure counts 4 bytes per entry, whatever an entry's size in this build.
  shared::PrintPointerMemory(console, ((std::uint64_t{count} * 4) >> 20) + 1);
  list.LineCount = IndexLines(list.ListImage, list.ImageSize, list.LineIndex);
  return ReloadOutcome::Loaded;
}

void ReleaseWordList(WordList& list) {
  std::free(list.ListImage);
  std::free(list.LineIndex);
  list = WordList{};
}

}  // namespace sort
