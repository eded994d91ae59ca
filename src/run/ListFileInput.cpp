#include "run/ListFileInput.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/FileAccess.h"

namespace run {

namespace {

constexpr std::size_t CopyBytes = std::size_t{1} << 16;

// Copies a stream that cannot be measured into an anonymous temporary file, which can.
// The copy keeps no more of the list in memory than one piece, however long it is.
std::FILE* CopyToEnd(std::FILE* from, std::uint64_t* size) {
  std::FILE* const copy = std::tmpfile();
  if (copy == nullptr) return nullptr;
  static unsigned char piece[CopyBytes];
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = std::fread(piece, 1, sizeof piece, from);
    if (got > 0 && std::fwrite(piece, 1, got, copy) != got) break;
    total += got;
    if (got < sizeof piece) {
      if (std::ferror(from) != 0 || std::fflush(copy) != 0 || std::fseek(copy, 0, SEEK_SET) != 0) break;
      *size = total;
      return copy;
    }
  }
  std::fclose(copy);
  return nullptr;
}

}  // namespace

bool OpenListFile(const char* path, std::FILE** list, std::uint64_t* size) {
  *list = nullptr;
  if (std::strcmp(path, "-") == 0) {
    *list = CopyToEnd(stdin, size);
    return *list != nullptr;
  }
  if (platform::IsRegularFile(path)) {
    std::FILE* const file = platform::OpenForReading(path);
    if (file == nullptr) return false;
    if (!platform::MeasureStream(file, size)) {
      std::fclose(file);
      return false;
    }
    *list = file;
    return true;
  }
  struct stat status;
  if (stat(path, &status) != 0 || S_ISDIR(status.st_mode)) return false;
  std::FILE* const stream = std::fopen(path, "rb");
  if (stream == nullptr) return false;
  *list = CopyToEnd(stream, size);
  std::fclose(stream);
  return *list != nullptr;
}

}  // namespace run
