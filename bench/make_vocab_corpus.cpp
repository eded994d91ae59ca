// make_vocab_corpus: writes a synthetic high-vocabulary text for the benchmarks.
//
//   make_vocab_corpus OUTFILE [BYTES] [VOCABULARY] [SEED]
//
// BYTES defaults to 1000000000, VOCABULARY (the number of generated
// pseudo-words the stream draws from) to 10000000, SEED to 20240611.
//
// The text is a Zipf-like stream (exponent 1) over the pseudo-words: rank r is
// drawn with probability close to 1/(r ln N), frequent words are short, rare
// words long (3 to 15 letters).  Some words are capitalised or written in
// capitals, and they are separated by spaces, punctuation, the odd number,
// apostrophe, hyphen or UTF-8 letter, in lines of 60 to 80 characters with a
// blank line between paragraphs now and then.
//
// The output depends only on the arguments: the generator is a splitmix64 of
// our own and the sampling uses nothing but IEEE arithmetic (no <random>
// distributions and no libm transcendental functions, whose results may differ
// between library versions).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include "SplitMix64.h"

namespace {

constexpr double kLn2 = 0.69314718055994530942;

// 1/n! for the Taylor series of e^t, n = 0..17.
struct InverseFactorials {
    double c[18];
    InverseFactorials() {
        c[0] = 1.0;
        for (int n = 1; n < 18; ++n) c[n] = c[n - 1] / n;
    }
};
const InverseFactorials kInvFact;

// 2^y for y >= 0, from the Taylor series of e^t on the fractional part.
double exp2_own(double y) {
    double k = std::floor(y);
    double t = (y - k) * kLn2;  // in [0, ln 2): the terms past t^17/17! are below 1 ulp
    double sum = kInvFact.c[17];
    for (int n = 16; n >= 0; --n) sum = sum * t + kInvFact.c[n];
    return std::ldexp(sum, static_cast<int>(k));
}

// log2(x) for x > 0, via frexp and the atanh series of the mantissa.
double log2_own(double x) {
    int e = 0;
    double m = std::frexp(x, &e);  // m in [0.5, 1)
    double z = (m - 1.0) / (m + 1.0);
    double z2 = z * z, power = z, sum = 0.0;
    for (int k = 0; k < 40; ++k) {
        sum += power / (2 * k + 1);
        power *= z2;
    }
    return e + 2.0 * sum / kLn2;
}

std::uint64_t pow26(int k) {
    std::uint64_t v = 1;
    for (int i = 0; i < k; ++i) v *= 26;
    return v;
}

// The vocabulary: word r (0-based rank) is words[offsets[r] .. offsets[r+1]).
struct Vocabulary {
    std::vector<char> letters;
    std::vector<std::uint32_t> offsets;
};

// Each length class 3..15 maps its j-th word bijectively onto letter strings:
// the last min(L, 13) letters spell (a*j + b) mod 26^min(L,13) in base 26
// (a is coprime to 26), and any letters before those are random.  Words of one
// class are therefore distinct, and classes differ in length.
Vocabulary build_vocabulary(std::uint64_t count, SplitMix64& rng) {
    constexpr int kMinLen = 3, kMaxLen = 15, kCoded = 13;
    struct Class {
        std::uint64_t modulus, mul, add, used;
    };
    Class classes[kMaxLen + 1] = {};
    for (int len = kMinLen; len <= kMaxLen; ++len) {
        Class& c = classes[len];
        c.modulus = pow26(len < kCoded ? len : kCoded);
        do {
            c.mul = rng.below(c.modulus - 1) + 1;
        } while (c.mul % 2 == 0 || c.mul % 13 == 0);
        c.add = rng.below(c.modulus);
        c.used = 0;
    }
    const double log2_count = log2_own(static_cast<double>(count) + 1.0);

    Vocabulary v;
    v.letters.reserve(count * 11);
    v.offsets.reserve(count + 1);
    v.offsets.push_back(0);
    char word[kMaxLen];
    for (std::uint64_t r = 0; r < count; ++r) {
        // Frequent words short, rare ones long: the base length grows with log(rank).
        double where = log2_own(static_cast<double>(r) + 1.0) / log2_count;  // 0..1
        int len = kMinLen + static_cast<int>(where * 10.0) + static_cast<int>(rng.below(4));
        if (len > kMaxLen) len = kMaxLen;
        while (len < kMaxLen && classes[len].used >= classes[len].modulus) ++len;
        Class& c = classes[len];
        if (c.used >= c.modulus) {
            std::fprintf(stderr, "make_vocab_corpus: vocabulary too large\n");
            std::exit(1);
        }
        std::uint64_t j = c.used++;
        std::uint64_t code = static_cast<std::uint64_t>(
            (static_cast<u128>(c.mul) * j + c.add) % c.modulus);
        int coded = len < kCoded ? len : kCoded;
        for (int i = len - 1; i >= len - coded; --i) {
            word[i] = static_cast<char>('a' + code % 26);
            code /= 26;
        }
        for (int i = 0; i < len - coded; ++i) word[i] = static_cast<char>('a' + rng.below(26));
        v.letters.insert(v.letters.end(), word, word + len);
        v.offsets.push_back(static_cast<std::uint32_t>(v.letters.size()));
    }
    return v;
}

class Writer {
public:
    Writer(std::FILE* f, std::uint64_t limit) : file_(f), limit_(limit) { buf_.reserve(kChunk + 256); }
    bool full() const { return written_ + buf_.size() >= limit_; }
    void put(char c) { buf_.push_back(c); }
    void put(const char* s, std::size_t n) { buf_.insert(buf_.end(), s, s + n); }
    void put(const char* s) { put(s, std::strlen(s)); }
    void maybe_flush() {
        if (buf_.size() >= kChunk) flush_part();
    }
    // Writes exactly `limit` bytes; the last one is a line end.
    void finish() {
        std::uint64_t left = limit_ - written_;
        if (buf_.size() > left) buf_.resize(left);
        while (buf_.size() < left) buf_.push_back('\n');
        if (!buf_.empty()) buf_.back() = '\n';
        flush_part();
    }

private:
    static constexpr std::size_t kChunk = 1 << 20;
    void flush_part() {
        std::size_t n = buf_.size();
        if (written_ + n > limit_) n = static_cast<std::size_t>(limit_ - written_);
        if (n && std::fwrite(buf_.data(), 1, n, file_) != n) {
            std::perror("make_vocab_corpus: write");
            std::exit(1);
        }
        written_ += n;
        buf_.clear();
    }
    std::FILE* file_;
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
    std::vector<char> buf_;
};

std::uint64_t parse_count(const char* text, const char* what) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (!end || *end || v == 0) {
        std::fprintf(stderr, "make_vocab_corpus: bad %s '%s'\n", what, text);
        std::exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: make_vocab_corpus OUTFILE [BYTES] [VOCABULARY] [SEED]\n");
        return 2;
    }
    const std::uint64_t bytes = argc > 2 ? parse_count(argv[2], "byte count") : 1000000000ull;
    const std::uint64_t vocab = argc > 3 ? parse_count(argv[3], "vocabulary") : 10000000ull;
    const std::uint64_t seed = argc > 4 ? parse_count(argv[4], "seed") : 20240611ull;
    if (vocab > 100000000ull) {
        std::fprintf(stderr, "make_vocab_corpus: vocabulary at most 100000000\n");
        return 2;
    }

