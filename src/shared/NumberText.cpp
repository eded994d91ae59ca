#include "shared/NumberText.h"

namespace shared {

namespace {

constexpr char DigitCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int GroupedLast = 25;  // index of the last character of both grouped forms

// Writes the digits without sign; returns their count.
int WriteDigits(std::uint64_t value, char* digits, unsigned radix) {
  int count = 0;
  do {
    digits[count++] = DigitCharacters[value % radix];
    value /= radix;
  } while (value != 0);
  digits[count] = '\0';
  for (int low = 0, high = count - 1; low < high; ++low, --high) {
    const char swap = digits[low];
    digits[low] = digits[high];
    digits[high] = swap;
  }
  return count;
}

}  // namespace

void U64ToText(std::uint64_t value, char* buffer, unsigned radix, bool negative) {
  if (negative) {
    *buffer++ = '-';
    value = 0 - value;
  }
  WriteDigits(value, buffer, radix);
}

// The digits are first written at the start of the buffer and then moved right to left;
// a digit is always read before its place can be written, so one buffer serves.
char* GroupedNumber(std::uint64_t value, char* buffer, unsigned radix) {
  const int count = WriteDigits(value, buffer, radix);
  buffer[GroupedLast + 1] = '\0';
  int place = GroupedLast;
  for (int digit = count - 1, done = 1; digit >= 0; --digit, ++done) {
    buffer[place--] = buffer[digit];
    if (done % 3 == 0 && digit > 0) buffer[place--] = ',';
  }
  return buffer + place + 1;
}

char* PaddedGroupedNumber(std::uint64_t value, char* buffer, unsigned radix) {
  int digit = WriteDigits(value, buffer, radix) - 1;
  buffer[GroupedLast + 1] = '\0';
  // Comma places are 2, 6, 10, 14, 18 and 22; every other place takes a digit or a 0.
  for (int place = GroupedLast; place >= 0; --place) {
    if (place % 4 == 2) {
      buffer[place] = ',';
    } else {
      buffer[place] = digit >= 0 ? buffer[digit--] : '0';
    }
  }
  return buffer;
}

}  // namespace shared
