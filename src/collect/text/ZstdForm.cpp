// zstd through libzstd: frames one after another, skippable frames among them, each
// checksum verified. Memory: the frame's window, which its header states and which is
// checked here before the library sees the frame:
//   - up to 128 MiB (the library's default, and every window the stock tool writes
//     without --long) in every decoder;
//   - up to 1 GiB (--long=30) for a large file (LargeFileBytes on disk), and for one file
//     at a time: the scan decodes such files only in list order, one after another (the smaller
//     ones are decoded side by side, FilesAhead.h), and the first decoder to take a large
//     window holds it until it is released;
//   - larger windows are refused, with the window's size.
//
// A large file of several frames (as pzstd or concatenation makes it) is read by its
// frames (UnitPipeline.h): the finder walks the frames' and blocks' headers, without
// decoding, to each frame's end, and workers decode the frames side by side, those with
// windows up to ZstdUnitWindowBytes (DecodeTuning.h); a frame with a larger window, or one whose headers do not
// lead to its end, is left to the reader, which decodes it in order. A file of one frame
// streams as any other.
#if QUORVICK_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

#include <atomic>
#include <cstring>
#include <new>

#include "collect/text/DecodeTuning.h"
#include "collect/text/FormRecord.h"
#include "collect/text/MemberUnits.h"
#include "platform/FileAccess.h"

