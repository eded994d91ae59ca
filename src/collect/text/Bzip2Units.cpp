// The blocks of a large bzip2 file, read as units (UnitPipeline.h).
//
// A large file is read by its blocks (UnitPipeline.h), each decoded on its own: a block
// starts with its 48-bit magic at any bit, so the finder takes every place where a
// block's or a stream end's magic stands as a candidate start, and a block is decoded
// from its magic to the next candidate by the program's own block decoder
// (Bzip2Block.h), which checks it as libbz2 would and is several times as fast; a
// block with the randomised flag is moved to a stream of its own (a header of the
// stream's block size, the block, and a stream end whose combined CRC is the block's own
// CRC) for libbz2. A candidate may be a magic inside a block's data: a block is decoded
// once, to its end-of-block symbol wherever that is, and taken when a candidate stands
// there (a randomised block is tried with each candidate after it as its end, up to the
// largest block the format allows). The reader believes a block only where
// the one before it ended, and checks each stream's combined CRC (the block CRCs, each
// time rotated left by one bit and xored) at its end. A block decoder holds the block
// decoder's 5.5 MiB, the block's bytes (at most about 2.3 MB, usually a quarter of that)
// and its text (900 kB, at most 46 MB for runs the format may hold).
#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "collect/text/Bzip2Block.h"
#include "collect/text/Bzip2Magic.h"
#include "collect/text/Bzip2Units.h"
#include "collect/text/DecodeTuning.h"
#include "collect/text/UnitCandidates.h"
#include "platform/FileAccess.h"
#include "shared/CheckedResize.h"

