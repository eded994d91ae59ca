// A large gzip file read by its members (UnitPipeline.h): a member's start is only known
// once the member before it has been inflated, so the finder takes every place ahead
// where a gzip header begins (1F 8B, deflate, flags without the reserved bits) as a
// candidate, workers inflate members from there, and the reader keeps a member's text
// only when the member before it ended exactly there (any other is thrown away, and a
// member no worker started where it is wanted is inflated by the reader, in order). A
// file of one member is inflated by one worker. Each member is inflated by ISA-L where
// the build has it (GzipIsal.cpp), by zlib otherwise. NUL bytes from a member's end to
// the file's end are padding, as the streaming decoder reads them (GzipDecoder.cpp).
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "collect/text/DecoderForms.h"
#include "collect/text/UnitPipeline.h"
#include "platform/FileAccess.h"

namespace collect {

namespace {

constexpr std::size_t WindowBytes = std::size_t{1} << 20;
// Bytes a finder's call looks through before it says NotYet.
constexpr std::size_t FindStride = std::size_t{8} << 20;

const StreamForm& Inflater() {
#if QUORVICK_HAVE_ISAL
  return GzipIsalStreamForm();
#else
  return GzipStreamForm();
#endif
}

bool Suits(int, std::uint64_t) { return true; }

struct Finder {
  int Fd = -1;
  std::uint64_t DiskSize = 0;
  std::uint64_t From = 0;  // the next byte to look at
  std::vector<unsigned char> Window;
};

void* CreateFinder(int fd, std::uint64_t diskSize) {
  auto* const finder = new (std::nothrow) Finder;
  if (finder == nullptr) return nullptr;
  finder->Fd = fd;
  finder->DiskSize = diskSize;
  return finder;
}

int FindHeader(Finder& f, UnitSpan* span);

// The next candidate: a header found, or an extra one of the test seam before it.
int FindNext(void* opaque, UnitSpan* span) {
  auto& f = *static_cast<Finder*>(opaque);
  const std::uint64_t from = f.From;
  const int found = FindHeader(f, span);
  const std::uint64_t extra = NextExtraCandidate(from * 8);
  const std::uint64_t reached = found == Found ? span->Begin : f.From * 8;
  if (extra < reached || (found == Exhausted && extra < f.DiskSize * 8)) {
    *span = UnitSpan{extra / 8 * 8, NoUnitLimit, 0};
    f.From = extra / 8 + 1;
    return Found;
  }
  return found;
}

int FindHeader(Finder& f, UnitSpan* span) {
  if (f.Window.empty()) f.Window.resize(WindowBytes + 4);
  const std::uint64_t stop = std::min(f.DiskSize, f.From + FindStride);
  while (f.From + 4 <= f.DiskSize) {
    if (f.From >= stop) return NotYet;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(WindowBytes + 3, f.DiskSize - f.From));
    if (!platform::ReadDescriptorAt(f.Fd, f.Window.data(), length, f.From)) return Exhausted;
    const unsigned char* const w = f.Window.data();
    const std::size_t last = length - 3;
    for (const unsigned char* at = w; at < w + last;) {
      at = static_cast<const unsigned char*>(std::memchr(at, 0x1F, static_cast<std::size_t>(w + last - at)));
      if (at == nullptr) break;
      if (at[1] == 0x8B && at[2] == 8 && (at[3] & 0xE0) == 0) {
        span->Begin = (f.From + static_cast<std::uint64_t>(at - w)) * 8;
        span->Limit = NoUnitLimit;
        span->Tag = 0;
        f.From += static_cast<std::uint64_t>(at - w) + 1;
        return Found;
      }
      ++at;
    }
    f.From += last;
  }
  return Exhausted;
}

void ReleaseFinder(void* finder) { delete static_cast<Finder*>(finder); }

void* CreateDecoder(std::uint64_t diskSize, TextFailure* failure) { return CreateMemberDecoder(Inflater(), diskSize, failure); }

// What follows a member: as for units side by side, but NUL bytes to the file's end are
// padding, and the file ends after the member.
UnitGap Between(void* order, int fd, const UnitStep* previous, UnitSpan* next) {
  const UnitGap gap = BetweenAdjacentUnits(order, fd, previous, next);
  if (gap != UnitGap::Next || previous == nullptr) return gap;
  const std::uint64_t diskSize = AdjacentOrderDiskSize(order);
  unsigned char bytes[4096];
  std::uint64_t at = next->Begin / 8;
  if (!platform::ReadDescriptorAt(fd, bytes, 1, at)) return UnitGap::Damaged;
  if (bytes[0] != 0) return UnitGap::Next;  // a member, or damage its decoder finds
  while (at < diskSize) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, diskSize - at));
    if (!platform::ReadDescriptorAt(fd, bytes, count, at)) return UnitGap::Damaged;
    if (!std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; })) return UnitGap::Damaged;
    at += count;
  }
  return UnitGap::FileEnds;
}

constexpr UnitForm Units{Suits, CreateFinder, FindNext, ReleaseFinder, CreateDecoder, BeginMember, StepMember,
                         ReleaseMemberDecoder, CreateAdjacentOrder, Between, ReleaseAdjacentOrder};

}  // namespace

const UnitForm& GzipUnitForm() { return Units; }

}  // namespace collect
