// The tests' sample text: words of a small vocabulary in both cases, a third of them
// with random letters behind, and CR LF line ends at a seeded spread, so that it
// compresses, but not to nothing (6 MiB of it take more than 1 MiB as bzip2 -1).
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace testtext {

// Exactly `bytes` bytes (the last word may be cut short); the same for the same seed.
inline std::string SampleText(std::size_t bytes, unsigned seed) {
  static const char* const Words[] = {"the", "Quorvick", "block", "MEMBER", "of", "a", "frame", "streams", "zebra", "text"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    text += Words[random() % 10];
    if (random() % 3 == 0) {
      for (unsigned n = 1 + random() % 6; n > 0; --n) text += static_cast<char>('a' + random() % 26);
    }
    text += random() % 9 == 0 ? "\r\n" : " ";
  }
  text.resize(bytes);
  return text;
}

}  // namespace testtext
