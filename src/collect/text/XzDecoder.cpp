// xz through liblzma: concatenated streams and the padding between them, each check
// verified. Memory: at most XzLimitMiB a decoder, liblzma's own limit; xz -9 and -9e take
// 65 MiB to decode, so every file the stock tool writes at its presets is within it.
#include <lzma.h>

#include <new>

#include "collect/text/DecoderForms.h"

namespace collect {

namespace {

constexpr std::uint32_t XzLimitMiB = 256;

struct XzState {
  lzma_stream X = LZMA_STREAM_INIT;
};

TextFailure FailureOf(lzma_ret result) {
  if (result == LZMA_MEMLIMIT_ERROR) return {FailureKind::MemoryLimit, 0, XzLimitMiB};
  if (result == LZMA_MEM_ERROR) return {FailureKind::MemoryRefused, 0, 0};
  return {FailureKind::Unreadable, 0, 0};
}

void* Create(std::uint64_t, TextFailure* failure) {
  auto* const state = new (std::nothrow) XzState;
  if (state == nullptr) {
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  const lzma_ret result = lzma_stream_decoder(&state->X, std::uint64_t{XzLimitMiB} << 20, LZMA_CONCATENATED);
  if (result != LZMA_OK) {
    *failure = FailureOf(result);
    delete state;
    return nullptr;
  }
  return state;
}

// The decoder reads concatenated streams itself, and says LZMA_STREAM_END only after the
// last: nothing may follow.
bool StartMember(void*, const unsigned char*, std::size_t, bool first, TextFailure* failure) {
  if (!first) failure->Kind = FailureKind::Unreadable;
  return first;
}

// It must be told when the input ends.
FormStep Step(void* state, const unsigned char* in, std::size_t inCount, unsigned char* out, std::size_t outCount,
              bool inputEnds) {
  lzma_stream& x = static_cast<XzState*>(state)->X;
  x.next_in = in;
  x.avail_in = inCount;
  x.next_out = out;
  x.avail_out = outCount;
  const lzma_ret result = lzma_code(&x, inputEnds ? LZMA_FINISH : LZMA_RUN);
  FormStep step;
  step.Consumed = inCount - x.avail_in;
  step.Produced = outCount - x.avail_out;
  step.MemberEnd = result == LZMA_STREAM_END;
  if (result != LZMA_OK && result != LZMA_STREAM_END && result != LZMA_BUF_ERROR) step.Failure = FailureOf(result);
  return step;
}

void Release(void* state) {
  if (state == nullptr) return;
  lzma_end(&static_cast<XzState*>(state)->X);
  delete static_cast<XzState*>(state);
}

constexpr StreamForm Record{TextForm::Xz, 0, Create, StartMember, Step, Release};

}  // namespace

const StreamForm& XzStreamForm() { return Record; }

}  // namespace collect
