#include "collect/text/TextSource.h"

#include <unistd.h>

#include <algorithm>

#include "collect/text/TextDecoders.h"
#include "platform/FileAccess.h"

namespace collect {

namespace {

// Plain text as the file holds it: exactly the measured bytes, or, for a file measured as
// empty that still yields bytes (a file of /proc), whatever it yields up to its end.
std::size_t ReadPlain(TextSource& source, unsigned char* buffer, std::size_t count, bool* failed) {
  if (source.DiskSize == 0) {
    const std::ptrdiff_t got = platform::ReadToEnd(source.Fd, buffer, count);
    if (got < 0) {
      *failed = true;
      return 0;
    }
    source.DiskRead += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, source.DiskSize - source.DiskRead));
  if (want == 0) return 0;
  if (!platform::ReadDescriptor(source.Fd, buffer, want)) {
    *failed = true;
    return 0;
  }
  source.DiskRead += want;
  return want;
}

}  // namespace

SourceOpened OpenTextSource(const char* path, TextSource& source) {
  source = TextSource{};
  std::uint64_t size = 0;
  const int fd = platform::OpenMeasured(path, &size);
  if (fd < 0) return SourceOpened::CannotOpen;
  // The form is told by the first bytes alone; a file measured as empty is plain. They are
  // read where they stand, so the file stays at its start.
  unsigned char head[FormMagicBytes];
  const ssize_t got = size == 0 ? 0 : pread(fd, head, sizeof head, 0);
  if (got < 0) {
    platform::CloseDescriptor(fd);
    return SourceOpened::CannotOpen;
  }
  const TextForm form = RecogniseForm(head, static_cast<std::size_t>(got));
  if (form != TextForm::Plain && !FormBuilt(form)) {
    platform::CloseDescriptor(fd);
    source.Form = form;
    return SourceOpened::FormNotBuilt;
  }
  std::FILE* stream = nullptr;
  TextDecoder* decoder = nullptr;
  if (form != TextForm::Plain) {
    // The decoders read whole pieces into buffers of their own: with no stream buffer
    // between, a read is one system call.
    stream = fdopen(fd, "rb");
    if (stream == nullptr) {
      platform::CloseDescriptor(fd);
      return SourceOpened::CannotOpen;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    decoder = CreateDecoder(form, size);
    if (decoder == nullptr) {
      std::fclose(stream);
      return SourceOpened::CannotOpen;
    }
  }
  source.Fd = fd;
  source.Stream = stream;
  source.Form = form;
  source.DiskSize = size;
  source.Decoder = decoder;
  return SourceOpened::Opened;
}

std::size_t ReadTextSource(TextSource& source, unsigned char* buffer, std::size_t count, bool* failed) {
  *failed = false;
  if (source.Fd < 0 || count == 0) return 0;
  const std::size_t got = source.Decoder == nullptr
                              ? ReadPlain(source, buffer, count, failed)
                              : DecodeText(*source.Decoder, source.Stream, buffer, count, &source.DiskRead, failed);
  source.TextRead += got;
  return got;
}

void CloseTextSource(TextSource& source) {
  // The decoder first: it may be reading the file on a thread of its own.
  ReleaseDecoder(source.Decoder);
  if (source.Stream != nullptr) {
    std::fclose(source.Stream);
  } else if (source.Fd >= 0) {
    platform::CloseDescriptor(source.Fd);
  }
  source.Fd = -1;
  source.Stream = nullptr;
  source.Decoder = nullptr;
}

}  // namespace collect