    SplitMix64 rng{seed};
    const Vocabulary v = build_vocabulary(vocab, rng);
    const double log2_n1 = log2_own(static_cast<double>(vocab) + 1.0);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    Writer w(out, bytes);

    static const char* const kAccented[] = {"\xC3\xA9", "\xC3\xBC", "\xC3\xB1", "\xC3\xA5"};
    int line_len = 0;
    int line_target = 60 + static_cast<int>(rng.below(21));
    bool sentence_start = true;
    char scratch[32];

    // Ranks come from a generator of their own and are drawn a few tokens
    // ahead, so that the rare words' letters can be fetched from memory early.
    SplitMix64 rank_rng{seed ^ 0x5DEECE66Dull};
    constexpr unsigned kAhead = 16;
    std::uint64_t ahead[kAhead];
    auto draw_rank = [&]() {
        // Rank from the continuous Zipf law with exponent 1: x = (N+1)^u.
        std::uint64_t r = static_cast<std::uint64_t>(exp2_own(rank_rng.unit() * log2_n1)) - 1;
        if (r >= vocab) r = vocab - 1;
        __builtin_prefetch(&v.offsets[r]);
        return r;
    };
    for (unsigned i = 0; i < kAhead; ++i) ahead[i] = draw_rank();
    for (unsigned slot = 0; !w.full(); slot = (slot + 1) % kAhead) {
        const std::uint64_t r = ahead[slot];
        ahead[slot] = draw_rank();
        __builtin_prefetch(v.letters.data() + v.offsets[ahead[(slot + kAhead / 2) % kAhead]]);
        const char* word = v.letters.data() + v.offsets[r];
        const int len = static_cast<int>(v.offsets[r + 1] - v.offsets[r]);

        std::uint64_t style = rng.below(10000);
        if (style < 80) {
            // A number on its own.
            int n = std::snprintf(scratch, sizeof scratch, "%llu ",
                                  static_cast<unsigned long long>(rng.below(100000)));
            w.put(scratch, static_cast<std::size_t>(n));
            line_len += n;
        }
        std::memcpy(scratch, word, static_cast<std::size_t>(len));
        std::uint64_t caps = rng.below(10000);
        if (caps < 60) {
            for (int i = 0; i < len; ++i) scratch[i] = static_cast<char>(scratch[i] - 'a' + 'A');
        } else if (sentence_start || caps < 900) {
            scratch[0] = static_cast<char>(scratch[0] - 'a' + 'A');
        }
        sentence_start = false;
        if (style >= 80 && style < 90 && len > 4) {
            // A non-ASCII letter inside the word splits it in two.
            int at = 1 + static_cast<int>(rng.below(static_cast<std::uint64_t>(len - 2)));
            w.put(scratch, static_cast<std::size_t>(at));
            w.put(kAccented[rng.below(4)]);
            w.put(scratch + at, static_cast<std::size_t>(len - at));
            line_len += len + 1;
        } else {
            w.put(scratch, static_cast<std::size_t>(len));
            line_len += len;
        }

        // What follows the word.
        std::uint64_t sep = rng.below(10000);
        if (sep < 100) {
            w.put("'s");
            line_len += 2;
        } else if (sep < 200) {
            w.put('-');
            ++line_len;
            continue;  // a compound: the next word follows at once
        }
        std::uint64_t punct = rng.below(10000);
        if (punct < 600) {
            w.put(',');
        } else if (punct < 1000) {
            w.put('.');
            sentence_start = true;
        } else if (punct < 1080) {
            w.put(';');
        } else if (punct < 1130) {
            w.put(':');
        } else if (punct < 1170) {
            w.put('?');
            sentence_start = true;
        } else if (punct < 1200) {
            w.put(')');
        } else if (punct < 1230) {
            w.put('"');
        }
        if (punct < 1230) ++line_len;
        if (line_len >= line_target) {
            w.put('\n');
            if (sentence_start && rng.chance(1500)) w.put('\n');  // paragraph break
            line_len = 0;
            line_target = 60 + static_cast<int>(rng.below(21));
        } else {
            w.put(' ');
            ++line_len;
            if (rng.chance(30)) {
                w.put('(');
                ++line_len;
            }
        }
        w.maybe_flush();
    }
    w.finish();
    if (std::fclose(out) != 0) {
        std::perror("make_vocab_corpus: close");
        return 1;
    }
    return 0;
}
