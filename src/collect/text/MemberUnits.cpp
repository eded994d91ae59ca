#include "collect/text/MemberUnits.h"

#include <algorithm>
#include <new>

#include "collect/text/DecodeTuning.h"
#include "collect/text/DiskShares.h"
#include "platform/FileAccess.h"

namespace collect {

namespace {

// A unit's bytes are handed to the library in chunks of DecoderInputBytes from the unit's
// start, whatever was read before: so the library takes the same steps, and gives the same
// figures, in every layout. The chunks are taken from a window of twice that size, read
// again only when it does not hold the whole chunk, so that the next of many small members
// is taken from the bytes read already and the reads follow the file's bytes, not its units.
constexpr std::size_t MemberWindowBytes = 2 * DecoderInputBytes;

struct MemberDecoder {
  const StreamForm* Stream = nullptr;
  void* State = nullptr;
  std::uint64_t DiskSize = 0;
  std::uint64_t Begin = 0;     // the unit's first byte
  std::uint64_t At = 0;        // the next byte to hand on
  std::uint64_t ChunkEnd = 0;  // the end of the chunk handed on
  std::uint64_t WindowAt = 0;  // the window holds the file's bytes [WindowAt, WindowAt + WindowLength)
  std::size_t WindowLength = 0;
  bool Clean = true;           // the state is fresh, or its last member ended
  bool Used = false;           // the state has started a member
  bool Cuts = false;           // share cuts are reported
  unsigned NextCut = ShareCount;  // the next cut ahead of At (ShareCount: none)
  bool CutWaits = false;       // At stands at NextCut, and the library's output was full
  std::uint64_t UnitText = 0;  // text of the unit so far
  unsigned char Bytes[MemberWindowBytes];
};

// The next chunk from At on into the window; false when a read fails.
bool NextChunk(MemberDecoder& d, int fd) {
  d.ChunkEnd = std::min<std::uint64_t>(d.At + DecoderInputBytes, d.DiskSize);
  if (d.NextCut <= ShareCuts) d.ChunkEnd = std::min(d.ChunkEnd, ShareCut(d.DiskSize, d.NextCut));
  if (d.At >= d.WindowAt && d.ChunkEnd <= d.WindowAt + d.WindowLength) return true;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(MemberWindowBytes, d.DiskSize - d.At));
  d.WindowLength = 0;
  if (!platform::ReadDescriptorAt(fd, d.Bytes, length, d.At)) return false;
  d.WindowAt = d.At;
  d.WindowLength = length;
  return true;
}

const unsigned char* Handed(const MemberDecoder& d) { return d.Bytes + (d.At - d.WindowAt); }

// After a step that left the input at the next cut: the cuts there, once the library has
// decoded all it can (its output had room, or the member ended); else the next step
// drains its output first.
void NoteCuts(MemberDecoder& d, const FormStep& step, std::size_t outCount, UnitStep* result) {
  if (d.NextCut > ShareCuts || d.At != ShareCut(d.DiskSize, d.NextCut)) return;
  d.CutWaits = step.Produced == outCount && !step.MemberEnd;
  if (d.CutWaits) return;
  result->CutFirst = static_cast<std::uint8_t>(d.NextCut);
  while (d.NextCut <= ShareCuts && ShareCut(d.DiskSize, d.NextCut) == d.At) ++d.NextCut;
  result->CutLast = static_cast<std::uint8_t>(d.NextCut - 1);
  result->CutHeldBack = step.HeldBack;
  result->CutText = d.UnitText;
  result->CutUnitBegin = d.Begin;
}

}  // namespace

