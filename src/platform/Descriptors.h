// How many file descriptors the process may hold at once, so that opening listed files
// ahead of the list position never takes the descriptors the files in order need.
#pragma once

#include <cstdint>

namespace platform {

// The soft RLIMIT_NOFILE of the process, read at the first call; UINT64_MAX when it sets
// no limit or cannot be read.
std::uint64_t DescriptorLimit();

}  // namespace platform
