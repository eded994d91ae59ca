/*
 * Checks how 64-bit unsigned values become text: plain in a chosen radix, grouped by commas, and
 * grouped with zero padding to a fixed width. Three helpers give each conversion a local buffer
 * and return a std::string, so the tests compare values. Tests that look at the returned pointer
 * or at a tail of the text keep their own buffer.
 */
#include "shared/NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Plain(std::uint64_t value, unsigned radix = 10, bool negative = false) {
  char buffer[shared::PlainTextSize];
  shared::U64ToText(value, buffer, radix, negative);
  return buffer;
}

std::string Grouped(std::uint64_t value) {
  char buffer[shared::GroupedTextSize];
  // The string is built from the returned pointer before the buffer goes out of scope.
  return shared::GroupedNumber(value, buffer, 10);
}

std::string Padded(std::uint64_t value) {
  char buffer[shared::GroupedTextSize];
  return shared::PaddedGroupedNumber(value, buffer, 10);
}

TEST(NumberText, PlainDigitsInAnyRadix) {
  EXPECT_EQ(Plain(0), "0");
  EXPECT_EQ(Plain(255, 16), "ff");
  EXPECT_EQ(Plain(35, 36), "z");
  // Radix 2 gives the longest digit string, 64 places.
  EXPECT_EQ(Plain(UINT64_MAX, 2), std::string(64, '1'));
  EXPECT_EQ(Plain(UINT64_MAX), "18446744073709551615");
}

TEST(NumberText, SignedUseThroughBitPattern) {
  // The value is passed as a two's complement pattern, 2^64 - 1 for -1, and the flag asks for the
  // sign and magnitude.
  EXPECT_EQ(Plain(static_cast<std::uint64_t>(std::int64_t{-1}), 10, true), "-1");
  EXPECT_EQ(Plain(static_cast<std::uint64_t>(INT64_MIN), 10, true), "-9223372036854775808");
}

TEST(NumberText, GroupedAtEveryPowerOfTen) {
  // Each 10^k - 1 and 10^k: the digit count and the comma places change there.
  std::uint64_t power = 1;
  // 10^19 is the largest power of ten that fits; the multiplication after it wraps, but the loop
  // ends there.
  for (int k = 0; k <= 19; ++k, power *= 10) {
    const std::string digits = std::to_string(power);
    std::string expected;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      // In 1000, i = 1 leaves three digits, so a comma goes before the second; i > 0 keeps one
      // from leading 100.
      if (i > 0 && (digits.size() - i) % 3 == 0) expected += ',';
      expected += digits[i];
    }
    EXPECT_EQ(Grouped(power), expected);
    // For k = 0 the string of nines would be empty, while zero is written as 0.
    if (k > 0) {
      const std::string nines(static_cast<std::size_t>(k), '9');
      std::string grouped;
      for (std::size_t i = 0; i < nines.size(); ++i) {
        if (i > 0 && (nines.size() - i) % 3 == 0) grouped += ',';
        grouped += '9';
      }
      EXPECT_EQ(Grouped(power - 1), grouped);
    }
  }
}

TEST(NumberText, GroupedKnownValues) {
  EXPECT_EQ(Grouped(0), "0");
  EXPECT_EQ(Grouped(999), "999");
  EXPECT_EQ(Grouped(1000), "1,000");
  EXPECT_EQ(Grouped(223674511360u), "223,674,511,360");
  char buffer[shared::GroupedTextSize];
  const char* text = shared::GroupedNumber(UINT64_MAX, buffer, 10);
  EXPECT_STREQ(text, "18,446,744,073,709,551,615");
  EXPECT_EQ(text, buffer);  // the text fills all 26 places
}

TEST(NumberText, PaddedFormAndItsTails) {
  EXPECT_EQ(Padded(0), "00,000,000,000,000,000,000");
  EXPECT_EQ(Padded(1234), "00,000,000,000,000,001,234");
  EXPECT_EQ(Padded(UINT64_MAX), "18,446,744,073,709,551,615");
  char buffer[shared::GroupedTextSize];
  // The padded text has a fixed width, so a constant offset reaches its last characters; higher
  // digits are cut off silently, as 12345 shows below.
  EXPECT_STREQ(shared::PaddedGroupedNumber(1234, buffer, 10) + shared::TwoDigitTail, "34");
  EXPECT_STREQ(shared::PaddedGroupedNumber(1234, buffer, 10) + shared::FiveCharacterTail, "1,234");
  EXPECT_STREQ(shared::PaddedGroupedNumber(100, buffer, 10) + shared::TwoDigitTail, "00");
  EXPECT_STREQ(shared::PaddedGroupedNumber(12345, buffer, 10) + shared::FiveCharacterTail, "2,345");
  EXPECT_STREQ(shared::PaddedGroupedNumber(7, buffer, 10) + shared::TwoDigitTail, "07");
}

}  // namespace
