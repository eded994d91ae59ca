/*
 * Asks the system for the limit once, even when several threads call first together, and keeps the
 * answer.
 */
#include "platform/Descriptors.h"

#include <sys/resource.h>

namespace platform {

std::uint64_t DescriptorLimit() {
  static const std::uint64_t limit = [] {
    rlimit fds{};
    if (getrlimit(RLIMIT_NOFILE, &fds) != 0 || fds.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(fds.rlim_cur);
  }();
  return limit;
}

}  // namespace platform
