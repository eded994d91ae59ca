// The whole run, from the banner to the exit status: phase one (scan, unsorted flush,
// completion record), then phase two (reload, sort, sorted rewrite).
#pragma once

#include <cstdio>

namespace run {

// argc and argv as main receives them; every message goes to console.
// Returns 0 after a complete run, 1 after the help screen and most failures, -1 when the
// word list cannot be opened or read back in phase two.
int RunQuorvick(int argc, const char* const* argv, std::FILE* console);

}  // namespace run
