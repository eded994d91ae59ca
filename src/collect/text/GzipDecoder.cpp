// gzip through zlib: members one after another, each with its header, CRC-32 and length
// checked; NUL bytes from the end of a member to the end of the file are padding (as tape
// and block devices write it, and gzip reads it), any other byte there is damage. Memory:
// zlib's state and its 32 KiB window, about 45 KiB a decoder.
#include <zlib.h>

#include <new>

#include "collect/text/DecoderForms.h"

namespace collect {

namespace {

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

constexpr StreamForm Record{TextForm::Gzip, 0, Create, StartMember, Step, Release, nullptr, nullptr};

}  // namespace

const StreamForm& GzipStreamForm() { return Record; }

}  // namespace collect
