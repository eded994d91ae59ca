#if QUORVICK_HAVE_XZ && QUORVICK_XZ_THREADS
#include "collect/text/XzBlocks.h"

#include <algorithm>
#include <new>

#include "collect/text/DecodeTuning.h"
#include "collect/text/LzmaStep.h"
#include "platform/FileAccess.h"

namespace collect {

namespace {

constexpr std::uint32_t XzLimitMiB = LzmaLimitMiB;
constexpr std::size_t IndexReadBytes = std::size_t{1} << 16;

// A block as the index names it, and the span that stands for it: its bits, and as Tag
// the stream's check and the block's padding, which its decoder needs besides.
struct IndexedBlock {
  std::uint64_t Begin = 0;  // the file's byte where its header starts
  std::uint64_t Total = 0;  // header, data, padding and check
  std::uint64_t Text = 0;
  unsigned Check = 0;
  unsigned Padding = 0;
};

bool NextBlock(lzma_index_iter& iter, IndexedBlock* block) {
  if (lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) return false;
  block->Begin = iter.block.compressed_file_offset;
  block->Total = iter.block.total_size;
  block->Text = iter.block.uncompressed_size;
  block->Check = iter.stream.flags == nullptr ? 0u : static_cast<unsigned>(iter.stream.flags->check);
  block->Padding = static_cast<unsigned>(iter.block.total_size - iter.block.unpadded_size);
  return true;
}

UnitSpan SpanOf(const IndexedBlock& block) {
  return UnitSpan{block.Begin * 8, (block.Begin + block.Total) * 8, block.Check | (block.Padding << 4)};
}

// Whether the index (nullptr: none read) names at least two blocks.
bool SeveralBlocks(const lzma_index* index) { return index != nullptr && lzma_index_block_count(index) >= 2; }

// ---- the finder: the index's blocks in order, those a worker may decode

struct BlockFinder {
  int Fd = -1;
  std::uint64_t DiskSize = 0;
  lzma_index* Index = nullptr;
  lzma_index_iter Iter;
  std::size_t PiecesPerWorker = UnitPiecesPerWorker;
  lzma_filter Filters[LZMA_FILTERS_MAX + 1];
};

// Whether the block's decoder needs at most XzUnitMiB, by its header; a header that
// cannot be read is left to the worker, which fails on it as the reader would.
bool FitsWorker(BlockFinder& finder, const IndexedBlock& indexed) {
  unsigned char header[LZMA_BLOCK_HEADER_SIZE_MAX];
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof header, indexed.Total));
  if (!platform::ReadDescriptorAt(finder.Fd, header, length, indexed.Begin)) return true;
  lzma_block block{};
  block.version = 1;
  block.check = static_cast<lzma_check>(indexed.Check);
  block.header_size = lzma_block_header_size_decode(header[0]);
  block.filters = finder.Filters;
  if (header[0] == 0 || block.header_size > length || lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) {
    return true;
  }
  const std::uint64_t usage = lzma_raw_decoder_memusage(finder.Filters);
  lzma_filters_free(finder.Filters, nullptr);
  return usage <= std::uint64_t{XzUnitMiB} << 20;
}

void* CreateFinder(int fd, std::uint64_t diskSize) {
  lzma_index* const index = ReadXzIndex(fd, diskSize);
  if (index == nullptr) return nullptr;
  auto* const finder = new (std::nothrow) BlockFinder;
  if (finder == nullptr) {
    lzma_index_end(index, nullptr);
    return nullptr;
  }
  finder->Fd = fd;
  finder->DiskSize = diskSize;
  finder->Index = index;
  // A worker holds up to the text of the largest block, within XzUnitTextBytes.
  std::uint64_t largest = 0;
  lzma_index_iter_init(&finder->Iter, index);
  IndexedBlock block;
  while (NextBlock(finder->Iter, &block)) largest = std::max(largest, block.Text);
  const std::uint64_t pieces = std::min<std::uint64_t>((largest + UnitPieceBytes - 1) / UnitPieceBytes, XzUnitTextBytes / UnitPieceBytes);
  finder->PiecesPerWorker = std::max<std::size_t>(UnitPiecesPerWorker, static_cast<std::size_t>(pieces));
  lzma_index_iter_init(&finder->Iter, index);
  return finder;
}

