// The gzip wrapper and the CRC of the text (see MemberCheck.h): the CRC-32 through ISA-L
// where the build has it (with carry-less multiplies, about four times zlib's speed),
// through zlib otherwise; the two give the same values, chained the same way.
#include "collect/text/deflate/MemberCheck.h"

#include <zlib.h>
#if QUORVICK_HAVE_ISAL
#include <isa-l/crc.h>
#endif

#include <initializer_list>

namespace collect::deflate {

namespace {

// The optional fields follow the ten fixed bytes in the order extra, name, comment, header CRC,
// which is not the order of these bits.
constexpr std::uint8_t HeaderCrcFlag = 0x02;
constexpr std::uint8_t ExtraFlag = 0x04;
constexpr std::uint8_t NameFlag = 0x08;
constexpr std::uint8_t CommentFlag = 0x10;
constexpr std::uint8_t ReservedFlags = 0xE0;

// Built byte by byte, so neither alignment nor the machine's byte order matters: 78 56 34 12 gives
// 0x12345678.
std::uint32_t Little32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

}  // namespace

bool ReadGzipHeader(const std::uint8_t* data, std::size_t size, std::size_t* deflateStart) {
  if (size < 10 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 8) return false;
  const std::uint8_t flags = data[3];
  if ((flags & ReservedFlags) != 0) return false;
  std::size_t at = 10;
  if ((flags & ExtraFlag) != 0) {
    // `at` never passes `size`, so this subtraction cannot wrap; comparing what is left also
    // avoids overflow in `at + extra`.
    if (size - at < 2) return false;
    const std::size_t extra = std::size_t{data[at]} | std::size_t{data[at + 1]} << 8;
    at += 2;
    if (size - at < extra) return false;
    at += extra;
  }
  for (const std::uint8_t flag : {NameFlag, CommentFlag}) {
    if ((flags & flag) == 0) continue;
    while (at < size && data[at] != 0) ++at;
    // The text ran to the end of the data without its closing zero byte.
    if (at == size) return false;
    ++at;
  }
  if ((flags & HeaderCrcFlag) != 0) {
    if (size - at < 2) return false;
    // The CRC covers every header byte before its own two, so it is taken before `at` moves on.
    const std::uint32_t crc = TextCrc(0, data, at) & 0xFFFF;
    if (crc != (std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8)) return false;
    at += 2;
  }
  *deflateStart = at;
  return true;
}

bool GzipTrailerHolds(const std::uint8_t* data, std::size_t size, std::uint64_t deflateEndBit, std::uint32_t crc,
                      std::uint64_t length, std::size_t* memberEnd) {
  // Deflate may end inside a byte, the trailer starts on a whole one: bit 80 gives byte 10, bit 81
  // gives byte 11.
  const std::uint64_t at = (deflateEndBit + 7) / 8;
  if (at > size || size - at < 8) return false;
  const std::uint8_t* const trailer = data + at;
  // The trailer keeps only the low 32 bits of the length: a text of 2^32 + 5 bytes must show 5.
  if (Little32(trailer) != crc || Little32(trailer + 4) != static_cast<std::uint32_t>(length)) return false;
  *memberEnd = static_cast<std::size_t>(at + 8);
  return true;
}

std::uint32_t TextCrc(std::uint32_t crc, const std::uint8_t* text, std::size_t count) {
#if QUORVICK_HAVE_ISAL
  if (count > 0) crc = crc32_gzip_refl(crc, text, count);
  return crc;
#endif
  // zlib counts in 32 bits: long texts go in parts.
  constexpr std::size_t Part = std::size_t{1} << 30;
  // An empty text leaves the CRC as it was and its pointer unread.
  while (count > 0) {
    const std::size_t n = count < Part ? count : Part;
    crc = static_cast<std::uint32_t>(crc32(crc, text, static_cast<uInt>(n)));
    text += n;
    count -= n;
  }
  return crc;
}

// Each piece's CRC starts from 0 on its own; only the combining has to follow the order of the
// text.
std::uint32_t CombineCrc(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
  return static_cast<std::uint32_t>(crc32_combine(crcA, crcB, static_cast<z_off_t>(lengthB)));
}

}  // namespace collect::deflate