namespace collect {

namespace {

TextFailure FailureOf(int result) {
  return {result == BZ_MEM_ERROR ? FailureKind::MemoryRefused : FailureKind::Unreadable, 0, 0};
}

// The largest block: its header and tables, and 900,000 symbols of at most 20 bits.
constexpr std::uint64_t LongestBlockBits = std::uint64_t{2400000} * 8;

// The finder: block candidates in file order, each with the next candidate as its limit
// and the block size of the last stream header seen before it.
struct Finder {
  Bzip2BitScanner Scan;
  std::uint64_t Next = 0;      // the next candidate found, or NoUnitLimit
  bool NextIsEnd = false;
  bool NextKnown = false;
  std::uint64_t From = 0;      // where the search for the next candidate goes on
  std::uint32_t Level = 9;
};

void* CreateFinder(int fd, std::uint64_t diskSize) {
  auto* const finder = new (std::nothrow) Finder;
  if (finder == nullptr) return nullptr;
  finder->Scan.Fd = fd;
  finder->Scan.DiskSize = diskSize;
  finder->From = 32;
  return finder;
}

// The stream header just before a candidate, when it stands there.
void NoteHeader(Finder& finder, std::uint64_t bit) {
  if (bit % 8 != 0 || bit < 32) return;
  unsigned char head[4];
  if (!platform::ReadDescriptorAt(finder.Scan.Fd, head, 4, bit / 8 - 4)) return;
  if (head[0] == 'B' && head[1] == 'Z' && head[2] == 'h' && head[3] >= '1' && head[3] <= '9') {
    finder.Level = static_cast<std::uint32_t>(head[3] - '0');
  }
}

int FindNext(void* opaque, UnitSpan* span) {
  auto& finder = *static_cast<Finder*>(opaque);
  for (;;) {
    if (!finder.NextKnown) {
      bool more = false;
      const std::uint64_t at = NextBzip2Magic(finder.Scan, finder.From, FinderStrideBytes, &more, &finder.NextIsEnd);
      if (more) {
        finder.From = at;
        return NotYet;
      }
      if (at == NoUnitLimit) return Exhausted;
      finder.Next = at;
      finder.NextKnown = true;
      finder.From = at + 1;
    }
    if (finder.NextIsEnd) {
      finder.NextKnown = false;
      continue;
    }
    // A block candidate: its limit is the candidate after it.
    NoteHeader(finder, finder.Next);
    const std::uint64_t begin = finder.Next;
    const std::uint32_t level = finder.Level;
    bool more = false;
    bool isEnd = false;
    std::uint64_t limit = NextBzip2Magic(finder.Scan, begin + 1, FinderStrideBytes, &more, &isEnd);
    while (more && limit - begin < LongestBlockBits) limit = NextBzip2Magic(finder.Scan, limit, FinderStrideBytes, &more, &isEnd);
    if (more) limit = NoUnitLimit;
    span->Begin = begin;
    span->Limit = limit;
    span->Tag = level;
    if (limit == NoUnitLimit) {
      finder.NextKnown = false;
      finder.From = more ? begin + 1 : finder.Scan.DiskSize * 8;
    } else {
      finder.Next = limit;
      finder.NextIsEnd = isEnd;
      finder.From = limit + 1;
    }
    return Found;
  }
}

void ReleaseFinder(void* finder) { delete static_cast<Finder*>(finder); }

// One block decoded on its own.
struct BlockDecoder {
  Bzip2BitScanner Scan;
  Bzip2BlockState Block;
  std::vector<unsigned char> Raw;    // the block's bytes, as the file has them
  std::vector<unsigned char> Bits;   // a randomised block's stream of its own, for libbz2
  std::vector<unsigned char> Text;
  std::size_t TextAt = 0;
  std::uint64_t Begin = 0;
  std::uint64_t End = 0;
  std::size_t TextEnd = 0;
  std::uint32_t Crc = 0;
  std::uint64_t Consumed = 0;
  std::uint32_t Level = 9;
  ~BlockDecoder() { ReleaseBzip2BlockState(&Block); }
};

void* CreateBlockDecoder(std::uint64_t diskSize, TextFailure* failure) {
  auto* decoder = new (std::nothrow) BlockDecoder;
  if (decoder != nullptr && !CreateBzip2BlockState(&decoder->Block)) {
    delete decoder;
    decoder = nullptr;
  }
  if (decoder == nullptr) {
    failure->Kind = FailureKind::MemoryRefused;
    return nullptr;
  }
  decoder->Scan.DiskSize = diskSize;
  return decoder;
}

// Appends `count` bits of `from`, starting `shift` bits into its first byte, to a stream
// whose last byte holds `used` bits (0: it is whole).
void AppendBits(std::vector<unsigned char>& out, unsigned& used, const unsigned char* from, unsigned shift,
                std::uint64_t count) {
  // Whole bytes when the stream is byte-aligned, the common case here.
  if (used == 0) {
    const std::uint64_t whole = count / 8;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(whole));
    unsigned char* const o = out.data() + at;
    if (shift == 0) {
      std::memcpy(o, from, static_cast<std::size_t>(whole));
    } else {
      for (std::uint64_t i = 0; i < whole; ++i) {
        o[i] = static_cast<unsigned char>((from[i] << shift) | (from[i + 1] >> (8 - shift)));
      }
    }
    from += whole;
    count -= whole * 8;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned bit = (from[(shift + i) / 8] >> (7 - (shift + i) % 8)) & 1u;
    if (used == 0) out.push_back(0);
    out.back() = static_cast<unsigned char>(out.back() | (bit << (7 - used)));
    used = (used + 1) % 8;
  }
}

void AppendValue(std::vector<unsigned char>& out, unsigned& used, std::uint64_t value, unsigned count) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value << (64 - count) >> (56 - 8 * i));
  AppendBits(out, used, bytes, 0, count);
}

