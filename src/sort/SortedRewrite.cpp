#include "sort/SortedRewrite.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "run/FileAccess.h"

namespace sort {

namespace {

void WriteLines(std::FILE* out, const SortEntry* index, std::uint32_t count) {
  constexpr std::size_t OutBytes = std::size_t{1} << 20;
  static char lines[OutBytes];
  std::size_t filled = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* const word = reinterpret_cast<const char*>(index[i]);
    const std::size_t length = std::strlen(word);
    if (filled + length + 2 > OutBytes) {
      std::fwrite(lines, 1, filled, out);
      filled = 0;
    }
    if (length + 2 > OutBytes) {  // a line longer than the buffer goes out by itself
      std::fwrite(word, 1, length, out);
      std::fwrite("\r\n", 1, 2, out);
      continue;
    }
    std::memcpy(lines + filled, word, length);
    lines[filled + length] = '\r';
    lines[filled + length + 1] = '\n';
    filled += length + 2;
  }
  std::fwrite(lines, 1, filled, out);
}

}  // namespace

RewriteOutcome RewriteSortedList(const char* path, const SortEntry* index, std::uint32_t count) {
  // A device is written in place.
  if (!run::IsRegularFile(path)) {
    std::FILE* const out = run::OpenStream(path, "wb+");
    if (out == nullptr) return RewriteOutcome::CannotCreate;
    WriteLines(out, index, count);
    return run::CloseWritten(out) ? RewriteOutcome::Written : RewriteOutcome::CannotWrite;
  }
  // Through a symbolic link the link's final target is the list, and it is replaced.
  const std::string target = run::LinkTarget(path);
  const std::string sortingPath = target + SortingSuffix;
  std::FILE* const out = run::OpenStream(sortingPath.c_str(), "wb");
  if (out == nullptr) return RewriteOutcome::CannotCreate;
  WriteLines(out, index, count);
  if (!run::CloseWritten(out) || std::rename(sortingPath.c_str(), target.c_str()) != 0) {
    std::remove(sortingPath.c_str());
    return RewriteOutcome::CannotWrite;
  }
  return RewriteOutcome::Written;
}

}  // namespace sort
