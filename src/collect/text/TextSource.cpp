#include "collect/text/TextSource.h"

#include <algorithm>
#include <atomic>

#include "collect/text/TextDecoders.h"
#include "platform/FileAccess.h"
#include "shared/Console.h"

namespace collect {

namespace {

std::atomic<std::uint64_t> OpenDescriptors{0};

// Plain text as the file holds it: exactly the measured bytes, or, for a file measured as
// empty that still yields bytes (a file of /proc), whatever it yields up to its end.
std::size_t ReadPlain(TextSource& source, unsigned char* buffer, std::size_t count, bool* failed) {
  if (source.DiskSize == 0) {
    const std::ptrdiff_t got = platform::ReadToEnd(source.Fd, buffer, count);
    if (got < 0) {
      *failed = true;
      source.Failure.Kind = FailureKind::Unreadable;
      return 0;
    }
    source.DiskRead += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, source.DiskSize - source.DiskRead));
  if (want == 0) return 0;
  if (!platform::ReadDescriptor(source.Fd, buffer, want)) {
    *failed = true;
    source.Failure.Kind = FailureKind::Unreadable;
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
  bool waited = false;
  const std::ptrdiff_t got = size == 0 ? 0 : platform::ReadStart(fd, head, sizeof head, &waited);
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
  TextDecoder* decoder = nullptr;
  if (form != TextForm::Plain) {
    // The decoders read whole pieces of the descriptor into buffers of their own.
    decoder = CreateDecoder(form, size, &source.Failure);
    if (decoder == nullptr && source.Failure.Kind == FailureKind::None) {
      platform::CloseDescriptor(fd);
      return SourceOpened::CannotOpen;
    }
  }
  source.Fd = fd;
  source.Form = form;
  source.DiskSize = size;
  source.Decoder = decoder;
  source.WaitedOnDisk = waited;
  OpenDescriptors.fetch_add(1, std::memory_order_relaxed);
  return SourceOpened::Opened;
}

std::size_t ReadTextSource(TextSource& source, unsigned char* buffer, std::size_t count, bool* failed,
                           TextLease* lease) {
  *failed = false;
  if (source.Fd < 0 || count == 0) return 0;
  if (source.Decoder == nullptr && source.Failure.Kind != FailureKind::None) {
    *failed = true;
    return 0;
  }
  if (source.Decoder == nullptr) {
    const std::size_t got = ReadPlain(source, buffer, count, failed);
    source.TextRead += got;
    return got;
  }
  const std::size_t got = DecodeText(*source.Decoder, source.Fd, buffer, count, &source.DiskRead, &source.Failure, lease);
  *failed = source.Failure.Kind != FailureKind::None;
  source.TextRead += got;
  return got;
}

void CloseTextSource(TextSource& source) {
  // The decoder first: it may be reading the file on a thread of its own.
  ReleaseDecoder(source.Decoder);
  if (source.Fd >= 0) CloseSourceDescriptor(source.Fd);
  source.Fd = -1;
  source.Decoder = nullptr;
}

std::uint64_t OpenSourceDescriptors() { return OpenDescriptors.load(std::memory_order_relaxed); }

void CloseSourceDescriptor(int fd) {
  platform::CloseDescriptor(fd);
  OpenDescriptors.fetch_sub(1, std::memory_order_relaxed);
}

void PrintSourceFailure(std::FILE* console, const char* path, const TextFailure& failure) {
  switch (failure.Kind) {
    case FailureKind::MemoryLimit: shared::PrintDecodeMemoryLimit(console, path, failure.LimitMiB); return;
    case FailureKind::MemoryRefused: shared::PrintDecodeMemoryRefused(console, path); return;
    case FailureKind::WindowTooLarge: shared::PrintDecodeWindowTooLarge(console, path, failure.WindowMiB, failure.LimitMiB); return;
    case FailureKind::None:
    case FailureKind::Unreadable: break;
  }
  shared::PrintCannotRead(console, path);
}

}  // namespace collect
