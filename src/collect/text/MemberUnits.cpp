#include "collect/text/MemberUnits.h"

#include <new>

#include "collect/text/DecodeTuning.h"
#include "collect/text/InputWindow.h"

namespace collect {

namespace {

struct MemberDecoder {
  const StreamForm* Stream = nullptr;
  void* State = nullptr;
  std::uint64_t DiskSize = 0;
  std::uint64_t Begin = 0;  // the unit's first byte
  InputWindow In;           // the unit's bytes, read from Begin on
  bool Clean = true;        // the state is fresh, or its last member ended
  bool Used = false;        // the state has started a member
  unsigned char Bytes[DecoderInputBytes];
};

}  // namespace

void* CreateMemberDecoder(const StreamForm& stream, std::uint64_t diskSize, TextFailure* failure) {
  auto* const d = new (std::nothrow) MemberDecoder;
  if (d == nullptr) {
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  d->Stream = &stream;
  d->DiskSize = diskSize;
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
  d.In = InputWindow{};
  d.In.Bytes = d.Bytes;
  d.In.Capacity = DecoderInputBytes;
  d.In.Positioned = true;
  d.In.ReadAt = d.Begin;
  d.In.DiskSize = d.DiskSize;
  d.In.FileEnded = d.Begin >= d.DiskSize;
  d.Clean = false;
  if (!RefillInput(d.In, fd, d.Stream->MemberHeadBytes)) {
    failure->Kind = FailureKind::Unreadable;
    return false;
  }
  const std::size_t inCount = d.In.End - d.In.At;
  if (inCount == 0) {
    failure->Kind = FailureKind::Unreadable;
    return false;
  }
  if (!d.Stream->StartMember(d.State, d.In.Bytes + d.In.At, inCount, !d.Used, failure)) return false;
  d.Used = true;
  return true;
}

UnitStep StepMember(void* decoder, int fd, unsigned char* out, std::size_t outCount) {
  auto& d = *static_cast<MemberDecoder*>(decoder);
  UnitStep result;
  if (!RefillInput(d.In, fd, 1)) {
    result.Failure = UnreadableFailure;
    return result;
  }
  const std::size_t inCount = d.In.End - d.In.At;
  const FormStep step = d.Stream->Step(d.State, d.In.Bytes + d.In.At, inCount, out, outCount, d.In.FileEnded);
  d.In.At += step.Consumed;
  result.Produced = step.Produced;
  result.Consumed = InputConsumed(d.In);
  if (step.Failure.Kind != FailureKind::None) {
    result.Failure = step.Failure;
  } else if (step.MemberEnd) {
    d.Clean = true;
    result.Ended = true;
    result.End = (d.Begin + result.Consumed) * 8;
  } else if (step.Consumed == 0 && step.Produced == 0) {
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