namespace collect {

namespace {

constexpr unsigned char FrameMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr unsigned char SkippableEnd[3] = {0x2A, 0x4D, 0x18};

// A frame's magic, or a skippable frame's (the low nibble of its first byte is free).
bool Magic(const unsigned char* head, std::size_t count) {
  if (count < 4) return false;
  return std::memcmp(head, FrameMagic, 4) == 0 || ((head[0] & 0xF0) == 0x50 && std::memcmp(head + 1, SkippableEnd, 3) == 0);
}

#if QUORVICK_HAVE_ZSTD

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t UsualWindowBytes = std::uint64_t{1} << 27;
constexpr int LargeWindowLog = 30;
constexpr std::uint64_t LargeWindowBytes = std::uint64_t{1} << LargeWindowLog;
// The longest frame header: magic, descriptor, window, dictionary id, content size.
constexpr std::size_t FrameHeadBytes = 4 + 1 + 1 + 4 + 8;

// Whether a decoder holds the one large window.
std::atomic<bool> largeWindowTaken{false};

struct ZstdState {
  ZSTD_DStream* Stream = nullptr;
  std::uint64_t DiskSize = 0;
  bool HoldsLargeWindow = false;
};

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// A frame header as far as the bytes go: Frame when they start with a frame's magic and
// its descriptor; its length, its flags, and the window it states (0 when the bytes that
// state it are not all there: the library judges those).
struct FrameHeader {
  bool Frame = false;
  std::size_t Bytes = 0;  // magic, descriptor, window byte (unless single-segment), dictionary id, content size
  std::uint64_t Window = 0;
  bool Checksum = false;
  bool Reserved = false;  // the reserved bit of the descriptor
};

FrameHeader ParseFrameHeader(const unsigned char* head, std::size_t count) {
  FrameHeader h;
  if (count < 5 || Le32(head) != 0xFD2FB528u) return h;
  h.Frame = true;
  const unsigned descriptor = head[4];
  const unsigned contentFlag = descriptor >> 6;
  const bool singleSegment = (descriptor & 0x20) != 0;
  static constexpr std::size_t DictionaryBytes[] = {0, 1, 2, 4};
  static constexpr std::size_t ContentBytes[] = {0, 2, 4, 8};
  const std::size_t contentBytes = contentFlag == 0 ? (singleSegment ? 1 : 0) : ContentBytes[contentFlag];
  const std::size_t contentAt = 5 + (singleSegment ? 0 : 1) + DictionaryBytes[descriptor & 3];
  h.Bytes = contentAt + contentBytes;
  h.Checksum = (descriptor & 4) != 0;
  h.Reserved = (descriptor & 0x08) != 0;
  if (!singleSegment) {
    if (count < 6) return h;
    const unsigned window = head[5];
    const unsigned log = 10 + (window >> 3);
    const std::uint64_t base = std::uint64_t{1} << log;
    h.Window = base + (base / 8) * (window & 7);
    return h;
  }
  // A single segment's window is its content size.
  if (count < h.Bytes) return h;
  std::uint64_t content = 0;
  for (std::size_t i = contentBytes; i > 0; --i) content = (content << 8) | head[contentAt + i - 1];
  h.Window = contentBytes == 2 ? content + 256 : content;
  return h;
}

void* Create(std::uint64_t diskSize, TextFailure* failure) {
  auto* const state = new (std::nothrow) ZstdState;
  if (state != nullptr) state->Stream = ZSTD_createDStream();
  if (state == nullptr || state->Stream == nullptr) {
    delete state;
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  state->DiskSize = diskSize;
  // The library's own bound stays above every window allowed here; the frames' windows
  // are judged by StartMember.
  if (ZSTD_isError(ZSTD_initDStream(state->Stream)) != 0 ||
      ZSTD_isError(ZSTD_DCtx_setParameter(state->Stream, ZSTD_d_windowLogMax, LargeWindowLog)) != 0) {
    ZSTD_freeDStream(state->Stream);
    delete state;
    failure->Kind = FailureKind::Unreadable;
    return nullptr;
  }
  return state;
}

// The library goes from one frame to the next by itself; each frame's window is checked
// here before it does.
bool StartMember(void* opaque, const unsigned char* head, std::size_t count, bool, TextFailure* failure) {
  auto& state = *static_cast<ZstdState*>(opaque);
  const std::uint64_t window = ParseFrameHeader(head, count).Window;
  if (window <= UsualWindowBytes) return true;
  const bool mayHoldLarge = state.DiskSize > LargeFileBytes;
  if (window <= LargeWindowBytes && mayHoldLarge && (state.HoldsLargeWindow || !largeWindowTaken.exchange(true))) {
    state.HoldsLargeWindow = true;
    return true;
  }
  failure->Kind = FailureKind::WindowTooLarge;
  failure->WindowMiB = (window + MiB - 1) / MiB;
  failure->LimitMiB = static_cast<std::uint32_t>((mayHoldLarge && window > LargeWindowBytes ? LargeWindowBytes : UsualWindowBytes) / MiB);
  return false;
}

TextFailure FailureOf(std::size_t result) {
  if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) return {FailureKind::MemoryRefused, 0, 0};
  return {FailureKind::Unreadable, 0, 0};
}

// A return of 0 says that a frame has ended and all of its text has been delivered.
FormStep Step(void* state, const unsigned char* in, std::size_t inCount, unsigned char* out, std::size_t outCount, bool) {
  ZSTD_inBuffer input{in, inCount, 0};
  ZSTD_outBuffer output{out, outCount, 0};
  const std::size_t result = ZSTD_decompressStream(static_cast<ZstdState*>(state)->Stream, &output, &input);
  FormStep step;
  step.Consumed = input.pos;
  step.Produced = output.pos;
  if (ZSTD_isError(result) != 0) {
    step.Failure = FailureOf(result);
  } else {
    step.MemberEnd = result == 0;
  }
  return step;
}

void Release(void* opaque) {
  if (opaque == nullptr) return;
  auto* const state = static_cast<ZstdState*>(opaque);
  if (state->HoldsLargeWindow) largeWindowTaken.store(false);
  ZSTD_freeDStream(state->Stream);
  delete state;
}

constexpr StreamForm Record{FrameHeadBytes, Create, StartMember, Step, Release, nullptr, nullptr};

struct Frame {
  std::uint64_t End = 0;
  std::uint64_t Window = 0;
  bool Skippable = false;
};

// The file's bytes as the finder reads them: through a window of 4 KiB that the headers of
// the next small frames are taken from too, so that many small frames cost a read a few
// KiB, not two a frame; without a window (null Bytes), read where they are asked for.
struct HeaderBytes {
  int Fd = -1;
  std::uint64_t DiskSize = 0;
  unsigned char* Bytes = nullptr;
  std::size_t Capacity = 0;
  std::uint64_t At = 0;
  std::size_t Length = 0;
};

bool ReadHeader(HeaderBytes& w, unsigned char* to, std::size_t count, std::uint64_t at) {
  if (w.Bytes == nullptr) return platform::ReadDescriptorAt(w.Fd, to, count, at);
  if (at < w.At || at + count > w.At + w.Length) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(w.Capacity, w.DiskSize - at));
    w.Length = 0;
    if (length < count || !platform::ReadDescriptorAt(w.Fd, w.Bytes, length, at)) return false;
    w.At = at;
    w.Length = length;
  }
  std::memcpy(to, w.Bytes + (at - w.At), count);
  return true;
}

