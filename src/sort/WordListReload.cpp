#include "sort/WordListReload.h"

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

std::uint32_t CountLines(const unsigned char* image, std::uint32_t size) {
  std::uint32_t lines = 0;
  const unsigned char* const end = image + size;
  for (const unsigned char* line = image; line < end; ++lines) {
    const unsigned char* const stop = LineEnd(line, end);
    if (stop == end) return lines + 1;
    line = stop + 1;
  }
  return lines;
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