int FindNext(void* opaque, UnitSpan* span) {
  auto& finder = *static_cast<BlockFinder*>(opaque);
  IndexedBlock block;
  while (NextBlock(finder.Iter, &block)) {
    if (!FitsWorker(finder, block)) continue;
    *span = SpanOf(block);
    return Found;
  }
  return Exhausted;
}

std::size_t PiecesPerWorker(void* finder) { return static_cast<BlockFinder*>(finder)->PiecesPerWorker; }

void ReleaseFinder(void* opaque) {
  auto* const finder = static_cast<BlockFinder*>(opaque);
  lzma_index_end(finder->Index, nullptr);
  delete finder;
}

// ---- the decoder of one block

struct BlockDecoder {
  lzma_stream X = LZMA_STREAM_INIT;
  lzma_block Block{};  // liblzma's block decoder keeps it, and writes the sizes it found
  lzma_filter Filters[LZMA_FILTERS_MAX + 1];
  std::uint64_t Begin = 0;  // the block's first byte
  std::uint64_t End = 0;    // the byte after its check
  std::uint64_t At = 0;     // the next byte to read
  std::uint64_t Text = 0;   // text made so far
  std::size_t InAt = 0;
  std::size_t InEnd = 0;
  unsigned char In[DecoderInputBytes];
};

void* CreateBlockDecoder(std::uint64_t, TextFailure* failure) {
  auto* const d = new (std::nothrow) BlockDecoder;
  if (d == nullptr) *failure = MemoryRefusedFailure;
  return d;
}

bool Refill(BlockDecoder& d, int fd) {
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(DecoderInputBytes, d.End - d.At));
  if (!platform::ReadDescriptorAt(fd, d.In, length, d.At)) return false;
  d.At += length;
  d.InAt = 0;
  d.InEnd = length;
  return true;
}

// Readies the decoder for the block of `span`: its header read and checked against the
// index's sizes (its compressed size; its text's is checked in order, BetweenBlocks), its
// decoder within the form's limit.
bool BeginBlock(void* opaque, int fd, const UnitSpan& span, TextFailure* failure) {
  auto& d = *static_cast<BlockDecoder*>(opaque);
  *failure = UnreadableFailure;
  if (span.Limit == NoUnitLimit || span.Limit <= span.Begin) return false;
  d.Begin = d.At = span.Begin / 8;
  d.End = span.Limit / 8;
  d.Text = 0;
  if (!Refill(d, fd) || d.InEnd == 0 || d.In[0] == 0) return false;
  d.Block = lzma_block{};
  d.Block.version = 1;
  d.Block.check = static_cast<lzma_check>(span.Tag & 0xF);
  d.Block.header_size = lzma_block_header_size_decode(d.In[0]);
  d.Block.filters = d.Filters;
  if (d.Block.header_size > d.InEnd || lzma_block_header_decode(&d.Block, nullptr, d.In) != LZMA_OK) return false;
  const std::uint64_t unpadded = (d.End - d.Begin) - (span.Tag >> 4);
  lzma_ret result = lzma_block_compressed_size(&d.Block, unpadded);
  if (result == LZMA_OK && lzma_raw_decoder_memusage(d.Filters) > (std::uint64_t{XzLimitMiB} << 20)) {
    result = LZMA_MEMLIMIT_ERROR;
  }
  if (result == LZMA_OK) result = lzma_block_decoder(&d.X, &d.Block);
  lzma_filters_free(d.Filters, nullptr);
  if (result != LZMA_OK) {
    *failure = LzmaFailure(result, XzLimitMiB);
    return false;
  }
  d.InAt = d.Block.header_size;
  *failure = TextFailure{};
  return true;
}

