#include "sort/SortedRewrite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileAccess.h"
#include "platform/ReplacedFile.h"

namespace sort {

namespace {

constexpr std::size_t OutBytes = std::size_t{1} << 20;
// The sorted order visits the words all over the reloaded list, so each word is a cache
// miss: fetched this many words ahead, the misses overlap instead of following one
// another. Without it, writing the 5 million words of the high-vocabulary corpus
// (bench/large.sh vocab) took longer than sorting them.
constexpr std::uint32_t FetchAhead = 24;

bool WriteLines(std::FILE* out, char* lines, const SortEntry* index, std::uint32_t count) {
  bool written = true;
  std::size_t filled = 0;
  for (std::uint32_t i = 0; i < count && written; ++i) {
    if (i + FetchAhead < count) __builtin_prefetch(index[i + FetchAhead]);
    const char* const word = reinterpret_cast<const char*>(index[i]);
    const std::size_t length = std::strlen(word);
    if (filled + length + 2 > OutBytes) {
      written = platform::WriteBytes(out, lines, filled);
      filled = 0;
    }
    if (length + 2 > OutBytes) {  // a line longer than the buffer goes out by itself
      written = written && platform::WriteBytes(out, word, length) && platform::WriteBytes(out, "\r\n", 2);
      continue;
    }
    std::memcpy(lines + filled, word, length);
    lines[filled + length] = '\r';
    lines[filled + length + 1] = '\n';
    filled += length + 2;
  }
  return written && platform::WriteBytes(out, lines, filled);
}

}  // namespace

RewriteOutcome RewriteSortedList(const std::string& target, const platform::FileIdentity& written, const SortEntry* index,
                                 std::uint32_t count) {
  char* const lines = static_cast<char*>(std::malloc(OutBytes));
  if (lines == nullptr) return RewriteOutcome::BufferRefused;
  platform::ReplacedFile file;
  if (!platform::BeginRewrite(target, written, file)) {
    std::free(lines);
    return file.OtherFile ? RewriteOutcome::OtherFile : RewriteOutcome::CannotCreate;
  }
  const bool wrote = WriteLines(file.Stream, lines, index, count);
  std::free(lines);
  if (!wrote) {
    platform::AbandonReplacement(file);
    return RewriteOutcome::CannotWrite;
  }
  if (platform::FinishReplacement(file)) return RewriteOutcome::Written;
  return file.OtherFile ? RewriteOutcome::OtherFile : RewriteOutcome::CannotWrite;
}

}  // namespace sort