void* CreateMemberDecoder(const StreamForm& stream, std::uint64_t diskSize, TextFailure* failure, bool shareCuts) {
  auto* const d = new (std::nothrow) MemberDecoder;
  if (d == nullptr) {
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  d->Stream = &stream;
  d->DiskSize = diskSize;
  d->Cuts = shareCuts;
  d->State = stream.Create(diskSize, failure);
  if (d->State == nullptr) {
    delete d;
    return nullptr;
  }
  return d;
}

bool BeginMember(void* decoder, int fd, const UnitSpan& span, TextFailure* failure) {
  auto& d = *static_cast<MemberDecoder*>(decoder);
  if (!d.Clean) {
    // A member left in the middle: a fresh state.
    d.Stream->Release(d.State);
    d.State = d.Stream->Create(d.DiskSize, failure);
    d.Used = false;
    if (d.State == nullptr) return false;
  }
  d.Begin = span.Begin / 8;
  d.At = d.Begin;
  d.Clean = false;
  d.UnitText = 0;
  d.CutWaits = false;
  d.NextCut = ShareCount;  // the member's head is seen whole, whatever cut falls in it
  if (d.Begin >= d.DiskSize || !NextChunk(d, fd)) {
    failure->Kind = FailureKind::Unreadable;
    return false;
  }
  const auto inCount = static_cast<std::size_t>(d.ChunkEnd - d.At);
  if (!d.Stream->StartMember(d.State, Handed(d), inCount, !d.Used, failure)) return false;
  d.Used = true;
  if (d.Cuts) {
    // A cut at the unit's first byte is the unit's before it.
    d.NextCut = FirstShareCutFrom(d.DiskSize, d.Begin + 1);
    if (d.NextCut <= ShareCuts) d.ChunkEnd = std::min(d.ChunkEnd, ShareCut(d.DiskSize, d.NextCut));
  }
  return true;
}

UnitStep StepMember(void* decoder, int fd, unsigned char* out, std::size_t outCount) {
  auto& d = *static_cast<MemberDecoder*>(decoder);
  UnitStep result;
  const bool draining = d.CutWaits;
  if (!draining && d.At == d.ChunkEnd && d.ChunkEnd < d.DiskSize && !NextChunk(d, fd)) {
    result.Failure = UnreadableFailure;
    return result;
  }
  const auto inCount = draining ? std::size_t{0} : static_cast<std::size_t>(d.ChunkEnd - d.At);
  const FormStep step = d.Stream->Step(d.State, Handed(d), inCount, out, outCount, d.ChunkEnd == d.DiskSize);
  d.At += step.Consumed;
  d.UnitText += step.Produced;
  result.Produced = step.Produced;
  result.Consumed = d.At - d.Begin;
  if (step.Failure.Kind == FailureKind::None) NoteCuts(d, step, outCount, &result);
  if (step.Failure.Kind != FailureKind::None) {
    result.Failure = step.Failure;
  } else if (step.MemberEnd) {
    d.Clean = true;
    result.Ended = true;
    result.End = (d.Begin + result.Consumed) * 8;
  } else if (step.Consumed == 0 && step.Produced == 0 && !draining) {
    result.Failure = UnreadableFailure;  // the data stops inside the member
  }
  return result;
}

void ReleaseMemberDecoder(void* decoder) {
  if (decoder == nullptr) return;
  auto* const d = static_cast<MemberDecoder*>(decoder);
  d->Stream->Release(d->State);
  delete d;
}

namespace {

struct AdjacentOrder {
  std::uint64_t DiskSize = 0;
};

}  // namespace

void* CreateAdjacentOrder(std::uint64_t diskSize) {
  auto* const order = new (std::nothrow) AdjacentOrder;
  if (order != nullptr) order->DiskSize = diskSize;
  return order;
}

UnitGap BetweenAdjacentUnits(void* opaque, int, const UnitStep* previous, UnitSpan* next) {
  const auto& order = *static_cast<AdjacentOrder*>(opaque);
  const std::uint64_t at = previous == nullptr ? 0 : previous->End;
  if (at / 8 >= order.DiskSize) return UnitGap::FileEnds;
  *next = UnitSpan{at, NoUnitLimit, 0};
  return UnitGap::Next;
}

void ReleaseAdjacentOrder(void* order) { delete static_cast<AdjacentOrder*>(order); }

std::uint64_t AdjacentOrderDiskSize(void* order) { return static_cast<AdjacentOrder*>(order)->DiskSize; }

}  // namespace collect
