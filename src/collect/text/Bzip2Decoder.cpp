// bzip2 through libbz2: streams one after another, each block's and each stream's CRC
// checked. Memory: the format's own bound, about 3.6 MiB a decoder for blocks of 900 kB.
#include <bzlib.h>

#include <new>

#include "collect/text/DecoderForms.h"

namespace collect {

namespace {

struct Bzip2State {
  bz_stream B{};
  bool Ready = false;
};

TextFailure FailureOf(int result) {
  return {result == BZ_MEM_ERROR ? FailureKind::MemoryRefused : FailureKind::Unreadable, 0, 0};
}

int Begin(Bzip2State& state) {
  if (state.Ready) BZ2_bzDecompressEnd(&state.B);
  state.B = bz_stream{};
  const int result = BZ2_bzDecompressInit(&state.B, 0, 0);
  state.Ready = result == BZ_OK;
  return result;
}

void* Create(std::uint64_t, TextFailure* failure) {
  auto* const state = new (std::nothrow) Bzip2State;
  if (state == nullptr) {
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  const int result = Begin(*state);
  if (result != BZ_OK) {
    *failure = FailureOf(result);
    delete state;
    return nullptr;
  }
  return state;
}

// Each stream after the first is decoded by a decoder of its own.
bool StartMember(void* state, const unsigned char*, std::size_t, bool first, TextFailure* failure) {
  if (first) return true;
  const int result = Begin(*static_cast<Bzip2State*>(state));
  if (result == BZ_OK) return true;
  *failure = FailureOf(result);
  return false;
}

FormStep Step(void* state, const unsigned char* in, std::size_t inCount, unsigned char* out, std::size_t outCount, bool) {
  bz_stream& b = static_cast<Bzip2State*>(state)->B;
  b.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
  b.avail_in = static_cast<unsigned>(inCount);
  b.next_out = reinterpret_cast<char*>(out);
  b.avail_out = static_cast<unsigned>(outCount);
  const int result = BZ2_bzDecompress(&b);
  FormStep step;
  step.Consumed = inCount - b.avail_in;
  step.Produced = outCount - b.avail_out;
  step.MemberEnd = result == BZ_STREAM_END;
  if (result != BZ_OK && result != BZ_STREAM_END) step.Failure = FailureOf(result);
  return step;
}

void Release(void* state) {
  if (state == nullptr) return;
  auto* const bzip2 = static_cast<Bzip2State*>(state);
  if (bzip2->Ready) BZ2_bzDecompressEnd(&bzip2->B);
  delete bzip2;
}

constexpr StreamForm Record{TextForm::Bzip2, 0, Create, StartMember, Step, Release};

}  // namespace

const StreamForm& Bzip2StreamForm() { return Record; }

}  // namespace collect
