// One gzip member inflated by ISA-L's inflater, the fastest this machine's libraries have
// (about twice zlib's speed): the reader of a large gzip file's members
// (GzipForm.cpp) uses it where the build found ISA-L. The header, the CRC-32 and the
// length are checked by the library; the header's reserved flags here, as zlib does.
// Memory: the library's state with its 32 KiB window, about 200 KiB a decoder.
#if QUORVICK_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <new>

#include "collect/text/DiskShares.h"
#include "collect/text/GzipInflaters.h"

namespace collect {

#if QUORVICK_HAVE_ISAL
namespace {

struct IsalState {
  inflate_state I;
};

void* Create(std::uint64_t, TextFailure* failure) {
  auto* const state = new (std::nothrow) IsalState;
  if (state == nullptr) {
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  isal_inflate_init(&state->I);
  state->I.crc_flag = ISAL_GZIP;
  return state;
}

// A member starts with 1F 8B, deflate (8), and flags without the reserved bits.
bool StartMember(void* opaque, const unsigned char* head, std::size_t count, bool first, TextFailure* failure) {
  auto& state = *static_cast<IsalState*>(opaque);
  if (count < 4 || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8 || (head[3] & 0xE0) != 0) {
    failure->Kind = FailureKind::Unreadable;
    return false;
  }
  if (!first) {
    isal_inflate_reset(&state.I);
    state.I.crc_flag = ISAL_GZIP;
  }
  return true;
}

FormStep Step(void* opaque, const unsigned char* in, std::size_t inCount, unsigned char* out, std::size_t outCount, bool) {
  inflate_state& i = static_cast<IsalState*>(opaque)->I;
  // The library counts in 32 bits; the pieces here are far smaller.
  i.next_in = const_cast<unsigned char*>(in);
  i.avail_in = static_cast<std::uint32_t>(inCount);
  i.next_out = out;
  i.avail_out = static_cast<std::uint32_t>(outCount);
  const int result = isal_inflate(&i);
  FormStep step;
  step.Consumed = inCount - i.avail_in;
  step.Produced = outCount - i.avail_out;
  step.HeldBack = IsalHeldBack;
  if (result < 0) {
    step.Failure.Kind = FailureKind::Unreadable;
  } else {
    step.MemberEnd = i.block_state == ISAL_BLOCK_FINISH;
  }
  return step;
}

void Release(void* state) { delete static_cast<IsalState*>(state); }

constexpr StreamForm Record{4, Create, StartMember, Step, Release, nullptr, nullptr};

}  // namespace

const StreamForm* GzipIsalInflater() { return &Record; }
#else
const StreamForm* GzipIsalInflater() { return nullptr; }
#endif

}  // namespace collect
