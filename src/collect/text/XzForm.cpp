// xz through liblzma: concatenated streams and the padding between them, each check
// verified. Memory: at most XzLimitMiB a decoder, liblzma's own limit; xz -9 and -9e take
// 65 MiB to decode, so every file the stock tool writes at its presets is within it.
//
// A large file (LargeFileBytes) has its index read first (liblzma's file information
// decoder). When it holds several blocks (as xz -T writes them), the figure of bytes
// consumed at each 64 KiB of text is the offset where the block holding that text ends,
// so that it does not depend on how far ahead the decoder has read; and where threads are
// allowed and the process may use XzThreadsFromCpus or more, liblzma's threaded decoder
// decodes the blocks side by side, on a thread a CPU but one, within XzLimitMiB in all and
// XzThreadMiB a CPU (it takes fewer threads to keep to that; DecodeTuning.h). A file of
// one block, or whose index cannot be read, is decoded as a stream, on one thread. The
// index and the threaded decoder are a property of the record: liblzma before 5.4 has
// neither, and the record then leaves large files to the stream.
#if QUORVICK_HAVE_XZ
#include "collect/text/LzmaStep.h"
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
constexpr std::size_t IndexReadBytes = std::size_t{1} << 16;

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
// The index of every stream of the file, read through its footers; nullptr when it cannot
// be read (the decoding then judges the file).
lzma_index* ReadIndex(int fd, std::uint64_t diskSize) {
  lzma_stream info = LZMA_STREAM_INIT;
  lzma_index* index = nullptr;
  if (lzma_file_info_decoder(&info, &index, std::uint64_t{XzLimitMiB} << 20, diskSize) != LZMA_OK) return nullptr;
  unsigned char buffer[IndexReadBytes];
  std::uint64_t at = 0;
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) {
    if (info.avail_in == 0) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(IndexReadBytes, diskSize - at));
      if (!platform::ReadDescriptorAt(fd, buffer, length, at)) break;
      at += length;
      info.next_in = buffer;
      info.avail_in = length;
    }
    result = lzma_code(&info, at == diskSize ? LZMA_FINISH : LZMA_RUN);
    if (result == LZMA_SEEK_NEEDED) {
      at = info.seek_pos;
      info.avail_in = 0;
      result = LZMA_OK;
    }
  }
  lzma_end(&info);
  if (result != LZMA_STREAM_END) {
    if (index != nullptr) lzma_index_end(index, nullptr);
    return nullptr;
  }
  return index;
}

bool PrepareLarge(void* opaque, int fd, std::uint64_t diskSize, bool threads) {
  auto& state = *static_cast<XzState*>(opaque);
  state.Index = ReadIndex(fd, diskSize);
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
  auto& state = *static_cast<XzState*>(opaque);
  if (state.Index == nullptr || textMade == 0) return consumed;
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, state.Index);
  if (lzma_index_iter_locate(&iter, textMade - 1)) return consumed;
  return iter.block.compressed_file_offset + iter.block.total_size;
}

constexpr auto Prepare = PrepareLarge;
constexpr auto Mark = MarkFigure;
#else
// An older liblzma has neither the threaded decoder nor the file information decoder.
constexpr bool (*Prepare)(void*, int, std::uint64_t, bool) = nullptr;
constexpr std::uint64_t (*Mark)(void*, std::uint64_t, std::uint64_t) = nullptr;
#endif

constexpr StreamForm Record{0, Create, StartOnlyStream, Step, Release, Prepare, Mark};
constexpr const StreamForm* StreamBuilt = &Record;
#else
constexpr const StreamForm* StreamBuilt = nullptr;
#endif

constexpr FormRecord Form{"xz", "QUORVICK_XZ", Magic, StreamBuilt, nullptr, nullptr};

}  // namespace

const FormRecord& XzForm() { return Form; }

}  // namespace collect
