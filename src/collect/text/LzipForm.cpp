// lzip through liblzma (lzma_lzip_decoder, liblzma 5.4 and later): members one after
// another, each with its CRC-32, data size and member size checked; anything after a member
// that is not another member is damage. Memory: at most LzmaLimitMiB a decoder, as for xz
// (lzip -9 takes about 32 MiB; a file whose dictionary needs more than the limit says so).
#if QUORVICK_HAVE_LZIP
#include "collect/text/LzmaStep.h"
#endif

#include "collect/text/FormRecord.h"

namespace collect {

namespace {

// "LZIP", the version (0 or 1) and the coded dictionary size, as far as the file goes: a
// power of two from 2^12 to 2^29 less up to seven sixteenths of it, at least 4 KiB.
bool Magic(const unsigned char* head, std::size_t count) {
  if (count < 4 || head[0] != 'L' || head[1] != 'Z' || head[2] != 'I' || head[3] != 'P') return false;
  if (count > 4 && head[4] > 1) return false;
  if (count > 5) {
    const unsigned log = head[5] & 0x1Fu;
    if (log < 12 || log > 29) return false;
    const std::uint64_t base = std::uint64_t{1} << log;
    if (base - (base / 16) * (head[5] >> 5) < 4096) return false;
  }
  return true;
}

#if QUORVICK_HAVE_LZIP

// A decoder of one member.
lzma_ret Begin(lzma_stream* x) { return lzma_lzip_decoder(x, std::uint64_t{LzmaLimitMiB} << 20, 0); }

void* Create(std::uint64_t, TextFailure* failure) { return CreateLzmaState<LzmaStreamState>(Begin, failure); }

// Each member starts with the magic (the decoder of one member says LZMA_STREAM_END at its
// end, so what follows is judged here), and is decoded by a decoder made anew.
bool StartMember(void* opaque, const unsigned char* head, std::size_t count, bool first, TextFailure* failure) {
  auto& state = *static_cast<LzmaStreamState*>(opaque);
  if (count < 6 || !Magic(head, count)) {
    failure->Kind = FailureKind::Unreadable;
    return false;
  }
  if (first) return true;
  const lzma_ret result = Begin(&state.X);
  if (result == LZMA_OK) return true;
  *failure = LzmaFailure(result, LzmaLimitMiB);
  return false;
}

constexpr StreamForm Stream{6, Create, StartMember, StepLzmaStream, ReleaseLzmaStream, nullptr, nullptr};
constexpr const StreamForm* StreamBuilt = &Stream;
#else
constexpr const StreamForm* StreamBuilt = nullptr;
#endif

constexpr FormRecord Form{"lzip", "QUORVICK_LZIP", Magic, StreamBuilt, nullptr, nullptr};

}  // namespace

const FormRecord& LzipForm() { return Form; }

}  // namespace collect