// The frame at `at`, from its headers and its blocks' headers; false when they do not
// lead to an end within the file.
bool FrameAt(HeaderBytes& bytes, std::uint64_t at, Frame* frame) {
  const std::uint64_t diskSize = bytes.DiskSize;
  unsigned char head[FrameHeadBytes] = {};
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(FrameHeadBytes, diskSize - at));
  if (count < 8 || !ReadHeader(bytes, head, count, at)) return false;
  const std::uint32_t magic = Le32(head);
  if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
    frame->Skippable = true;
    frame->Window = 0;
    frame->End = at + 8 + Le32(head + 4);
    return frame->End <= diskSize;
  }
  const FrameHeader header = ParseFrameHeader(head, count);
  if (!header.Frame || header.Reserved) return false;
  frame->Skippable = false;
  frame->Window = header.Window;
  const bool checksum = header.Checksum;
  std::uint64_t block = at + header.Bytes;
  for (;;) {
    unsigned char b[3];
    if (block + 3 > diskSize || !ReadHeader(bytes, b, 3, block)) return false;
    const std::uint32_t header = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
    const unsigned type = (header >> 1) & 3;
    if (type == 3) return false;
    block += 3 + (type == 1 ? 1 : header >> 3);
    if ((header & 1) != 0) break;
  }
  frame->End = block + (checksum ? 4 : 0);
  return frame->End <= diskSize;
}

// Only a file of at least two frames of text is read by its frames.
bool Suits(int fd, std::uint64_t diskSize) {
  std::uint64_t at = 0;
  unsigned frames = 0;
  HeaderBytes bytes{fd, diskSize};
  while (at < diskSize) {
    Frame frame;
    if (!FrameAt(bytes, at, &frame)) return false;
    if (!frame.Skippable && ++frames == 2) return true;
    at = frame.End;
  }
  return false;
}

struct FrameFinder {
  int Fd = -1;
  std::uint64_t DiskSize = 0;
  std::uint64_t At = 0;
  HeaderBytes Bytes;
  unsigned char Window[4096];
};

void* CreateFinder(int fd, std::uint64_t diskSize) {
  auto* const finder = new (std::nothrow) FrameFinder;
  if (finder == nullptr) return nullptr;
  finder->Fd = fd;
  finder->DiskSize = diskSize;
  finder->Bytes = HeaderBytes{fd, diskSize, finder->Window, sizeof finder->Window};
  return finder;
}

int FindNext(void* opaque, UnitSpan* span) {
  auto& finder = *static_cast<FrameFinder*>(opaque);
  while (finder.At < finder.DiskSize) {
    Frame frame;
    if (!FrameAt(finder.Bytes, finder.At, &frame)) return Exhausted;
    const std::uint64_t begin = finder.At;
    finder.At = frame.End;
    if (frame.Window <= ZstdUnitWindowBytes) {
      *span = UnitSpan{begin * 8, frame.End * 8, 0};
      return Found;
    }
  }
  return Exhausted;
}

void ReleaseFinder(void* finder) { delete static_cast<FrameFinder*>(finder); }

void* CreateFrameDecoder(std::uint64_t diskSize, TextFailure* failure) {
  return CreateMemberDecoder(Record, diskSize, failure);
}

constexpr UnitForm Units{Suits, CreateFinder, FindNext, ReleaseFinder, CreateFrameDecoder, BeginMember, StepMember,
                         ReleaseMemberDecoder, CreateAdjacentOrder, BetweenAdjacentUnits, ReleaseAdjacentOrder, true, nullptr,
                         nullptr, nullptr};

constexpr const StreamForm* StreamBuilt = &Record;
constexpr const UnitForm* UnitsBuilt = &Units;
#else
constexpr const StreamForm* StreamBuilt = nullptr;
constexpr const UnitForm* UnitsBuilt = nullptr;
#endif

constexpr FormRecord Form{"zstd", "QUORVICK_ZSTD", Magic, StreamBuilt, nullptr, UnitsBuilt};

}  // namespace

const FormRecord& ZstdForm() { return Form; }

}  // namespace collect