UnitStep StepBlock(void* opaque, int fd, unsigned char* out, std::size_t outCount) {
  auto& d = *static_cast<BlockDecoder*>(opaque);
  UnitStep step;
  if (d.InAt == d.InEnd && d.At < d.End && !Refill(d, fd)) {
    step.Failure = UnreadableFailure;
    return step;
  }
  d.X.next_in = d.In + d.InAt;
  d.X.avail_in = d.InEnd - d.InAt;
  d.X.next_out = out;
  d.X.avail_out = outCount;
  const lzma_ret result = lzma_code(&d.X, LZMA_RUN);
  d.InAt = d.InEnd - d.X.avail_in;
  step.Produced = outCount - d.X.avail_out;
  d.Text += step.Produced;
  step.Consumed = (d.At - d.Begin) - (d.InEnd - d.InAt);
  if (result == LZMA_STREAM_END) {
    // The decoder has checked the data's size against the index's; the block must end
    // exactly where the index says.
    if (d.InAt != d.InEnd || d.At != d.End) {
      step.Failure = UnreadableFailure;
      return step;
    }
    step.Ended = true;
    step.End = d.End * 8;
    step.UnitText = d.Text;
  } else if (result != LZMA_OK) {
    step.Failure = LzmaFailure(result, XzLimitMiB);
  } else if (step.Produced == 0 && d.InAt == d.InEnd && d.At == d.End) {
    step.Failure = UnreadableFailure;  // the data stops inside the block
  }
  return step;
}

void ReleaseBlockDecoder(void* opaque) {
  if (opaque == nullptr) return;
  auto* const d = static_cast<BlockDecoder*>(opaque);
  lzma_end(&d->X);
  delete d;
}

// ---- the order: block after block as the index names them

struct BlockOrder {
  std::uint64_t DiskSize = 0;
  lzma_index* Index = nullptr;
  lzma_index_iter Iter;
  IndexedBlock Expected;
};

void* CreateOrder(std::uint64_t diskSize) {
  auto* const order = new (std::nothrow) BlockOrder;
  if (order != nullptr) order->DiskSize = diskSize;
  return order;
}

UnitGap BetweenBlocks(void* opaque, int fd, const UnitStep* previous, UnitSpan* next) {
  auto& order = *static_cast<BlockOrder*>(opaque);
  if (previous == nullptr) {
    if (order.Index == nullptr) order.Index = ReadXzIndex(fd, order.DiskSize);
    if (!SeveralBlocks(order.Index)) return UnitGap::Damaged;
    lzma_index_iter_init(&order.Iter, order.Index);
  } else if (previous->End != (order.Expected.Begin + order.Expected.Total) * 8 ||
             previous->UnitText != order.Expected.Text) {
    return UnitGap::Damaged;
  }
  if (!NextBlock(order.Iter, &order.Expected)) return UnitGap::FileEnds;
  *next = SpanOf(order.Expected);
  return UnitGap::Next;
}

void ReleaseOrder(void* opaque) {
  auto* const order = static_cast<BlockOrder*>(opaque);
  if (order->Index != nullptr) lzma_index_end(order->Index, nullptr);
  delete order;
}

std::uint64_t MarkBlockEnd(void* opaque, std::uint64_t textMade, std::uint64_t figure) {
  return XzBlockEnd(static_cast<BlockOrder*>(opaque)->Index, textMade, figure);
}

bool Suits(int fd, std::uint64_t diskSize) {
  lzma_index* const index = ReadXzIndex(fd, diskSize);
  const bool several = SeveralBlocks(index);
  if (index != nullptr) lzma_index_end(index, nullptr);
  return several;
}

constexpr UnitForm Units{Suits,        CreateFinder, FindNext,      ReleaseFinder, CreateBlockDecoder, BeginBlock,
                         StepBlock,    ReleaseBlockDecoder, CreateOrder, BetweenBlocks, ReleaseOrder, false,
                         MarkBlockEnd, PiecesPerWorker, nullptr};

}  // namespace

lzma_index* ReadXzIndex(int fd, std::uint64_t diskSize) {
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

std::uint64_t XzBlockEnd(const lzma_index* index, std::uint64_t textMade, std::uint64_t consumed) {
  if (index == nullptr || textMade == 0) return consumed;
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  if (lzma_index_iter_locate(&iter, textMade - 1)) return consumed;
  return iter.block.compressed_file_offset + iter.block.total_size;
}

const UnitForm& XzBlockUnits() { return Units; }

}  // namespace collect
#endif
