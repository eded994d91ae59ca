// gzip: members one after another, each with its header, CRC-32 and length checked, through
// zlib; NUL bytes from the end of a member to the end of the file are padding (as tape and
// block devices write it, and gzip reads it), any other byte there is damage. Memory: zlib's state and its 32 KiB window, about 45 KiB a decoder. A small file of
// one member is inflated whole by libdeflate where the build has it (GzipWhole.cpp).
//
// A large gzip file is read by its members (UnitPipeline.h): a member's start is only known
// once the member before it has been inflated, so the finder takes every place ahead
// where a gzip header begins (1F 8B, deflate, flags without the reserved bits) as a
// candidate, workers inflate members from there, and the reader keeps a member's text
// only when the member before it ended exactly there (any other is thrown away, and a
// member no worker started where it is wanted is inflated by the reader, in order). A
// file of one member is inflated by one worker, unless it is large enough and the CPUs
// many enough for the span pipeline (SpanPipeline.h), which reads it before this does. Each member is inflated by ISA-L where
// the build has it (GzipIsal.cpp), by zlib otherwise. NUL bytes from a member's end to
// the file's end are padding, as the streaming decoder reads them.
#if QUORVICK_HAVE_GZIP
#include <zlib.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "collect/text/DecodeTuning.h"
#include "collect/text/FormRecord.h"
#include "collect/text/GzipInflaters.h"
#include "collect/text/MemberUnits.h"
#include "collect/text/UnitCandidates.h"
#include "platform/FileAccess.h"
#include "shared/CheckedResize.h"

namespace collect {

namespace {

bool Magic(const unsigned char* head, std::size_t count) { return count >= 2 && head[0] == 0x1F && head[1] == 0x8B; }

#if QUORVICK_HAVE_GZIP

// 16 + 15: a gzip wrapper (header, CRC-32 and length checked) around a 32 KiB window.
constexpr int GzipWindowBits = 16 + 15;

struct GzipState {
  z_stream Z{};
  bool Padding = false;  // a NUL byte stood where a member would start
};

TextFailure FailureOf(int result) {
  return {result == Z_MEM_ERROR ? FailureKind::MemoryRefused : FailureKind::Unreadable, 0, 0};
}

void* Create(std::uint64_t, TextFailure* failure) {
  auto* const state = new (std::nothrow) GzipState;
  if (state == nullptr) {
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  const int result = inflateInit2(&state->Z, GzipWindowBits);
  if (result != Z_OK) {
    *failure = FailureOf(result);
    delete state;
    return nullptr;
  }
  return state;
}

bool StartMember(void* state, const unsigned char* head, std::size_t count, bool first, TextFailure* failure) {
  if (first) return true;
  static_cast<GzipState*>(state)->Padding = count > 0 && head[0] == 0;
  const int result = inflateReset(&static_cast<GzipState*>(state)->Z);
  if (result == Z_OK) return true;
  *failure = FailureOf(result);
  return false;
}

// Padding: NUL bytes taken to the file's end, where it ends as a member would.
FormStep Pad(const unsigned char* in, std::size_t inCount, bool inputEnds) {
  FormStep step;
  for (std::size_t i = 0; i < inCount; ++i) {
    if (in[i] != 0) {
      step.Failure = {FailureKind::Unreadable, 0, 0};
      return step;
    }
  }
  step.Consumed = inCount;
  step.MemberEnd = inputEnds;
  return step;
}

FormStep Step(void* state, const unsigned char* in, std::size_t inCount, unsigned char* out, std::size_t outCount,
              bool inputEnds) {
  if (static_cast<GzipState*>(state)->Padding) return Pad(in, inCount, inputEnds);
  z_stream& z = static_cast<GzipState*>(state)->Z;
  // zlib counts in 32 bits; the pieces here are far smaller.
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(inCount);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outCount);
  const int result = inflate(&z, Z_NO_FLUSH);
  FormStep step;
  step.Consumed = inCount - z.avail_in;
  step.Produced = outCount - z.avail_out;
  step.MemberEnd = result == Z_STREAM_END;
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) step.Failure = FailureOf(result);
  return step;
}

void Release(void* state) {
  if (state == nullptr) return;
  inflateEnd(&static_cast<GzipState*>(state)->Z);
  delete static_cast<GzipState*>(state);
}

constexpr StreamForm Stream{0, Create, StartMember, Step, Release, nullptr, nullptr};
bool Suits(int, std::uint64_t) { return true; }

struct Finder {
  int Fd = -1;
  std::uint64_t DiskSize = 0;
  std::uint64_t From = 0;  // the next byte to look at
  std::vector<unsigned char> Window;  // the file's bytes [WindowAt, WindowAt + WindowLength)
  std::uint64_t WindowAt = 0;
  std::size_t WindowLength = 0;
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
  // Without memory for its window the finder finds no more: the reader inflates the
  // members after those found, in order.
  if (f.Window.empty() && !shared::CheckedResize(f.Window, FinderWindowBytes + 4)) return Exhausted;
  const std::uint64_t stop = std::min(f.DiskSize, f.From + FinderStrideBytes);
  while (f.From + 4 <= f.DiskSize) {
    if (f.From >= stop) return NotYet;
    // The window is read again only when the look has passed its last whole header, so
    // that many small members cost one read a window, not one a member.
    if (f.From < f.WindowAt || f.From + 4 > f.WindowAt + f.WindowLength) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(FinderWindowBytes + 3, f.DiskSize - f.From));
      if (!platform::ReadDescriptorAt(f.Fd, f.Window.data(), length, f.From)) return Exhausted;
      f.WindowAt = f.From;
      f.WindowLength = length;
    }
    const unsigned char* const w = f.Window.data();
    const std::size_t last = f.WindowLength - 3;
    const auto first = static_cast<std::size_t>(f.From - f.WindowAt);
    for (const unsigned char* at = w + first; at < w + last;) {
      at = static_cast<const unsigned char*>(std::memchr(at, 0x1F, static_cast<std::size_t>(w + last - at)));
      if (at == nullptr) break;
      if (at[1] == 0x8B && at[2] == 8 && (at[3] & 0xE0) == 0) {
        span->Begin = (f.WindowAt + static_cast<std::uint64_t>(at - w)) * 8;
        span->Limit = NoUnitLimit;
        span->Tag = 0;
        f.From = f.WindowAt + static_cast<std::uint64_t>(at - w) + 1;
        return Found;
      }
      ++at;
    }
    f.From = f.WindowAt + last;
  }
  return Exhausted;
}

