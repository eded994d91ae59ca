// The word cutter alone, on a buffer: the input is a text and the sizes of the chunks it
// is cut into. Both kernels, with the letters carried from chunk to chunk, must give the
// words, their places, first letters and hashes, and the LF count of a plain walk over the
// whole text. No files, no store.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "collect/cut/WordCutter.h"
#include "collect/word/WordKey.h"

namespace {

struct Word {
  std::size_t Start;
  std::string Letters;
  bool operator==(const Word&) const = default;
};

struct Cut {
  std::vector<Word> Words;
  std::uint64_t LineFeeds = 0;
};

// A run of 1 to 31 letters between separators (or the text's ends) is a word.
__attribute__((no_sanitize("coverage"))) Cut Model(const std::string& text) {
  Cut cut;
  std::size_t start = 0;
  std::string letters;
  bool letter = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      if (!letter) start = i;
      letter = true;
      letters += static_cast<char>(c | 0x20);
      continue;
    }
    if (c == '\n' && i < text.size()) ++cut.LineFeeds;
    if (letter && letters.size() <= collect::LongestWord) cut.Words.push_back({start, letters});
    letter = false;
    letters.clear();
  }
  return cut;
}

Cut CutInChunks(collect::CutKernel kernel, const std::string& text, const std::vector<std::size_t>& sizes) {
  std::size_t largest = 0;
  for (std::size_t size : sizes) largest = std::max(largest, size);
  std::vector<unsigned char> buffer(collect::CarryRoom + largest + collect::PadBytes, 0xEE);
  std::vector<collect::WordRecord> records(collect::MaxRecordsFor(largest));
  unsigned char* const data = buffer.data() + collect::CarryRoom;
  unsigned char carry[collect::CarryLimit];
  std::size_t carried = 0;
  std::size_t position = 0;
  Cut cut;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const std::size_t length = sizes[k];
    std::memcpy(data - carried, carry, carried);
    std::memcpy(data, text.data() + position, length);
    const bool last = k + 1 == sizes.size();
    const collect::CutResult result = collect::CutWords(kernel, {buffer.data(), data - carried, data + length, last}, records.data());
    cut.LineFeeds += result.LineFeeds;
    for (std::size_t i = 0; i < result.RecordCount; ++i) {
      const collect::WordRecord& record = records[i];
      FUZZ_CHECK(record.Length >= 1 && record.Length <= collect::LongestWord, "record length " + std::to_string(record.Length));
      std::string letters(reinterpret_cast<const char*>(buffer.data() + record.Offset), record.Length);
      for (char& c : letters) c = static_cast<char>(c | 0x20);
      const collect::WordKey key = collect::MakeWordKey(reinterpret_cast<const unsigned char*>(letters.data()), record.Length);
      FUZZ_CHECK(record.Hash == key.Hash, "hash of " + letters);
      FUZZ_CHECK(record.Letter == letters[0] - 'a', "first letter of " + letters);
      cut.Words.push_back({position + record.Offset - collect::CarryRoom, letters});
    }
    if (!last) {
      carried = collect::CarryLength(data - carried, data + length);
      FUZZ_CHECK(carried <= collect::CarryLimit, "carry of " + std::to_string(carried));
      std::memcpy(carry, data + length - carried, carried);
    }
    position += length;
  }
  return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Chunk sizes from the input's tail: small ones put a chunk end at every kind of place,
  // 0 included (an empty last chunk carries the run of the one before).
  const int chunks = input.ConsumeIntegralInRange<int>(1, 8);
  std::vector<std::size_t> wanted;
  for (int i = 0; i < chunks; ++i) wanted.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 200));
  const std::string text = input.ConsumeRemainingBytesAsString();
  std::vector<std::size_t> sizes;
  std::size_t left = text.size();
  for (std::size_t want : wanted) {
    const std::size_t take = std::min(want, left);
    sizes.push_back(take);
    left -= take;
  }
  sizes.back() += left;

  const Cut expected = Model(text);
  for (const collect::CutKernel kernel : {collect::CutKernel::Plain, collect::CutKernel::Blocks}) {
    const Cut cut = CutInChunks(kernel, text, sizes);
    const std::string name = kernel == collect::CutKernel::Plain ? "plain kernel" : "block kernel";
    FUZZ_CHECK(cut.LineFeeds == expected.LineFeeds, name + ": LF count " + std::to_string(cut.LineFeeds) + ", expected " +
                                                         std::to_string(expected.LineFeeds));
    FUZZ_CHECK(cut.Words.size() == expected.Words.size(), name + ": " + std::to_string(cut.Words.size()) + " words, expected " +
                                                              std::to_string(expected.Words.size()));
    for (std::size_t i = 0; i < cut.Words.size(); ++i) {
      FUZZ_CHECK(cut.Words[i] == expected.Words[i], name + ": word " + std::to_string(i) + " " + cut.Words[i].Letters + " at " +
                                                        std::to_string(cut.Words[i].Start) + ", expected " +
                                                        expected.Words[i].Letters + " at " + std::to_string(expected.Words[i].Start));
    }
  }
  return 0;
}
