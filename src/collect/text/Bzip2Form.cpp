// bzip2 through libbz2: streams one after another, each block's and each stream's CRC
// checked. Memory: the format's own bound, about 3.6 MiB a decoder for blocks of 900 kB.
// A large file is read by its blocks, each decoded on its own (Bzip2Units.cpp).
#if QUORVICK_HAVE_BZIP2
#include <bzlib.h>
#endif

#include <algorithm>
#include <new>

#include "collect/text/Bzip2Block.h"
#include "collect/text/Bzip2Units.h"
#include "collect/text/FormRecord.h"

namespace collect {

namespace {

// "BZh" and the block size, '1' to '9', followed by a block's or the stream end's magic,
// as far as the file goes.
bool Magic(const unsigned char* head, std::size_t count) {
  if (count < 4 || head[0] != 'B' || head[1] != 'Z' || head[2] != 'h' || head[3] < '1' || head[3] > '9') return false;
  const std::size_t n = std::min<std::size_t>(count - 4, 6);
  bool block = true;
  bool end = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto shift = static_cast<unsigned>(40 - 8 * i);
    block = block && head[4 + i] == ((Bzip2BlockMagic >> shift) & 0xFF);
    end = end && head[4 + i] == ((Bzip2EndMagic >> shift) & 0xFF);
  }
  return block || end;
}

#if QUORVICK_HAVE_BZIP2
TextFailure FailureOf(int result) {
  return {result == BZ_MEM_ERROR ? FailureKind::MemoryRefused : FailureKind::Unreadable, 0, 0};
}

struct Bzip2State {
  bz_stream B{};
  bool Ready = false;
};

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

constexpr StreamForm Record{0, Create, StartMember, Step, Release, nullptr, nullptr};
constexpr const StreamForm* StreamBuilt = &Record;
const UnitForm* Units() { return &Bzip2Units(); }
#else
constexpr const StreamForm* StreamBuilt = nullptr;
const UnitForm* Units() { return nullptr; }
#endif

}  // namespace

const FormRecord& Bzip2Form() {
  static const FormRecord form{"bzip2", "QUORVICK_BZIP2", Magic, StreamBuilt, nullptr, Units()};
  return form;
}

}  // namespace collect
