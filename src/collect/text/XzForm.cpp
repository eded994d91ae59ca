// xz through liblzma: concatenated streams and the padding between them, each check
// verified. Memory: at most XzLimitMiB a decoder, liblzma's own limit; xz -9 and -9e take
// 65 MiB to decode, so every file the stock tool writes at its presets is within it.
//
// A large file (LargeFileBytes) of several blocks (as xz -T writes them) whose index can
// be read is decoded by its blocks side by side (XzBlocks.h), the record's units. Where
// that cannot be (a file of one block, or whose index cannot be read, or the pipeline was
// refused memory), the file is decoded as a stream: with several blocks in its index, the
// figure of bytes consumed at each 64 KiB of text is the offset where the block holding
// that text ends, as for the blocks, and where threads are allowed and the process may use
// XzThreadsFromCpus or more, liblzma's threaded decoder decodes the blocks, on a thread a
// CPU but one, within XzLimitMiB in all and XzThreadMiB a CPU (DecodeTuning.h); otherwise
// on one thread. The index, the blocks and the threaded decoder are a property of the
// record: liblzma before 5.4 has none of them, and the record then leaves large files to
// the stream.
#if QUORVICK_HAVE_XZ
#include "collect/text/LzmaStep.h"
#if QUORVICK_XZ_THREADS
#include "collect/text/XzBlocks.h"
#endif
#endif

#include <algorithm>
#include <cstring>

#include "collect/text/DecodeTuning.h"
#include "collect/text/FormRecord.h"
#include "platform/Cpus.h"
#include "platform/FileAccess.h"

namespace collect {

namespace {

constexpr unsigned char StreamMagic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};

bool Magic(const unsigned char* head, std::size_t count) { return count >= 6 && std::memcmp(head, StreamMagic, 6) == 0; }

#if QUORVICK_HAVE_XZ
constexpr std::uint32_t XzLimitMiB = LzmaLimitMiB;

struct XzState {
  lzma_stream X = LZMA_STREAM_INIT;
  lzma_index* Index = nullptr;  // a file of several blocks: its index
};

lzma_ret Start(lzma_stream* x) { return lzma_stream_decoder(x, std::uint64_t{XzLimitMiB} << 20, LZMA_CONCATENATED); }

void* Create(std::uint64_t, TextFailure* failure) { return CreateLzmaState<XzState>(Start, failure); }

FormStep Step(void* state, const unsigned char* in, std::size_t inCount, unsigned char* out, std::size_t outCount,
              bool inputEnds) {
  return LzmaStep(static_cast<XzState*>(state)->X, in, inCount, out, outCount, inputEnds, XzLimitMiB);
}

void Release(void* state) {
  if (state == nullptr) return;
  auto* const xz = static_cast<XzState*>(state);
  lzma_end(&xz->X);
  if (xz->Index != nullptr) lzma_index_end(xz->Index, nullptr);
  delete xz;
}

#if QUORVICK_XZ_THREADS
bool PrepareLarge(void* opaque, int fd, std::uint64_t diskSize, bool threads) {
  auto& state = *static_cast<XzState*>(opaque);
  state.Index = ReadXzIndex(fd, diskSize);
  if (state.Index == nullptr) return true;
  if (lzma_index_block_count(state.Index) < 2) {
    lzma_index_end(state.Index, nullptr);
    state.Index = nullptr;
    return true;
  }
  const unsigned cpus = platform::UsableCpus();
  if (threads && cpus >= XzThreadsFromCpus) {
    lzma_mt options{};
    options.flags = LZMA_CONCATENATED;
    options.threads = cpus - 1;
    options.memlimit_threading = std::min<std::uint64_t>(XzThreadMiB * cpus, XzLimitMiB) << 20;
    options.memlimit_stop = std::uint64_t{XzLimitMiB} << 20;
    lzma_stream threaded = LZMA_STREAM_INIT;
    if (lzma_stream_decoder_mt(&threaded, &options) == LZMA_OK) {
      lzma_end(&state.X);
      state.X = threaded;
    }
  }
  return true;
}

// With several blocks: where the block holding the text's last byte so far ends.
std::uint64_t MarkFigure(void* opaque, std::uint64_t textMade, std::uint64_t consumed) {
  return XzBlockEnd(static_cast<XzState*>(opaque)->Index, textMade, consumed);
}

constexpr auto Prepare = PrepareLarge;
constexpr auto Mark = MarkFigure;
const UnitForm* Units() { return &XzBlockUnits(); }
#else
// An older liblzma has neither the threaded decoder nor the file information decoder.
constexpr bool (*Prepare)(void*, int, std::uint64_t, bool) = nullptr;
constexpr std::uint64_t (*Mark)(void*, std::uint64_t, std::uint64_t) = nullptr;
const UnitForm* Units() { return nullptr; }
#endif

constexpr StreamForm Record{0, Create, StartOnlyStream, Step, Release, Prepare, Mark};
constexpr const StreamForm* StreamBuilt = &Record;
#else
constexpr const StreamForm* StreamBuilt = nullptr;
const UnitForm* Units() { return nullptr; }
#endif

}  // namespace

const FormRecord& XzForm() {
  static const FormRecord form{"xz", "QUORVICK_XZ", Magic, StreamBuilt, nullptr, Units()};
  return form;
}

}  // namespace collect
