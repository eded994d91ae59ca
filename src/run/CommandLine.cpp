#include "run/CommandLine.h"

namespace run {

bool ArgumentCountStartsRun(int argumentCount) { return argumentCount >= 2 && argumentCount <= 4; }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

BufferSetting SettleBufferSize(const char* argument) {
  std::int64_t value = 0;
  bool representable = true;
  if (argument != nullptr) {
    const char* c = argument;
    while (IsBlank(*c)) ++c;
    bool negative = false;
    if (*c == '+' || *c == '-') negative = *c++ == '-';
    // Accumulate the magnitude; once it is past 2^31 it is out of range whatever digits
    // follow, and it stops growing there, still past 2^31.
    constexpr std::int64_t Past = std::int64_t{1} << 31;
    for (; *c >= '0' && *c <= '9'; ++c) {
      if (value <= Past) value = value * 10 + (*c - '0');
    }
    if (value > (negative ? std::int64_t{INT32_MAX} + 1 : std::int64_t{INT32_MAX})) representable = false;
    if (negative) value = -value;
  }
  if (value < shared::MinimumBufferSize) value = shared::MinimumBufferSize;
  BufferSetting setting{};
  setting.Accepted = representable && value <= shared::MaximumBufferSize;
  setting.BufferSize = setting.Accepted ? static_cast<std::int32_t>(value) : 0;
  setting.BufferBytes = static_cast<std::uint32_t>(setting.BufferSize) * 1024u;
  return setting;
}

}  // namespace run