// Decodes a randomised block, its bytes in d.Raw from the byte of `begin`, as a stream of
// its own through libbz2; false when it does not decode and check, or does not end at
// `limit`. Memory failures set *failure.
bool TryBlockWithLibrary(BlockDecoder& d, std::uint64_t begin, std::uint64_t limit, std::uint32_t level,
                         std::uint32_t crc, TextFailure* failure) {
  const std::vector<unsigned char>& raw = d.Raw;
  d.Bits.clear();
  // Room for all it appends, so that the appends below never allocate.
  if (!shared::CheckedReserve(d.Bits, raw.size() + 16)) {
    failure->Kind = FailureKind::MemoryRefused;
    return false;
  }
  const unsigned char header[4] = {'B', 'Z', 'h', static_cast<unsigned char>('0' + level)};
  d.Bits.insert(d.Bits.end(), header, header + 4);
  unsigned used = 0;
  AppendBits(d.Bits, used, raw.data(), static_cast<unsigned>(begin % 8), limit - begin);
  AppendValue(d.Bits, used, Bzip2EndMagic, 48);
  AppendValue(d.Bits, used, crc, 32);
  bz_stream b{};
  const int init = BZ2_bzDecompressInit(&b, 0, 0);
  if (init != BZ_OK) {
    *failure = FailureOf(init);
    return false;
  }
  b.next_in = reinterpret_cast<char*>(d.Bits.data());
  b.avail_in = static_cast<unsigned>(d.Bits.size());
  std::size_t made = 0;
  int result = BZ_OK;
  for (;;) {
    if (made == d.Text.size() && !shared::CheckedResize(d.Text, std::max<std::size_t>(2 * made, std::size_t{1} << 20))) {
      result = BZ_MEM_ERROR;
      break;
    }
    b.next_out = reinterpret_cast<char*>(d.Text.data() + made);
    b.avail_out = static_cast<unsigned>(d.Text.size() - made);
    result = BZ2_bzDecompress(&b);
    made = d.Text.size() - b.avail_out;
    if (result != BZ_OK) break;
    if (b.avail_out > 0 && b.avail_in == 0) break;  // wants more than the block has
  }
  const unsigned left = b.avail_in;
  BZ2_bzDecompressEnd(&b);
  if (result == BZ_MEM_ERROR) {
    *failure = FailureOf(result);
    return false;
  }
  if (result != BZ_STREAM_END || left != 0) return false;
  d.TextEnd = made;
  d.Crc = crc;
  return true;
}

// The file's bytes from the byte of `begin` to that of `limit` into d.Raw (a zero after
// them); false with *failure set when the read fails or memory is refused.
bool ReadSpan(BlockDecoder& d, std::uint64_t begin, std::uint64_t limit, TextFailure* failure) {
  const std::uint64_t firstByte = begin / 8;
  const auto rawCount = static_cast<std::size_t>((limit + 7) / 8 - firstByte);
  if (!shared::CheckedResize(d.Raw, rawCount + 1)) {
    failure->Kind = FailureKind::MemoryRefused;
    return false;
  }
  d.Raw[rawCount] = 0;
  if (!platform::ReadDescriptorAt(d.Scan.Fd, d.Raw.data(), rawCount, firstByte)) {
    failure->Kind = FailureKind::Unreadable;
    return false;
  }
  return true;
}

// Whether a block may end at the bit `end`: a magic of either kind stands there (or a
// candidate of the test seam).
bool CandidateAt(BlockDecoder& d, std::uint64_t end) {
  std::uint64_t magic = 0;
  if (NextExtraCandidate(end) == end && end + 48 <= d.Scan.DiskSize * 8) return true;
  return ReadBzip2Bits(d.Scan.Fd, d.Scan.DiskSize, end, 48, &magic) && (magic == Bzip2BlockMagic || magic == Bzip2EndMagic);
}

enum class BlockTry : std::uint8_t { Decoded, Refused, Randomised };

