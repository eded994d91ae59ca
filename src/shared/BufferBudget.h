// The memory budget's bounds, in KB: the run log's suggestion is held to them too.
#pragma once

#include <cstdint>

namespace shared {

inline constexpr std::int32_t MinimumBufferSize = 1023;
// The largest budget whose store size still fits in 32 bits.
inline constexpr std::int32_t MaximumBufferSize = 11522;

}  // namespace shared
