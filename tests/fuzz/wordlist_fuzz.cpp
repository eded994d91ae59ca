// Phase two's split of the reloaded word list and the four sorts. Any bytes are taken as
// a word-list image in a block of exactly their size: the split and every sort stay inside
// their blocks (the sanitizers watch), the lines are those the documented rule gives, and
// each method leaves a permutation in its order. Then a list of the unsorted list's form,
// made from the same bytes, must come out of all four methods in the order of std::sort.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "FuzzCheck.h"
#include "sort/SortMethod.h"
#include "sort/StringSort.h"
#include "sort/WordListReload.h"

namespace {

std::FILE* Console() {
  static std::FILE* const console = std::fopen("/dev/null", "w");
  return console;
}

constexpr sort::SortMethod Methods[] = {sort::SortMethod::InsertionSort, sort::SortMethod::InsertionX26Sort,
                                        sort::SortMethod::MultiKeyQuickSortSort, sort::SortMethod::MultiKeyQuickSortX26Sort};

bool PerLetter(sort::SortMethod method) {
  return method == sort::SortMethod::InsertionX26Sort || method == sort::SortMethod::MultiKeyQuickSortX26Sort;
}

std::string UpToZero(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// The rule of the split: every LF ends a line and bytes after the last LF make one more;
// a line loses its last byte (the CR of a word-list line), an empty line stays empty.
struct ModelSplit {
  std::vector<std::size_t> Starts;
  std::vector<std::string> Lines;
};

ModelSplit SplitLines(const std::string& bytes) {
  ModelSplit split;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t lf = bytes.find('\n', start);
    const std::size_t stop = lf == std::string::npos ? bytes.size() : lf;
    split.Starts.push_back(start);
    split.Lines.push_back(UpToZero(stop > start ? bytes.substr(start, stop - start - 1) : std::string()));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return split;
}

// The per-letter methods sort, for a to z in turn, the run of lines that starts with it.
std::vector<std::string> SortedPerLetter(std::vector<std::string> lines) {
  std::size_t cursor = 0;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const std::size_t start = cursor;
    while (cursor < lines.size() && !lines[cursor].empty() && lines[cursor][0] == letter) ++cursor;
    std::sort(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.begin() + static_cast<std::ptrdiff_t>(cursor));
  }
  return lines;
}

struct Image {
  std::unique_ptr<unsigned char[]> Block;
  std::unique_ptr<sort::SortEntry[]> Index;
  std::uint32_t Count = 0;
};

// The block and the index sized exactly, as the reload sizes them.
Image Split(const std::string& bytes) {
  Image image;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  image.Block.reset(new unsigned char[size]);
  std::memcpy(image.Block.get(), bytes.data(), size);
  image.Count = sort::CountLines(image.Block.get(), size);
  image.Index.reset(new sort::SortEntry[image.Count]);
  const std::uint32_t indexed = sort::IndexLines(image.Block.get(), size, image.Index.get());
  FUZZ_CHECK(indexed == image.Count, "IndexLines gave " + std::to_string(indexed) + " lines, CountLines " + std::to_string(image.Count));
  return image;
}

std::vector<std::string> Strings(const sort::SortEntry* index, std::uint32_t count) {
  std::vector<std::string> strings;
  for (std::uint32_t i = 0; i < count; ++i) strings.emplace_back(reinterpret_cast<const char*>(index[i]));
  return strings;
}

std::string Shown(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < 40; ++i) text += "  [" + fuzz::Visible(lines[i], 60) + "]\n";
  return text;
}

// Sorts a copy of the index with the method; checks it is a permutation and returns its
// strings. The per-letter methods sort the letters' runs on the given number of threads.
std::vector<std::string> SortWith(sort::SortMethod method, const Image& image, unsigned threads) {
  std::unique_ptr<sort::SortEntry[]> index(new sort::SortEntry[image.Count]);
  std::copy(image.Index.get(), image.Index.get() + image.Count, index.get());
  sort::SortWordList(method, index.get(), image.Count, Console(), threads);
  std::vector<sort::SortEntry> before(image.Index.get(), image.Index.get() + image.Count);
  std::vector<sort::SortEntry> after(index.get(), index.get() + image.Count);
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  FUZZ_CHECK(before == after, std::string("method ") + sort::SortMethodName(method) + " lost or repeated entries");
  return Strings(index.get(), image.Count);
}

void CheckAnyBytes(const std::string& bytes, unsigned threads) {
  const ModelSplit model = SplitLines(bytes);
  const Image image = Split(bytes);
  FUZZ_CHECK(image.Count == model.Lines.size(), "CountLines gave " + std::to_string(image.Count) + ", expected " + std::to_string(model.Lines.size()));
  for (std::uint32_t i = 0; i < image.Count; ++i) {
    FUZZ_CHECK(image.Index[i] == image.Block.get() + model.Starts[i], "entry " + std::to_string(i) + " does not point at its line's start");
  }
  const std::vector<std::string> lines = Strings(image.Index.get(), image.Count);
  FUZZ_CHECK(lines == model.Lines, "lines\n got:\n" + Shown(lines) + " expected:\n" + Shown(model.Lines));

  std::vector<std::string> whole = model.Lines;
  std::sort(whole.begin(), whole.end());
  const std::vector<std::string> perLetter = SortedPerLetter(model.Lines);
  for (sort::SortMethod method : Methods) {
    const std::vector<std::string> sorted = SortWith(method, image, threads);
    const std::vector<std::string>& expected = PerLetter(method) ? perLetter : whole;
    FUZZ_CHECK(sorted == expected, std::string(sort::SortMethodName(method)) + "\n got:\n" + Shown(sorted) + " expected:\n" + Shown(expected));
  }
}

// Words of 1 to 31 lower-case letters from the bytes, each kept once, grouped by first
// letter, then by length, in order of first appearance; written with CR LF.
std::vector<std::string> UnsortedListWords(const std::string& bytes) {
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  std::string word;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    const unsigned c = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 255;
    if (c < 234) {
      if (word.size() < 31) word += static_cast<char>('a' + c % 26);
      continue;
    }
    if (!word.empty() && seen.insert(word).second) words.push_back(word);
    word.clear();
  }
  std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return a[0] != b[0] ? a[0] < b[0] : a.size() < b.size();
  });
  return words;
}

void CheckUnsortedListForm(const std::string& bytes, unsigned threads) {
  const std::vector<std::string> words = UnsortedListWords(bytes);
  std::string list;
  for (const std::string& word : words) list += word + "\r\n";
  const Image image = Split(list);
  FUZZ_CHECK(image.Count == words.size(), "CountLines gave " + std::to_string(image.Count) + " for " + std::to_string(words.size()) + " words");
  FUZZ_CHECK(Strings(image.Index.get(), image.Count) == words, "the split changed the words");
  std::vector<std::string> expected = words;
  std::sort(expected.begin(), expected.end());
  for (sort::SortMethod method : Methods) {
    const std::vector<std::string> sorted = SortWith(method, image, threads);
    FUZZ_CHECK(sorted == expected, std::string(sort::SortMethodName(method)) + "\n got:\n" + Shown(sorted) + " expected:\n" + Shown(expected));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Threads are dear under the sanitizers: one input in eight sorts on three of them.
  const unsigned threads = size % 8 == 7 ? 3 : 1;
  CheckAnyBytes(bytes, threads);
  CheckUnsortedListForm(bytes, threads);
  return 0;
}
