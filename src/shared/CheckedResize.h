// Growing a vector or a string where memory may be refused: false in place of the
// exception, the container then as it was (the standard library's strong guarantee for
// resize and append). Every container on the scan's, the decoders', the list's and phase
// two's paths grows through these.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>

namespace shared {

// Runs `grow` (one call that may allocate), false if memory was refused.
template <typename Grow>
bool CheckedGrowth(Grow&& grow) noexcept {
  try {
    grow();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

template <typename Container>
bool CheckedResize(Container& container, std::size_t size) noexcept {
  return CheckedGrowth([&] { container.resize(size); });
}

template <typename Container>
bool CheckedReserve(Container& container, std::size_t size) noexcept {
  return CheckedGrowth([&] { container.reserve(size); });
}

template <typename String>
bool CheckedAppend(String& string, const typename String::value_type* from, std::size_t count) noexcept {
  return CheckedGrowth([&] { string.append(from, count); });
}

}  // namespace shared