void ReleaseFinder(void* finder) { delete static_cast<Finder*>(finder); }

const StreamForm& Inflater() {
  const StreamForm* const isal = GzipIsalInflater();
  return isal != nullptr ? *isal : Stream;
}

void* CreateDecoder(std::uint64_t diskSize, TextFailure* failure) {
  return CreateMemberDecoder(Inflater(), diskSize, failure, true);
}

// A member decoded again by zlib, which decodes every whole symbol it has, for the exact
// text at a share cut where ISA-L may have held some back (DiskShares.h). Resumed from
// cut to cut of the same member, so that a file whose marks fall in every slack costs
// at most one more pass over it. Memory: zlib's state and 128 KiB, made at the first need.
struct CutDecoder {
  z_stream Z{};
  bool Ready = false;  // zlib's state is made
  bool Going = false;  // the member at Begin is decoded from its first byte up to Fed
  std::uint64_t Begin = 0;
  std::uint64_t Fed = 0;
  unsigned char In[1 << 16];
  unsigned char Out[1 << 16];
};

bool DecodeUpTo(CutDecoder& c, int fd, std::uint64_t cut) {
  while (c.Fed < cut) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof c.In, cut - c.Fed));
    if (!platform::ReadDescriptorAt(fd, c.In, count, c.Fed)) return false;
    c.Z.next_in = c.In;
    c.Z.avail_in = static_cast<uInt>(count);
    int result = Z_OK;
    do {
      c.Z.next_out = c.Out;
      c.Z.avail_out = sizeof c.Out;
      result = inflate(&c.Z, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
    } while (result == Z_OK && (c.Z.avail_in > 0 || c.Z.avail_out == 0));
    if (result == Z_STREAM_END) return true;  // the cut lies in the trailer
    c.Fed += count;
  }
  return true;
}

