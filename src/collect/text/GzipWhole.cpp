// A small gzip file of one member inflated whole by libdeflate, from one buffer into
// another. libdeflate inflates a gzip member more than twice as fast as zlib, but only
// whole. So a gzip file of one member that is small on disk and whose text, by the length
// in its last four bytes, is small too is inflated whole (WholeDiskBytes and WholeTextBytes,
// DecodeTuning.h); every other gzip file (larger, several members, damaged) streams through
// zlib. The limits bound the memory of one decoder to 9 MiB.
#if QUORVICK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <new>

#include "collect/text/DecodeTuning.h"
#include "collect/text/GzipInflaters.h"

namespace collect {

#if QUORVICK_HAVE_LIBDEFLATE
namespace {

// A gzip member is at least a 10-byte header and an 8-byte trailer.
constexpr std::size_t SmallestMember = 18;

bool Decode(const unsigned char* packed, std::size_t size, unsigned char** text, std::size_t* length) {
  if (size < SmallestMember) return false;
  // The length of the last member's text, modulo 2^32; it is the whole text's only when
  // the file is that one member, which the inflating checks (every byte taken).
  const std::uint32_t last = packed[size - 4] | (std::uint32_t{packed[size - 3]} << 8) |
                             (std::uint32_t{packed[size - 2]} << 16) | (std::uint32_t{packed[size - 1]} << 24);
  if (last > WholeTextBytes) return false;
  auto* const out = new (std::nothrow) unsigned char[last + 1];
  if (out == nullptr) return false;
  libdeflate_decompressor* const inflater = libdeflate_alloc_decompressor();
  bool inflated = false;
  if (inflater != nullptr) {
    std::size_t taken = 0;
    std::size_t given = 0;
    inflated = libdeflate_gzip_decompress_ex(inflater, packed, size, out, last, &taken, &given) == LIBDEFLATE_SUCCESS &&
               taken == size && given == last;
    libdeflate_free_decompressor(inflater);
  }
  if (!inflated) {
    delete[] out;
    return false;
  }
  *text = out;
  *length = last;
  return true;
}

constexpr WholeForm Record{WholeDiskBytes, Decode};

}  // namespace

const WholeForm* GzipWholeInflater() { return &Record; }
#else
const WholeForm* GzipWholeInflater() { return nullptr; }
#endif

}  // namespace collect
