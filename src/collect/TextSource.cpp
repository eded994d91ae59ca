#include "collect/TextSource.h"

#include <unistd.h>

#include <algorithm>

#include "collect/TextDecoders.h"
#include "run/FileAccess.h"

namespace collect {

namespace {

// Plain text as the file holds it: exactly the measured bytes, or, for a file measured as
// empty that still yields bytes (a file of /proc), whatever it yields up to its end.
std::size_t ReadPlain(TextSource& source, unsigned char* buffer, std::size_t count, bool* failed) {
  if (source.DiskSize == 0) {
    const std::size_t got = std::fread(buffer, 1, count, source.File);
    if (got < count && std::ferror(source.File) != 0) {
      *failed = true;
      return 0;
    }
    source.DiskRead += got;
    return got;
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, source.DiskSize - source.DiskRead));
  if (want == 0) return 0;
  if (!run::ReadExactly(source.File, buffer, want)) {
    *failed = true;
    return 0;
  }
  source.DiskRead += want;
  return want;
}

}  // namespace

SourceOpened OpenTextSource(const char* path, TextSource& source) {
  source = TextSource{};
  std::FILE* const file = run::OpenForReading(path);
  std::uint64_t size = 0;
  if (file == nullptr || !run::MeasureStream(file, &size)) {
    if (file != nullptr) std::fclose(file);
    return SourceOpened::CannotOpen;
  }
  // The scan and the decoders read whole pieces into buffers of their own: with no stream
  // buffer between, a read is one system call.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // The form is told by the first bytes alone; a file measured as empty is plain. They are
  // read where they stand, so the file stays at its start.
  unsigned char head[FormMagicBytes];
  const ssize_t got = size == 0 ? 0 : pread(fileno(file), head, sizeof head, 0);
  if (got < 0) {
    std::fclose(file);
    return SourceOpened::CannotOpen;
  }
  const TextForm form = RecogniseForm(head, static_cast<std::size_t>(got));
  if (form != TextForm::Plain && !FormBuilt(form)) {
    std::fclose(file);
    source.Form = form;
    return SourceOpened::FormNotBuilt;
  }
  TextDecoder* decoder = nullptr;
  if (form != TextForm::Plain) {
    decoder = CreateDecoder(form, size);
    if (decoder == nullptr) {
      std::fclose(file);
      return SourceOpened::CannotOpen;
    }
  }
  source.File = file;
  source.Form = form;
  source.DiskSize = size;
  source.Decoder = decoder;
  return SourceOpened::Opened;
}

std::size_t ReadTextSource(TextSource& source, unsigned char* buffer, std::size_t count, bool* failed) {
  *failed = false;
  if (source.File == nullptr || count == 0) return 0;
  const std::size_t got = source.Decoder == nullptr
                              ? ReadPlain(source, buffer, count, failed)
                              : DecodeText(*source.Decoder, source.File, buffer, count, &source.DiskRead, failed);
  source.TextRead += got;
  return got;
}

void CloseTextSource(TextSource& source) {
  // The decoder first: it may be reading the file on a thread of its own.
  ReleaseDecoder(source.Decoder);
  if (source.File != nullptr) std::fclose(source.File);
  source.File = nullptr;
  source.Decoder = nullptr;
}

}  // namespace collect
