// zlib's side of the tests of the program's own span inflate (collect/text/deflate): gzip
// members made with zlib in shapes that put every kind of block where spans start (stored,
// fixed and dynamic blocks, flushes as pigz writes them, back-references into a preset
// dictionary that no reader has), zlib's verdict and text on a member, and the span
// inflate's, collected. Only for builds with gzip.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "collect/text/deflate/MemberSpans.h"

namespace deflateref {

// How a member is deflated: the level and strategy of each stretch of `Stretch` bytes
// taken in turn from the lists, with the given flush after each stretch.
struct Shape {
  std::vector<int> Levels{6};
  std::vector<int> Strategies{Z_DEFAULT_STRATEGY};
  std::size_t Stretch = 0;  // 0: the whole text at once
  int Flush = Z_NO_FLUSH;   // after each stretch: Z_SYNC_FLUSH as pigz, Z_FULL_FLUSH, Z_BLOCK
  std::string Dictionary;   // a preset dictionary (then no inflate accepts the member)
  int ExtraFlushes = 0;     // empty flushes after the first stretch
  bool EmptyFixed = false;  // before each flush, empty fixed blocks as pigz pads with
};

inline void Put32(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// A gzip member of `text`; "" when zlib refuses.
inline std::string Gzip(const std::string& text, const Shape& shape = {}) {
  z_stream z{};
  if (deflateInit2(&z, shape.Levels[0], Z_DEFLATED, -15, 8, shape.Strategies[0]) != Z_OK) return {};
  if (!shape.Dictionary.empty()) {
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(shape.Dictionary.data()),
                         static_cast<uInt>(shape.Dictionary.size()));
  }
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::vector<unsigned char> buffer(1 << 16);
  const auto run = [&](const char* at, std::size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(at));
    z.avail_in = static_cast<uInt>(n);
    int result = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      result = deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return result != Z_STREAM_ERROR;
  };
  const std::size_t stretch = shape.Stretch == 0 ? text.size() + 1 : shape.Stretch;
  std::size_t turn = 0;
  for (std::size_t at = 0; at < text.size(); at += stretch, ++turn) {
    if (turn > 0 && (shape.Levels.size() > 1 || shape.Strategies.size() > 1)) {
      deflateParams(&z, shape.Levels[turn % shape.Levels.size()], shape.Strategies[turn % shape.Strategies.size()]);
    }
    const std::size_t n = text.size() - at < stretch ? text.size() - at : stretch;
    const bool flushed = shape.Flush != Z_NO_FLUSH && at + n < text.size();
    if (flushed && shape.EmptyFixed) {
      run(text.data() + at, n, Z_BLOCK);
      int bits = 0;
      deflatePending(&z, nullptr, &bits);
      for (int i = 0; i <= (bits + static_cast<int>(turn)) % 3; ++i) deflatePrime(&z, 10, 2);
    }
    if (!run(text.data() + at, flushed && shape.EmptyFixed ? 0 : n, flushed ? shape.Flush : Z_NO_FLUSH)) {
      deflateEnd(&z);
      return {};
    }
    for (int i = 0; turn == 0 && i < shape.ExtraFlushes; ++i) run(nullptr, 0, Z_SYNC_FLUSH);
  }
  const bool finished = run(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  if (!finished) return {};
  Put32(&out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))));
  Put32(&out, static_cast<std::uint32_t>(text.size()));
  return out;
}

struct Outcome {
  bool Intact = false;
  std::string Text;
  std::size_t MemberEnd = 0;
};

// zlib's inflate of the member at the start of `bytes`, all of them given at once.
inline Outcome ZlibInflate(const std::string& bytes) {
  Outcome outcome;
  z_stream z{};
  if (inflateInit2(&z, 16 + 15) != Z_OK) return outcome;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::vector<unsigned char> buffer(1 << 16);
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&z, Z_NO_FLUSH);
    outcome.Text.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    if (result == Z_BUF_ERROR && z.avail_out == 0) result = Z_OK;
  }
  outcome.Intact = result == Z_STREAM_END;
  outcome.MemberEnd = bytes.size() - z.avail_in;
  inflateEnd(&z);
  return outcome;
}

// Words of a small vocabulary in lines, now and then a stretch of random bytes: literals,
// copies near and far.
inline std::string Words(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 800; ++i) {
    std::string word;
    for (int j = 0, n = 1 + static_cast<int>(random() % 10); j < n; ++j) word.push_back(static_cast<char>('a' + random() % 26));
    words.push_back(word);
  }
  std::string text;
  while (text.size() < size) {
    if (random() % 50 == 0) {
      for (int j = 0; j < 200; ++j) text.push_back(static_cast<char>(random()));
    }
    text += words[random() % words.size()];
    text.push_back(random() % 9 == 0 ? '\n' : ' ');
  }
  text.resize(size);
  return text;
}

// The text zlib's inflate has given when fed exactly the first `cut` bytes, for each of
// the sorted `cuts`: members one after another (each read to its end), NUL bytes after a
// member read as padding. Past damage, the text at the damage.
inline std::vector<std::uint64_t> ZlibTextAtCuts(const std::string& bytes, const std::vector<std::uint64_t>& cuts) {
  std::vector<std::uint64_t> texts;
  z_stream z{};
  if (inflateInit2(&z, 16 + 15) != Z_OK) return texts;
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t fed = 0;
  std::uint64_t made = 0;
  bool stopped = false;
  bool between = false;  // a member has ended and no byte of the next has been fed
  for (const std::uint64_t cut : cuts) {
    while (!stopped && fed < cut) {
      if (between && bytes[fed] == 0) {
        // After a member: padding, no text.
        fed = cut;
        break;
      }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
      z.avail_in = static_cast<uInt>(cut - fed);
      between = false;
      int result = Z_OK;
      do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&z, Z_NO_FLUSH);
        made += buffer.size() - z.avail_out;
      } while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
      fed = cut - z.avail_in;
      if (result == Z_STREAM_END) {
        inflateReset(&z);
        between = true;
        continue;
      }
      if (result != Z_OK && result != Z_BUF_ERROR) stopped = true;
      if (z.avail_in == 0) fed = cut;
    }
    texts.push_back(made);
  }
  inflateEnd(&z);
  return texts;
}

inline bool Collect(void* context, const std::uint8_t* text, std::size_t count) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(text), count);
  return true;
}

// The span inflate of the same member.
inline Outcome SpanInflate(const std::string& bytes, std::size_t spanBytes, collect::deflate::MemberResult* result = nullptr,
                           bool resolveAhead = false, std::size_t textLimit = std::size_t{1} << 26) {
  Outcome outcome;
  const collect::deflate::MemberResult r =
      collect::deflate::InflateMemberInSpans(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                             spanBytes, textLimit, resolveAhead, Collect, &outcome.Text);
  outcome.Intact = r.Verdict == collect::deflate::MemberVerdict::Intact;
  outcome.MemberEnd = r.MemberEnd;
  if (result != nullptr) *result = r;
  return outcome;
}

}  // namespace deflateref