// Decodes the block at `begin` once, to wherever its end-of-block symbol is (Bzip2Block.h),
// reading the file from there as far as the decoding takes it: first to just past
// `expected` (the candidate after it), then twice as far each time, up to the longest
// block. Decoded when it decodes and checks and a candidate stands where it ends (*end).
// So a file of false magics costs one decoding for each, not one for every candidate
// after each. Read and memory failures set *failure.
BlockTry TryBlock(BlockDecoder& d, std::uint64_t begin, std::uint64_t expected, std::uint32_t level,
                  std::uint64_t* end, TextFailure* failure) {
  const std::uint64_t last = std::min(begin + LongestBlockBits + 64, d.Scan.DiskSize * 8);
  std::uint64_t limit = expected == NoUnitLimit ? last : std::min(std::max(expected, begin + 960) + 64, last);
  if (!shared::CheckedResize(d.Text, std::max<std::size_t>(d.Text.size(), std::size_t{1} << 20))) {
    failure->Kind = FailureKind::MemoryRefused;
    return BlockTry::Refused;
  }
  for (;;) {
    if (!ReadSpan(d, begin, limit, failure)) return BlockTry::Refused;
    const std::size_t rawCount = d.Raw.size() - 1;
    const std::uint64_t from = begin % 8;
    Bzip2BlockResult block = DecodeBzip2Block(d.Raw.data(), rawCount, from, Bzip2AnyEnd, level, d.Block,
                                              d.Text.data(), d.Text.size());
    // A verdict that may have seen the zeros past the bytes read is decided again with more.
    if (block.End + 32 > std::uint64_t{rawCount} * 8 && limit < last) {
      limit = std::min(begin + 2 * (limit - begin), last);
      continue;
    }
    if (block.Verdict == Bzip2BlockVerdict::Randomised) {
      d.Crc = block.StoredCrc;
      return BlockTry::Randomised;
    }
    *end = begin + (block.End - from);
    if (block.Verdict == Bzip2BlockVerdict::Damaged || *end - begin > LongestBlockBits || !CandidateAt(d, *end)) {
      return BlockTry::Refused;
    }
    if (block.Verdict == Bzip2BlockVerdict::NeedsRoom) {
      if (!shared::CheckedResize(d.Text, block.TextLength)) {
        failure->Kind = FailureKind::MemoryRefused;
        return BlockTry::Refused;
      }
      block = WriteBzip2BlockText(d.Block, d.Text.data(), d.Text.size());
      if (block.Verdict != Bzip2BlockVerdict::Decoded) return BlockTry::Refused;
    }
    d.TextEnd = block.TextLength;
    d.Crc = block.StoredCrc;
    return BlockTry::Decoded;
  }
}

bool BeginBlock(void* opaque, int fd, const UnitSpan& span, TextFailure* failure) {
  auto& d = *static_cast<BlockDecoder*>(opaque);
  d.Scan.Fd = fd;
  d.Begin = span.Begin;
  d.TextAt = 0;
  d.TextEnd = 0;
  bool more = false;
  bool isEnd = false;
  const auto nextFrom = [&](std::uint64_t from) {
    std::uint64_t at = NextBzip2Magic(d.Scan, from, FinderStrideBytes, &more, &isEnd);
    while (more && at - d.Begin < LongestBlockBits) at = NextBzip2Magic(d.Scan, at, FinderStrideBytes, &more, &isEnd);
    return more ? NoUnitLimit : at;
  };
  const std::uint64_t expected = span.Limit == NoUnitLimit ? nextFrom(d.Begin + 1) : span.Limit;
  std::uint64_t end = 0;
  const BlockTry tried = TryBlock(d, d.Begin, expected, span.Tag, &end, failure);
  if (tried == BlockTry::Decoded) {
    d.End = end;
    d.Consumed = (end + 7) / 8 - (d.Begin + 7) / 8;
    return true;
  }
  if (failure->Kind != FailureKind::None) return false;
  if (tried == BlockTry::Randomised) {
    // libbz2 decodes the block with each candidate after it as its end in turn (such
    // blocks are rare: no bzip2 since 0.9.5 writes them).
    const std::uint32_t crc = d.Crc;
    for (std::uint64_t limit = expected; limit != NoUnitLimit && limit - d.Begin <= LongestBlockBits;
         limit = nextFrom(limit + 1)) {
      if (!ReadSpan(d, d.Begin, limit, failure)) return false;
      if (limit - d.Begin >= 48 + 32 && TryBlockWithLibrary(d, d.Begin, limit, span.Tag, crc, failure)) {
        d.End = limit;
        d.Consumed = (limit + 7) / 8 - (d.Begin + 7) / 8;
        return true;
      }
      if (failure->Kind != FailureKind::None) return false;
    }
  }
  failure->Kind = FailureKind::Unreadable;
  return false;
}

