// split_corpus: cuts one text file into many smaller ones, for the benchmark
// that feeds the same bytes to Quorvick as one file and as many files.
//
//   split_corpus INFILE OUTDIR LISTFILE [MIN_BYTES] [MAX_BYTES] [SEED]
//
// The pieces are OUTDIR/NNN/NNNNNN.txt, at most 1000 to a folder.  Each piece
// has a target size drawn log-uniformly from MIN_BYTES..MAX_BYTES (defaults
// 2048 and 409600) and ends at the first line end at or after that size, so no
// word is cut in two and the pieces put together give back INFILE byte for
// byte.  LISTFILE gets the pieces' paths, one a line, in order.
//
// The cut points depend only on the input and the arguments: the generator is
// a splitmix64 of our own and the sizes come from repeated multiplication, not
// from libm.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SplitMix64.h"
#include <sys/stat.h>

namespace {

std::uint64_t parse_count(const char* text, const char* what) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (!end || *end || v == 0) {
        std::fprintf(stderr, "split_corpus: bad %s '%s'\n", what, text);
        std::exit(2);
    }
    return v;
}

void make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 7) {
        std::fprintf(stderr, "usage: split_corpus INFILE OUTDIR LISTFILE [MIN_BYTES] [MAX_BYTES] [SEED]\n");
        return 2;
    }
    const std::uint64_t min_bytes = argc > 4 ? parse_count(argv[4], "minimum size") : 2048;
    const std::uint64_t max_bytes = argc > 5 ? parse_count(argv[5], "maximum size") : 409600;
    const std::uint64_t seed = argc > 6 ? parse_count(argv[6], "seed") : 20240612;
    if (max_bytes < min_bytes) {
        std::fprintf(stderr, "split_corpus: maximum below minimum\n");
        return 2;
    }

    // The size ladder: kSteps sizes growing by a constant factor from min to max.
    constexpr int kSteps = 512;
    std::vector<std::uint64_t> ladder(kSteps);
    {
        // factor = (max/min)^(1/(kSteps-1)), by bisection with multiplications only.
        const double ratio = static_cast<double>(max_bytes) / static_cast<double>(min_bytes);
        double lo = 1.0, hi = 2.0;
        for (int it = 0; it < 200; ++it) {
            double mid = (lo + hi) / 2, p = 1.0;
            for (int i = 0; i < kSteps - 1; ++i) p *= mid;
            (p < ratio ? lo : hi) = mid;
        }
        double size = static_cast<double>(min_bytes);
        for (int i = 0; i < kSteps; ++i) {
            ladder[i] = static_cast<std::uint64_t>(size + 0.5);
            size *= lo;
        }
    }

    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::FILE* list = std::fopen(argv[3], "wb");
    if (!list) {
        std::perror(argv[3]);
        return 1;
    }
    const std::string outdir = argv[2];
    make_dir(outdir);

    SplitMix64 rng{seed};
    std::vector<char> buf(1 << 22);
    std::size_t have = 0, pos = 0;
    bool eof = false;
    std::uint64_t piece = 0;
    char name[64];

    for (;;) {
        if (pos == have && !eof) {
            have = std::fread(buf.data(), 1, buf.size(), in);
            pos = 0;
            if (have == 0) eof = true;
        }
        if (pos == have && eof) break;

        if (piece % 1000 == 0) {
            std::snprintf(name, sizeof name, "/%03llu", static_cast<unsigned long long>(piece / 1000));
            make_dir(outdir + name);
        }
        std::snprintf(name, sizeof name, "/%03llu/%06llu.txt", static_cast<unsigned long long>(piece / 1000),
                      static_cast<unsigned long long>(piece));
        const std::string path = outdir + name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) {
            std::perror(path.c_str());
            return 1;
        }
        std::uint64_t target = ladder[rng.below(kSteps)];
        std::uint64_t written = 0;
        bool done = false;
        while (!done) {
            if (pos == have) {
                if (eof) break;
                have = std::fread(buf.data(), 1, buf.size(), in);
                pos = 0;
                if (have == 0) {
                    eof = true;
                    break;
                }
            }
            std::size_t take = have - pos;
            if (written < target) {
                if (take > target - written) take = static_cast<std::size_t>(target - written);
            } else {
                // Past the target: run on to the end of the line.
                const void* nl = std::memchr(buf.data() + pos, '\n', take);
                if (nl) {
                    take = static_cast<std::size_t>(static_cast<const char*>(nl) - (buf.data() + pos)) + 1;
                    done = true;
                }
            }
            if (std::fwrite(buf.data() + pos, 1, take, out) != take) {
                std::perror(path.c_str());
                return 1;
            }
            pos += take;
            written += take;
            // A piece that reached its target exactly on a line end is complete.
            if (!done && written >= target && buf[pos - 1] == '\n') done = true;
        }
        if (std::fclose(out) != 0) {
            std::perror(path.c_str());
            return 1;
        }
        std::fprintf(list, "%s\n", path.c_str());
        ++piece;
    }
    if (std::ferror(in) || std::fclose(list) != 0) {
        std::perror("split_corpus");
        return 1;
    }
    std::fclose(in);
    std::fprintf(stderr, "split_corpus: %llu files\n", static_cast<unsigned long long>(piece));
    return 0;
}