// The order of members: that of units side by side, and the file's bytes read last where
// a member starts, so that many small members cost a read a few KiB, not one a member.
struct GzipOrder {
  void* Adjacent = nullptr;
  CutDecoder* Cut = nullptr;
  std::uint64_t HeadAt = 0;
  std::size_t HeadLength = 0;
  unsigned char Head[4096];
};

void* CreateOrder(std::uint64_t diskSize) {
  auto* const order = new (std::nothrow) GzipOrder;
  if (order == nullptr) return nullptr;
  order->Adjacent = CreateAdjacentOrder(diskSize);
  if (order->Adjacent != nullptr) return order;
  delete order;
  return nullptr;
}

void ReleaseOrder(void* opaque) {
  auto* const order = static_cast<GzipOrder*>(opaque);
  ReleaseAdjacentOrder(order->Adjacent);
  if (order->Cut != nullptr && order->Cut->Ready) inflateEnd(&order->Cut->Z);
  delete order->Cut;
  delete order;
}

bool CutText(void* opaque, int fd, std::uint64_t unitBegin, std::uint64_t cut, std::uint64_t* text) {
  auto& order = *static_cast<GzipOrder*>(opaque);
  if (order.Cut == nullptr) order.Cut = new (std::nothrow) CutDecoder;
  if (order.Cut == nullptr) return false;
  CutDecoder& c = *order.Cut;
  if (!c.Ready) {
    if (inflateInit2(&c.Z, GzipWindowBits) != Z_OK) return false;
    c.Ready = true;
  }
  if (!c.Going || c.Begin != unitBegin || c.Fed > cut) {
    if (inflateReset(&c.Z) != Z_OK) return false;
    c.Going = true;
    c.Begin = c.Fed = unitBegin;
  }
  if (!DecodeUpTo(c, fd, cut)) {
    c.Going = false;
    return false;
  }
  *text = c.Z.total_out;
  return true;
}

// What follows a member: as for units side by side, but NUL bytes to the file's end are
// padding, and the file ends after the member.
UnitGap Between(void* opaque, int fd, const UnitStep* previous, UnitSpan* next) {
  auto& order = *static_cast<GzipOrder*>(opaque);
  const UnitGap gap = BetweenAdjacentUnits(order.Adjacent, fd, previous, next);
  if (gap != UnitGap::Next || previous == nullptr) return gap;
  const std::uint64_t diskSize = AdjacentOrderDiskSize(order.Adjacent);
  std::uint64_t at = next->Begin / 8;
  if (at < order.HeadAt || at >= order.HeadAt + order.HeadLength) {
    order.HeadAt = at;
    order.HeadLength = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof order.Head, diskSize - at));
    if (!platform::ReadDescriptorAt(fd, order.Head, order.HeadLength, at)) {
      order.HeadLength = 0;
      return UnitGap::Damaged;
    }
  }
  if (order.Head[at - order.HeadAt] != 0) return UnitGap::Next;  // a member, or damage its decoder finds
  unsigned char bytes[4096];
  while (at < diskSize) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, diskSize - at));
    if (!platform::ReadDescriptorAt(fd, bytes, count, at)) return UnitGap::Damaged;
    if (!std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; })) return UnitGap::Damaged;
    at += count;
  }
  return UnitGap::FileEnds;
}

constexpr UnitForm Units{Suits, CreateFinder, FindNext, ReleaseFinder, CreateDecoder, BeginMember, StepMember,
                         ReleaseMemberDecoder, CreateOrder, Between, ReleaseOrder, true, nullptr,
                         nullptr, CutText};

FormRecord Record() { return {"gzip", "QUORVICK_GZIP", Magic, &Stream, GzipWholeInflater(), &Units}; }
#else
FormRecord Record() { return {"gzip", "QUORVICK_GZIP", Magic, nullptr, nullptr, nullptr}; }
#endif

}  // namespace

const FormRecord& GzipForm() {
  static const FormRecord record = Record();
  return record;
}

}  // namespace collect