UnitStep StepBlock(void* opaque, int, unsigned char* out, std::size_t outCount) {
  auto& d = *static_cast<BlockDecoder*>(opaque);
  UnitStep step;
  step.Produced = std::min(outCount, d.TextEnd - d.TextAt);
  std::memcpy(out, d.Text.data() + d.TextAt, step.Produced);
  d.TextAt += step.Produced;
  step.Consumed = d.Consumed;
  if (d.TextAt == d.TextEnd) {
    step.Ended = true;
    step.End = d.End;
    step.Check = d.Crc;
  }
  return step;
}

void ReleaseBlockDecoder(void* decoder) { delete static_cast<BlockDecoder*>(decoder); }

// The reader's check of the streams, in order: each stream's block size, and its
// combined CRC at its end.
struct StreamOrder {
  std::uint64_t DiskSize = 0;
  std::uint32_t Level = 9;
  std::uint32_t Combined = 0;
};

void* CreateOrder(std::uint64_t diskSize) {
  auto* const order = new (std::nothrow) StreamOrder;
  if (order != nullptr) order->DiskSize = diskSize;
  return order;
}

// A stream header at the byte `at`: its block size; false when none stands there.
bool StreamHeader(int fd, StreamOrder& order, std::uint64_t at) {
  unsigned char head[4];
  if (at + 4 > order.DiskSize || !platform::ReadDescriptorAt(fd, head, 4, at)) return false;
  if (head[0] != 'B' || head[1] != 'Z' || head[2] != 'h' || head[3] < '1' || head[3] > '9') return false;
  order.Level = static_cast<std::uint32_t>(head[3] - '0');
  order.Combined = 0;
  return true;
}

UnitGap Between(void* opaque, int fd, const UnitStep* previous, UnitSpan* next) {
  auto& order = *static_cast<StreamOrder*>(opaque);
  std::uint64_t at = 0;
  if (previous == nullptr) {
    if (!StreamHeader(fd, order, 0)) return UnitGap::Damaged;
    at = 32;
  } else {
    order.Combined = ((order.Combined << 1) | (order.Combined >> 31)) ^ previous->Check;
    at = previous->End;
  }
  for (;;) {
    std::uint64_t magic = 0;
    if (!ReadBzip2Bits(fd, order.DiskSize, at, 48, &magic)) return UnitGap::Damaged;
    if (magic == Bzip2BlockMagic) {
      next->Begin = at;
      next->Limit = NoUnitLimit;
      next->Tag = order.Level;
      return UnitGap::Next;
    }
    std::uint64_t stored = 0;
    if (magic != Bzip2EndMagic || !ReadBzip2Bits(fd, order.DiskSize, at + 48, 32, &stored) || stored != order.Combined) {
      return UnitGap::Damaged;
    }
    // The stream ends at the next whole byte; another may follow.
    const std::uint64_t end = (at + 80 + 7) / 8;
    if (end == order.DiskSize) return UnitGap::FileEnds;
    if (!StreamHeader(fd, order, end)) return UnitGap::Damaged;
    at = end * 8 + 32;
  }
}

void ReleaseOrder(void* order) { delete static_cast<StreamOrder*>(order); }

bool Suits(int, std::uint64_t) { return true; }

constexpr UnitForm Units{Suits, CreateFinder, FindNext, ReleaseFinder, CreateBlockDecoder, BeginBlock, StepBlock,
                         ReleaseBlockDecoder, CreateOrder, Between, ReleaseOrder, false, nullptr,
                         nullptr, nullptr};

}  // namespace

const UnitForm& Bzip2Units() { return Units; }

}  // namespace collect
