// A gzip member's wrapper: its header, read as zlib's inflate reads it (the magic, the
// deflate method, no reserved flag, the optional fields, the header's CRC-16 when
// flagged), and its trailer (the CRC-32 of the text and its length modulo 2^32). The text's
// CRC is made from the CRCs of its pieces, in any order of computing them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace collect::deflate {

// The byte where the member's deflate data starts, or false when the header is damaged
// or cut short.
bool ReadGzipHeader(const std::uint8_t* data, std::size_t size, std::size_t* deflateStart);

// Whether the trailer at the byte after `deflateEndBit` (rounded up) holds `crc` and
// `length`; *memberEnd is the byte after it.
bool GzipTrailerHolds(const std::uint8_t* data, std::size_t size, std::uint64_t deflateEndBit, std::uint32_t crc,
                      std::uint64_t length, std::size_t* memberEnd);

std::uint32_t TextCrc(std::uint32_t crc, const std::uint8_t* text, std::size_t count);
// The CRC of text A then text B, from theirs and B's length.
std::uint32_t CombineCrc(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

}  // namespace collect::deflate
