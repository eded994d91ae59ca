// Number texts: every count and size that the program shows goes through one of these.
// They write into a buffer that the caller owns and never allocate or fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shared {

// Room for the grouped forms: 26 characters and the terminator.
inline constexpr std::size_t GroupedTextSize = 27;
// Room for U64ToText in any radix: a minus sign, 64 binary digits and the terminator.
inline constexpr std::size_t PlainTextSize = 66;

// The digits of value in radix 2..36 (digits past 9 are a..z), most significant first,
// preceded by "-" when negative is set; then value is taken as the bit pattern of a
// negative number and its magnitude is written.
void U64ToText(std::uint64_t value, char* buffer, unsigned radix, bool negative);

// Decimal with a comma between groups of three digits. The text ends at index 26 of
// buffer; the result points at its first character.
char* GroupedNumber(std::uint64_t value, char* buffer, unsigned radix);

// The fixed 26-character form "dd,ddd,ddd,ddd,ddd,ddd,ddd", zero-filled; returns buffer.
// Callers print a tail of it: from index 24 (two digits) or from index 21 ("d,ddd").
char* PaddedGroupedNumber(std::uint64_t value, char* buffer, unsigned radix);

inline constexpr std::size_t TwoDigitTail = 24;
inline constexpr std::size_t FiveCharacterTail = 21;

}  // namespace shared
