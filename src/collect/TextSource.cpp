#include "collect/TextSource.h"

#include <cstring>

#include "run/FileAccess.h"

namespace collect {

SourceOpened OpenTextSource(const char* path, TextSource& source) {
  source = {};
  std::FILE* const file = run::OpenForReading(path);
  if (file == nullptr) return SourceOpened::CannotOpen;
  // The scan reads whole chunks into buffers of its own: with no stream buffer between,
  // a read is one system call and measuring reads nothing.
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::uint64_t size = 0;
  if (!run::MeasureStream(file, &size)) {
    std::fclose(file);
    return SourceOpened::CannotOpen;
  }
  source.File = file;
  source.Form = TextForm::Plain;
  source.DiskSize = size;
  return SourceOpened::Opened;
}

std::size_t ReadTextSource(TextSource& source, unsigned char* buffer, std::size_t count, bool* failed) {
  *failed = false;
  if (source.File == nullptr || count == 0) return 0;
  // A file measured as empty may still yield bytes (the files of /proc): it is read to
  // its end. Any other file delivers its measured size and no more.
  if (source.DiskSize == 0) {
    const std::size_t got = std::fread(buffer, 1, count, source.File);
    if (got == 0 && std::ferror(source.File) != 0) *failed = true;
    source.DiskRead += got;
    source.TextRead += got;
    return got;
  }
  const std::uint64_t left = source.DiskSize - source.DiskRead;
  const auto want = static_cast<std::size_t>(left < count ? left : count);
  if (want == 0) return 0;
  if (!run::ReadExactly(source.File, buffer, want)) {
    *failed = true;
    return 0;
  }
  source.DiskRead += want;
  source.TextRead += want;
  return want;
}

void CloseTextSource(TextSource& source) {
  if (source.File != nullptr) std::fclose(source.File);
  source = {};
}

}  // namespace collect
