// libbz2's verdict on one bzip2 block, for the tests and the fuzz target of the program's
// own block decoder (collect/text/Bzip2Block.h): the block's bits moved to a stream of
// their own (header, block, stream end whose combined CRC is the block's CRC), decoded by
// libbz2, and believed when the stream ends exactly there, as the block reader did before
// it had a decoder of its own. Only for builds with bzip2.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bzref {

constexpr std::uint64_t BlockMagic = 0x314159265359u;
constexpr std::uint64_t EndMagic = 0x177245385090u;

inline unsigned Bit(const std::string& bytes, std::uint64_t at) {
  return at / 8 < bytes.size() ? (static_cast<unsigned char>(bytes[at / 8]) >> (7 - at % 8)) & 1u : 0u;
}

inline std::uint64_t Bits(const std::string& bytes, std::uint64_t at, unsigned count) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i) v = (v << 1) | Bit(bytes, at + i);
  return v;
}

// Every bit where a block's or a stream end's magic stands, in order.
inline std::vector<std::uint64_t> Magics(const std::string& bytes) {
  std::vector<std::uint64_t> found;
  const std::uint64_t total = std::uint64_t{bytes.size()} * 8;
  std::uint64_t window = 0;
  for (std::uint64_t at = 0; at < total; ++at) {
    window = ((window << 1) | Bit(bytes, at)) & ((std::uint64_t{1} << 48) - 1);
    if (at >= 47 && (window == BlockMagic || window == EndMagic)) found.push_back(at - 47);
  }
  return found;
}

struct Span {
  std::uint64_t Begin;
  std::uint64_t Limit;
};

// The blocks of a stream (or of streams one after another): each block magic to the next
// magic of either kind.
inline std::vector<Span> BlockSpans(const std::string& bytes) {
  const std::vector<std::uint64_t> magics = Magics(bytes);
  std::vector<Span> spans;
  for (std::size_t i = 0; i + 1 < magics.size(); ++i) {
    if (Bits(bytes, magics[i], 48) == BlockMagic) spans.push_back({magics[i], magics[i + 1]});
  }
  return spans;
}

inline void Append(std::string& out, unsigned& used, std::uint64_t value, unsigned count) {
  for (unsigned i = count; i-- > 0;) {
    if (used == 0) out.push_back(0);
    if ((value >> i) & 1u) out.back() = static_cast<char>(out.back() | (0x80 >> used));
    used = (used + 1) % 8;
  }
}

// True when libbz2 accepts the bits [begin, limit) of `bytes` as one block of a stream of
// blocks of `level` * 100,000 bytes; its text in *text.
inline bool LibraryDecodes(const std::string& bytes, std::uint64_t begin, std::uint64_t limit, unsigned level,
                           std::string* text) {
  text->clear();
  if (limit < begin + 80) return false;
  std::string stream = {'B', 'Z', 'h', static_cast<char>('0' + level)};
  unsigned used = 0;
  for (std::uint64_t at = begin; at < limit; ++at) Append(stream, used, Bit(bytes, at), 1);
  Append(stream, used, EndMagic, 48);
  Append(stream, used, Bits(bytes, begin + 48, 32), 32);
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return false;
  b.next_in = stream.data();
  b.avail_in = static_cast<unsigned>(stream.size());
  std::vector<char> out(std::size_t{1} << 20);
  int result = BZ_OK;
  for (;;) {
    b.next_out = out.data();
    b.avail_out = static_cast<unsigned>(out.size());
    result = BZ2_bzDecompress(&b);
    text->append(out.data(), out.size() - b.avail_out);
    if (result != BZ_OK) break;
    if (b.avail_out > 0 && b.avail_in == 0) break;
  }
  const unsigned left = b.avail_in;
  BZ2_bzDecompressEnd(&b);
  return result == BZ_STREAM_END && left == 0;
}

// `text` compressed by libbz2 at a block size of `level` * 100,000 bytes.
inline std::string Compress(const std::string& text, int level) {
  unsigned size = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()),
                               level, 0, 0) != BZ_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace bzref
