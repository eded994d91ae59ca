// What the forms decoded by liblzma (xz, lzip, legacy .lzma) share in their records
// (FormRecord.h): the making of a decoder within its memory limit, its step, and the
// release of a decoder that is its stream alone. For the record files of those forms
// only, each of which includes <lzma.h> where the build has the library.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "collect/text/FormRecord.h"

namespace collect {

// The memory limit of each of liblzma's decoders, the same for the three forms: xz -9 and
// -9e take 65 MiB to decode, lzip -9 about 32 MiB.
inline constexpr std::uint32_t LzmaLimitMiB = 256;

// The failure a result of liblzma stands for, with the decoder's limit of `limitMiB`.
inline TextFailure LzmaFailure(lzma_ret result, std::uint32_t limitMiB) {
  if (result == LZMA_MEMLIMIT_ERROR) return {FailureKind::MemoryLimit, 0, limitMiB};
  if (result == LZMA_MEM_ERROR) return {FailureKind::MemoryRefused, 0, 0};
  return {FailureKind::Unreadable, 0, 0};
}

// Decodes from `in` into `out`; the decoder must be told when the input ends.
inline FormStep LzmaStep(lzma_stream& x, const unsigned char* in, std::size_t inCount, unsigned char* out,
                         std::size_t outCount, bool inputEnds, std::uint32_t limitMiB) {
  x.next_in = in;
  x.avail_in = inCount;
  x.next_out = out;
  x.avail_out = outCount;
  const lzma_ret result = lzma_code(&x, inputEnds ? LZMA_FINISH : LZMA_RUN);
  FormStep step;
  step.Consumed = inCount - x.avail_in;
  step.Produced = outCount - x.avail_out;
  step.MemberEnd = result == LZMA_STREAM_END;
  if (result != LZMA_OK && result != LZMA_STREAM_END && result != LZMA_BUF_ERROR) step.Failure = LzmaFailure(result, limitMiB);
  return step;
}

// Makes a decoder's state, a State whose X `start` readies within LzmaLimitMiB; nullptr
// with *failure set when memory or the library refuses.
template <typename State>
void* CreateLzmaState(lzma_ret (*start)(lzma_stream* x), TextFailure* failure) {
  auto* const state = new (std::nothrow) State;
  if (state == nullptr) {
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  const lzma_ret result = start(&state->X);
  if (result != LZMA_OK) {
    *failure = LzmaFailure(result, LzmaLimitMiB);
    lzma_end(&state->X);
    delete state;
    return nullptr;
  }
  return state;
}

// The state of a decoder that is its stream alone (lzip, legacy .lzma), and its steps.
struct LzmaStreamState {
  lzma_stream X = LZMA_STREAM_INIT;
};

inline FormStep StepLzmaStream(void* state, const unsigned char* in, std::size_t inCount, unsigned char* out,
                               std::size_t outCount, bool inputEnds) {
  return LzmaStep(static_cast<LzmaStreamState*>(state)->X, in, inCount, out, outCount, inputEnds, LzmaLimitMiB);
}

inline void ReleaseLzmaStream(void* state) {
  if (state == nullptr) return;
  lzma_end(&static_cast<LzmaStreamState*>(state)->X);
  delete static_cast<LzmaStreamState*>(state);
}

// A form of one stream, which its decoder reads to its end (concatenated xz streams
// too): nothing may follow it.
inline bool StartOnlyStream(void*, const unsigned char*, std::size_t, bool first, TextFailure* failure) {
  if (!first) failure->Kind = FailureKind::Unreadable;
  return first;
}

}  // namespace collect
