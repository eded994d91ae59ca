#include "run/ListFileInput.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/FileAccess.h"

namespace run {

namespace {

constexpr std::size_t CopyBytes = std::size_t{1} << 16;

// Where the copy of a list that cannot be measured goes: TMPDIR when it is set, else /tmp.
const char* CopyDirectory() {
  const char* const directory = std::getenv("TMPDIR");
  return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

// Copies a descriptor that cannot be measured into an unnamed file, which can. The copy
// keeps no more of the list in memory than one piece, however long it is.
std::FILE* CopyToEnd(int from, std::uint64_t* size) {
  const int copy = platform::CreateAnonymous(CopyDirectory());
  if (copy < 0) return nullptr;
  static unsigned char piece[CopyBytes];
  std::uint64_t total = 0;
  for (;;) {
    const std::ptrdiff_t got = platform::ReadToEnd(from, piece, sizeof piece);
    if (got < 0 || !platform::WriteDescriptor(copy, piece, static_cast<std::size_t>(got))) break;
    total += static_cast<std::uint64_t>(got);
    if (static_cast<std::size_t>(got) < sizeof piece) {
      *size = total;
      return platform::StreamFromDescriptor(copy);
    }
  }
  platform::CloseDescriptor(copy);
  return nullptr;
}

}  // namespace

bool OpenListFile(const char* path, std::FILE** list, std::uint64_t* size) {
  *list = nullptr;
  if (std::strcmp(path, "-") == 0) {
    // A standard input closed at the start reads /dev/null now: it names no list.
    if (platform::StandardInputWasClosed()) return false;
    *list = CopyToEnd(STDIN_FILENO, size);
    return *list != nullptr;
  }
  if (platform::IsRegularFile(path)) {
    std::FILE* const file = platform::OpenForReading(path);
    if (file == nullptr) return false;
    if (!platform::MeasureStream(file, size)) {
      platform::CloseStream(file);
      return false;
    }
    *list = file;
    return true;
  }
  const int stream = platform::OpenStreamForReading(path);
  if (stream < 0) return false;
  *list = CopyToEnd(stream, size);
  platform::CloseDescriptor(stream);
  return *list != nullptr;
}

}  // namespace run
