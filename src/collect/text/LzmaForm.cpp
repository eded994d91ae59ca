// The legacy .lzma format (xz --format=lzma, lzma_alone_decoder): one stream, which ends
// with its end marker or at the size its header states; anything after it is damage (the
// format has no concatenation), and it has no check of its own, so damage is found as far
// as the LZMA data tells it. Memory: at most LzmaLimitMiB a decoder, as for xz.
//
// Its header has no magic number: it is recognised as xz recognises it, by a properties
// byte that is valid, a dictionary size of 2^n or 2^n + 2^(n-1) (or unknown), and a size
// of the text that is unknown or below 256 GiB. Such a header holds NUL or 0xFF bytes that
// no text file begins with; the form is tried after every other.
#if QUORVICK_HAVE_LZMA
#include "collect/text/LzmaStep.h"
#endif

#include "collect/text/FormRecord.h"

namespace collect {

namespace {

// The header: the properties byte, the dictionary size (32 bits) and the size of the text
// (64 bits, all ones when unknown), little-endian.
constexpr std::size_t HeaderBytes = 13;

bool Magic(const unsigned char* head, std::size_t count) {
  if (count < HeaderBytes) return false;
  // lc + lp * 9 + pb * 45, with lc + lp at most 4 and pb at most 4.
  const unsigned properties = head[0];
  if (properties > (4 * 5 + 4) * 9 + 8 || properties % 9 + properties / 9 % 5 > 4) return false;
  std::uint32_t dictionary = 0;
  for (int i = 4; i >= 1; --i) dictionary = (dictionary << 8) | head[i];
  if (dictionary != 0xFFFFFFFFu) {
    // Rounded up to the next 2^n or 2^n + 2^(n-1), it must stay as it is.
    std::uint32_t rounded = dictionary - 1;
    rounded |= rounded >> 2;
    rounded |= rounded >> 3;
    rounded |= rounded >> 4;
    rounded |= rounded >> 8;
    rounded |= rounded >> 16;
    if (rounded + 1 != dictionary) return false;
  }
  std::uint64_t size = 0;
  for (int i = 12; i >= 5; --i) size = (size << 8) | head[i];
  return size == ~std::uint64_t{0} || size < (std::uint64_t{1} << 38);
}

#if QUORVICK_HAVE_LZMA

lzma_ret Start(lzma_stream* x) { return lzma_alone_decoder(x, std::uint64_t{LzmaLimitMiB} << 20); }

void* Create(std::uint64_t, TextFailure* failure) { return CreateLzmaState<LzmaStreamState>(Start, failure); }

constexpr StreamForm Stream{0, Create, StartOnlyStream, StepLzmaStream, ReleaseLzmaStream, nullptr, nullptr};
constexpr const StreamForm* StreamBuilt = &Stream;
#else
constexpr const StreamForm* StreamBuilt = nullptr;
#endif

constexpr FormRecord Form{"lzma", "QUORVICK_LZMA", Magic, StreamBuilt, nullptr, nullptr};

}  // namespace

const FormRecord& LzmaForm() { return Form; }

}  // namespace collect
