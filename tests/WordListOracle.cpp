/*
 * Works out the expected results of a pass with plain loops and standard containers. ScanList
 * splits the list into paths and hands each file's text to File, which cuts it into words; Enter
 * charges each word to the portion of its first letter and length. Counts, portion use and console
 * text carry over from file to file, so one OnePass object stands for one pass. After a failure
 * they keep the state reached, which HighWater, WordList and WordBytes then report.
 */
#include "WordListOracle.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

// The fuzz targets feed on the scanner's coverage; the oracle's walk over every byte says
// nothing of it, so its loops are left out of the feedback.
#if defined(__clang__)
#define ORACLE_UNCOVERED __attribute__((no_sanitize("coverage")))
#else
#define ORACLE_UNCOVERED
#endif

namespace oracle {

std::string Grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 1234567 gets one at i = 1 (six
    // left) and at i = 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

bool PortionTakes(std::uint32_t size, std::uint32_t used, std::size_t length) {
  // The sum is taken in 64 bits so that it cannot wrap for a use near 4 GiB.
  return std::uint64_t{used} + EntryBytes(length) < size;
}

// With 106,132 bytes and 31 letters, 73,360 bytes are left for entries of 35: exactly 2,096, but
// the last would reach the size, so the result is 2,095.
std::uint32_t EntriesThatFit(std::uint32_t size, std::size_t length) {
  std::uint32_t entries = 0;
  while (PortionTakes(size, EmptyPortionUse + entries * EntryBytes(length), length)) ++entries;
  return entries;
}

std::uint32_t PortionSize(std::uint32_t bufferKB, std::size_t length) {
  // The shares of the lengths 1 to 31, in 31sts of the budget.
  static constexpr std::uint32_t Weights[LongestWord + 1] = {0,  2,  2,  4,  5,  9,  18, 34, 40, 40, 40,
                                                             34, 24, 20, 20, 15, 15, 10, 10, 10, 10, 10,
                                                             10, 8,  8,  8,  7,  6,  5,  4,  3,  3};
  // Multiplying before dividing keeps the fraction: 1071 KB and length 31 give 106,132, where
  // dividing first would give 106,131.
  return static_cast<std::uint32_t>(std::uint64_t{Weights[length]} * bufferKB * 1024 / 31);
}

OnePass::OnePass(const std::uint32_t* portionSizes) {
  std::copy(portionSizes, portionSizes + LongestWord + 1, size_);
  for (auto& letter : used_) std::fill(std::begin(letter), std::end(letter), EmptyPortionUse);
}

void OnePass::Progress(std::uint64_t done, char end) {
  spinner_ = (spinner_ + 1) % 4;
  console_ += std::string(1, "|/-\\"[spinner_]) + "; Word count: " + Grouped(totals_.WordCount) + " of them " +
              Grouped(totals_.DistinctCount) + " distinct; Done: " + std::to_string(done) + "/64" + end;
}

ORACLE_UNCOVERED bool OnePass::Enter(const std::string& word) {
  const std::size_t letter = static_cast<std::size_t>(word[0] - 'a');
  const std::size_t n = word.size();
  std::uint32_t& used = used_[letter][n];
  // The room check comes before the lookup in seen_, so a refused word changes neither the set nor
  // the use.
  if (!PortionTakes(size_[n], used, n)) return false;
  if (seen_.insert(word).second) {
    groups_[letter][n].push_back(word);
    used += EntryBytes(n);
    ++totals_.DistinctCount;
  }
  return true;
}

ORACLE_UNCOVERED bool OnePass::File(const std::string& text, const std::string& sizeLine, std::uint64_t measured) {
  console_ += sizeLine;
  totals_.TextBytes += text.size();
  ++totals_.FileCount;
  std::string word;
  std::size_t run = 0;
  // The extra step at i == text.size() acts as a separator that is no LF, so a word at the very
  // end is still entered.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const int c = i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // run goes on counting past 31 while word stops growing, so a longer run is dropped whole
      // below.
      if (++run <= LongestWord) word += static_cast<char>(c | 0x20);
      continue;
    }
    if (c == '\n') ++totals_.LineCount;
    if (run >= 1 && run <= LongestWord) {
      ++totals_.WordCount;
      // Runs before Enter, so the line counts this word but not yet as distinct.
      if (totals_.WordCount % (1u << 20) == 0) Progress(measured == 0 ? 0 : i * 64 / measured, '\r');
      if (!Enter(word)) return false;
    }
    word.clear();
    run = 0;
  }
  Progress(64, '\n');
  return true;
}

void OnePass::CannotOpen(const std::string& path) { console_ += "Quorvick: Can't open file " + std::string(path.c_str()) + " \n"; }

Ending OnePass::ScanList(const std::string& list) {
  std::string path;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] != '\n') {
      if (list[i] != '\r') path += list[i];
      continue;
    }
    if (path.empty()) continue;
    std::error_code error;
    std::ifstream in;
    // Without the NUL check, the file named by the part before the NUL would be opened.
    if (path.find('\0') == std::string::npos && std::filesystem::is_regular_file(path, error)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
      CannotOpen(path);
      return Ending::CannotOpen;
    }
    const std::uint64_t measured = std::filesystem::file_size(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!File(text, "Size of Input TEXTual file: " + Grouped(measured) + "\n", measured)) return Ending::PortionFull;
    path.clear();
  }
  return Ending::Complete;
}

// Element 0 is for length 1; a length without words shows 32,772.
std::vector<std::uint32_t> OnePass::HighWater() const {
  std::vector<std::uint32_t> highest;
  for (std::size_t n = 1; n <= LongestWord; ++n) {
    std::uint32_t most = EmptyPortionUse;
    for (const auto& letter : used_) most = std::max(most, letter[n]);
    highest.push_back(most);
  }
  return highest;
}

std::string OnePass::WordList() const {
  std::string list;
  for (const auto& letter : groups_) {
    for (const auto& group : letter) {
      for (const std::string& word : group) list += word + "\r\n";
    }
  }
  return list;
}

std::uint64_t OnePass::WordBytes() const {
  std::uint64_t bytes = 0;
  for (const auto& letter : groups_) {
    for (const auto& group : letter) {
      for (const std::string& word : group) bytes += word.size();
    }
  }
  return bytes;
}

}  // namespace oracle
