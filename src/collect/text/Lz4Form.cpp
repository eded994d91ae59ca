// LZ4 frames through liblz4 (LZ4F_decompress): frames one after another, skippable frames
// among them, each block's checksum and each frame's content checksum verified where the
// frame has them; anything after a frame that is not another frame is damage. Memory: the
// format's own bound, blocks of at most 4 MiB, so about 8.2 MiB a decoder (a block's
// input and its text beside the 64 KiB the next block may refer to).
//
// A large file of several frames (concatenated, as `cat a.lz4 b.lz4` makes it) is read by
// its frames (UnitPipeline.h): the finder walks the frames' and blocks' headers, without
// decoding, to each frame's end, and workers decode the frames side by side, each worker
// within about 21 MiB (its decoder and at most 12 MiB of text). A file of one frame
// streams as any other. A file that starts with a skippable frame is taken as zstd,
// whose skippable frames are the same (FormTable.h tries zstd first).
#if QUORVICK_HAVE_LZ4
#include <lz4frame.h>
#endif

#include <cstring>
#include <new>

#include "collect/text/FormRecord.h"
#include "collect/text/MemberUnits.h"
#include "platform/FileAccess.h"

namespace collect {

namespace {

constexpr unsigned char FrameMagic[4] = {0x04, 0x22, 0x4D, 0x18};

// The frame's magic, then as far as the file goes a descriptor of version 01 with its
// reserved bit clear, and a block size of 64 KiB to 4 MiB with no other bit set.
bool Magic(const unsigned char* head, std::size_t count) {
  if (count < 4 || std::memcmp(head, FrameMagic, 4) != 0) return false;
  if (count > 4 && ((head[4] >> 6) != 1 || (head[4] & 0x02) != 0)) return false;
  return count <= 5 || ((head[5] & 0x8F) == 0 && (head[5] >> 4) >= 4);
}

#if QUORVICK_HAVE_LZ4

struct Lz4State {
  LZ4F_dctx* D = nullptr;
};

TextFailure FailureOf(std::size_t result) {
  // The library names its errors; a refused allocation is the only one that is no damage.
  if (std::strcmp(LZ4F_getErrorName(result), "ERROR_allocation_failed") == 0) return MemoryRefusedFailure;
  return UnreadableFailure;
}

void* Create(std::uint64_t, TextFailure* failure) {
  auto* const state = new (std::nothrow) Lz4State;
  if (state == nullptr || LZ4F_isError(LZ4F_createDecompressionContext(&state->D, LZ4F_VERSION)) != 0) {
    if (state != nullptr) LZ4F_freeDecompressionContext(state->D);
    delete state;
    *failure = MemoryRefusedFailure;
    return nullptr;
  }
  return state;
}

// The library goes from one frame to the next by itself, skippable ones too, and judges
// what follows a frame.
bool StartMember(void*, const unsigned char*, std::size_t, bool, TextFailure*) { return true; }

// A return of 0 says that a frame has ended and all of its text has been delivered.
FormStep Step(void* state, const unsigned char* in, std::size_t inCount, unsigned char* out, std::size_t outCount, bool) {
  std::size_t produced = outCount;
  std::size_t consumed = inCount;
  const std::size_t result = LZ4F_decompress(static_cast<Lz4State*>(state)->D, out, &produced, in, &consumed, nullptr);
  FormStep step;
  step.Consumed = consumed;
  step.Produced = produced;
  if (LZ4F_isError(result) != 0) {
    step.Failure = FailureOf(result);
  } else {
    step.MemberEnd = result == 0;
  }
  return step;
}

void Release(void* opaque) {
  if (opaque == nullptr) return;
  auto* const state = static_cast<Lz4State*>(opaque);
  LZ4F_freeDecompressionContext(state->D);
  delete state;
}

constexpr StreamForm Stream{0, Create, StartMember, Step, Release, nullptr, nullptr};

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// The end of the frame at `at`, from its header and its blocks' headers, and whether it is
// a skippable one; false when they do not lead to an end within the file.
bool FrameAt(int fd, std::uint64_t diskSize, std::uint64_t at, std::uint64_t* end, bool* skippable) {
  unsigned char head[8] = {};
  if (at + 8 > diskSize || !platform::ReadDescriptorAt(fd, head, 8, at)) return false;
  const std::uint32_t magic = Le32(head);
  *skippable = (magic & 0xFFFFFFF0u) == 0x184D2A50u;
  if (*skippable) {
    *end = at + 8 + Le32(head + 4);
    return *end <= diskSize;
  }
  if (!Magic(head, 6)) return false;
  const unsigned flags = head[4];
  const bool blockChecksum = (flags & 0x10) != 0;
  const bool contentChecksum = (flags & 0x04) != 0;
  // Magic, flags, block size, the content size and dictionary id where flagged, the
  // header's checksum.
  std::uint64_t block = at + 7 + ((flags & 0x08) != 0 ? 8 : 0) + ((flags & 0x01) != 0 ? 4 : 0);
  for (;;) {
    unsigned char size[4];
    if (block + 4 > diskSize || !platform::ReadDescriptorAt(fd, size, 4, block)) return false;
    const std::uint32_t word = Le32(size);
    block += 4;
    if (word == 0) break;  // the end mark
    block += (word & 0x7FFFFFFFu) + (blockChecksum ? 4 : 0);
  }
  *end = block + (contentChecksum ? 4 : 0);
  return *end <= diskSize;
}

// Only a file of at least two frames of text is read by its frames.
bool Suits(int fd, std::uint64_t diskSize) {
  std::uint64_t at = 0;
  unsigned frames = 0;
  while (at < diskSize) {
    std::uint64_t end = 0;
    bool skippable = false;
    if (!FrameAt(fd, diskSize, at, &end, &skippable)) return false;
    if (!skippable && ++frames == 2) return true;
    at = end;
  }
  return false;
}

struct FrameFinder {
  int Fd = -1;
  std::uint64_t DiskSize = 0;
  std::uint64_t At = 0;
};

void* CreateFinder(int fd, std::uint64_t diskSize) {
  auto* const finder = new (std::nothrow) FrameFinder;
  if (finder == nullptr) return nullptr;
  finder->Fd = fd;
  finder->DiskSize = diskSize;
  return finder;
}

// Each frame, a skippable one too (its decoder passes over it), is a unit.
int FindNext(void* opaque, UnitSpan* span) {
  auto& finder = *static_cast<FrameFinder*>(opaque);
  if (finder.At >= finder.DiskSize) return Exhausted;
  std::uint64_t end = 0;
  bool skippable = false;
  if (!FrameAt(finder.Fd, finder.DiskSize, finder.At, &end, &skippable)) return Exhausted;
  *span = UnitSpan{finder.At * 8, end * 8, 0};
  finder.At = end;
  return Found;
}

void ReleaseFinder(void* finder) { delete static_cast<FrameFinder*>(finder); }

void* CreateFrameDecoder(std::uint64_t diskSize, TextFailure* failure) {
  return CreateMemberDecoder(Stream, diskSize, failure);
}

constexpr UnitForm Units{Suits, CreateFinder, FindNext, ReleaseFinder, CreateFrameDecoder, BeginMember, StepMember,
                         ReleaseMemberDecoder, CreateAdjacentOrder, BetweenAdjacentUnits, ReleaseAdjacentOrder, false, nullptr,
                         nullptr, nullptr};

constexpr const StreamForm* StreamBuilt = &Stream;
constexpr const UnitForm* UnitsBuilt = &Units;
#else
constexpr const StreamForm* StreamBuilt = nullptr;
constexpr const UnitForm* UnitsBuilt = nullptr;
#endif

constexpr FormRecord Form{"lz4", "QUORVICK_LZ4", Magic, StreamBuilt, nullptr, UnitsBuilt};

}  // namespace

const FormRecord& Lz4Form() { return Form; }

}  // namespace collect
