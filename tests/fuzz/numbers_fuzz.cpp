// The number texts and the reading of the BufferSize argument, against plain models:
// std::to_chars and std::to_string with commas for the texts, strtoll for the budget.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "run/CommandLine.h"
#include "shared/NumberText.h"

namespace {

// Groups are counted from the right: a comma goes in wherever the digits still to come are a
// multiple of three. For "1234567" that is at i = 1 (six left) and i = 4 (three left), giving
// "1,234,567"; i > 0 keeps "123" from starting with a comma.
std::string WithCommas(const std::string& digits) {
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

void CheckPlain(std::uint64_t value, unsigned radix, bool negative) {
  // The unsigned subtraction wraps, so the value is read as two's complement: 2^64 - 1 with the
  // flag set is expected as "-1", and 0 as "-0".
  const std::uint64_t magnitude = negative ? 0 - value : value;
  // Radix 2 needs up to 64 digits. to_chars writes no terminator, so the string below is built
  // from its end pointer.
  char digits[65];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, magnitude, static_cast<int>(radix));
  const std::string expected = (negative ? "-" : "") + std::string(digits, end);
  // Exactly the documented room, on the heap, so that a write past it is caught.
  const std::unique_ptr<char[]> buffer(new char[shared::PlainTextSize]);
  shared::U64ToText(value, buffer.get(), radix, negative);
  FUZZ_CHECK(expected == buffer.get(), "U64ToText(" + std::to_string(value) + ", radix " + std::to_string(radix) +
                                           (negative ? ", negative" : "") + ") gave \"" + buffer.get() +
                                           "\", expected \"" + expected + "\"");
}

void CheckGrouped(std::uint64_t value) {
  const std::string expected = WithCommas(std::to_string(value));
  const std::unique_ptr<char[]> buffer(new char[shared::GroupedTextSize]);
  const char* const text = shared::GroupedNumber(value, buffer.get(), 10);
  FUZZ_CHECK(text >= buffer.get() && text < buffer.get() + shared::GroupedTextSize, "GroupedNumber returned a pointer outside its buffer");
  FUZZ_CHECK(expected == text, "GroupedNumber(" + std::to_string(value) + ") gave \"" + text + "\"");
  // The text is right-aligned, its terminator in the buffer's last byte, so a short number starts
  // well inside the buffer.
  FUZZ_CHECK(text + std::strlen(text) == buffer.get() + shared::GroupedTextSize - 1, "GroupedNumber's text does not end at index 26");

  std::string digits = std::to_string(value);
  // The largest 64-bit value has 20 digits, so the subtraction cannot wrap. 7 becomes
  // "00,000,000,000,000,000,007", 26 characters like every padded text, which is why fixed tail
  // offsets work below.
  digits.insert(0, 20 - digits.size(), '0');
  const std::string padded = WithCommas(digits);
  const char* const form = shared::PaddedGroupedNumber(value, buffer.get(), 10);
  FUZZ_CHECK(form == buffer.get(), "PaddedGroupedNumber does not return its buffer");
  FUZZ_CHECK(padded == form, "PaddedGroupedNumber(" + std::to_string(value) + ") gave \"" + form + "\", expected \"" + padded + "\"");
  FUZZ_CHECK(padded.substr(shared::TwoDigitTail) == form + shared::TwoDigitTail, "two-digit tail");
  FUZZ_CHECK(padded.substr(shared::FiveCharacterTail) == form + shared::FiveCharacterTail, "five-character tail");
}

// The budget is read like strtoll reads a decimal prefix; anything outside the signed
// 32-bit range, or above the largest budget, is refused; below the smallest it is raised.
void CheckBufferSize(const std::string& argument) {
  // strtoll leaves errno alone on success, so an ERANGE from an earlier input would otherwise
  // count against this one.
  errno = 0;
  const long long parsed = std::strtoll(argument.c_str(), nullptr, 10);
  const bool inRange = errno != ERANGE && parsed >= INT32_MIN && parsed <= INT32_MAX;
  // Raising comes before the upper limit is tested, but the range test uses the parsed value: "-5"
  // or a text without digits is accepted at the minimum, while a number below INT32_MIN is
  // refused.
  const long long settled = parsed < shared::MinimumBufferSize ? shared::MinimumBufferSize : parsed;
  const bool accepted = inRange && settled <= shared::MaximumBufferSize;

  const run::BufferSetting setting = run::SettleBufferSize(argument.c_str());
  const std::string shown = "SettleBufferSize(\"" + fuzz::Visible(argument) + "\")";
  FUZZ_CHECK(setting.Accepted == accepted, shown + (setting.Accepted ? " accepted " : " refused ") + std::to_string(setting.BufferSize) +
                                               "; the argument reads as " + std::to_string(parsed) +
                                               (errno == ERANGE ? " (out of range)" : ""));
  if (accepted) {
    FUZZ_CHECK(setting.BufferSize == settled, shown + " gave " + std::to_string(setting.BufferSize) + ", expected " + std::to_string(settled));
    // The budget counts units of 1024 bytes: 1023 gives 1,047,552.
    FUZZ_CHECK(setting.BufferBytes == static_cast<std::uint32_t>(settled) * 1024u, shown + ": BufferBytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The fuzzed argument is never a null pointer, so that case is checked once here.
  const run::BufferSetting absent = run::SettleBufferSize(nullptr);
  FUZZ_CHECK(absent.Accepted && absent.BufferSize == shared::MinimumBufferSize, "an absent BufferSize is not the smallest budget");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The numbers are taken from the input's end and the argument is what remains in front;
  // reordering these calls changes what saved inputs mean.
  const auto value = input.ConsumeIntegral<std::uint64_t>();
  const auto radix = input.ConsumeIntegralInRange<unsigned>(2, 36);
  const bool negative = input.ConsumeBool();
  const std::string argument = input.ConsumeRemainingBytesAsString();

  CheckPlain(value, radix, negative);
  // The fuzzed radix has 35 possible values, so decimal is checked on every input as well.
  CheckPlain(value, 10, false);
  CheckGrouped(value);
  CheckBufferSize(argument);
  return 0;
}
