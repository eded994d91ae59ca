// The seeded generator of the benchmark corpora: SplitMix64, so that a corpus depends
// only on its arguments, whatever the compiler and library.
#pragma once

#include <cstdint>

__extension__ typedef unsigned __int128 u128;

struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1) with 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [0, n).
    std::uint64_t below(std::uint64_t n) {
        return static_cast<std::uint64_t>((static_cast<u128>(next()) * n) >> 64);
    }
    // True with probability per/10000.
    bool chance(unsigned per10000) { return below(10000) < per10000; }
};
