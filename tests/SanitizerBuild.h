// Which sanitizer the tests are built with. Some tests cannot run under a sanitizer (a
// limit of the address space smaller than its reservations) or run fewer cases there.
#pragma once

namespace sanitizer {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool Address = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool Address = true;
#else
inline constexpr bool Address = false;
#endif
#else
inline constexpr bool Address = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool Thread = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool Thread = true;
#else
inline constexpr bool Thread = false;
#endif
#else
inline constexpr bool Thread = false;
#endif

inline constexpr bool Any = Address || Thread;

}  // namespace sanitizer
