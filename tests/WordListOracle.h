// The tests' oracle of phase one: what one pass over the listed files in order gives,
// worked out byte by byte and shared with nothing of the scanner: the console lines of
// the files, the counts, the use of every portion of the store and the unsorted list.
// The differential test, the scanner's fuzz target and the end-to-end tests take their
// expectations from here, and the room rule of a portion is written here once for them.
//
// It includes nothing of the program: the store's shape is the one the README gives (26
// letters, words of 1 to 31 letters, portions that start with 8,192 chain heads and a
// guard word, an entry of a 4-byte link and the letters), and the budget's split is its
// own table of the length weights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace oracle {

inline constexpr std::size_t Letters = 26;
inline constexpr std::size_t LongestWord = 31;

// Decimal with a comma between groups of three digits, as the console and the log show
// counts.
std::string Grouped(std::uint64_t value);

// ---- the store's portions

// A portion's use when it holds no word: its chain heads and its guard word.
inline constexpr std::uint32_t EmptyPortionUse = 8192 * 4 + 4;

// The bytes one entry of a word of `length` letters takes.
inline constexpr std::uint32_t EntryBytes(std::size_t length) { return 4 + static_cast<std::uint32_t>(length); }

// The room rule: a portion of `size` bytes whose use is `used` takes one more entry of
// `length` letters only while the entry ends short of its size; an entry that would reach
// it exactly finds the portion full, and so does every word then, a repeat of a word it
// holds included.
bool PortionTakes(std::uint32_t size, std::uint32_t used, std::size_t length);

// The entries of `length` letters that an empty portion of `size` bytes takes.
std::uint32_t EntriesThatFit(std::uint32_t size, std::size_t length);

// The size of each portion of words of `length` letters for a budget of `bufferKB` KB.
std::uint32_t PortionSize(std::uint32_t bufferKB, std::size_t length);

// ---- one pass

struct Counts {
  std::uint64_t WordCount = 0;
  std::uint64_t DistinctCount = 0;
  std::uint64_t LineCount = 0;
  std::uint64_t TextBytes = 0;
  std::uint64_t FileCount = 0;
};

enum class Ending { Complete, CannotOpen, PortionFull };

// One pass with a store whose portions of words of length n have portionSizes[n] bytes
// (n from 1 to 31; index 0 unused).
class OnePass {
 public:
  explicit OnePass(const std::uint32_t* portionSizes);

  // A file's text, after its size line (which a test words itself: a compressed file's
  // says its form). Every word of 1 to 31 letters is counted and entered in order; every
  // 2^20th word writes a progress line whose share is the word's end in `measured` bytes
  // (its separator's offset x 64 / measured, 0 for a file measured empty), and the file
  // ends with the line of 64/64. False when a word finds its portion full: the pass ends
  // there, its lines counted up to the separator that ended the word.
  bool File(const std::string& text, const std::string& sizeLine, std::uint64_t measured);

  // A listed path that cannot be opened: its console line (the path up to a NUL byte);
  // the pass ends there.
  void CannotOpen(const std::string& path);

  // The whole pass over a list as the program reads it (LF ends a line, CR is dropped,
  // empty lines are skipped, a last line without LF counts), each file read whole from
  // disk: a path that is not a regular file, or holds a NUL byte, cannot be opened.
  Ending ScanList(const std::string& list);

  const std::string& Console() const { return console_; }
  const Counts& Totals() const { return totals_; }
  // The use of the fullest portion of each length (index 1 to 31).
  std::vector<std::uint32_t> HighWater() const;
  // The words entered, grouped by first letter, then length, then first appearance, each
  // followed by CR LF; and the bytes of their letters.
  std::string WordList() const;
  std::uint64_t WordBytes() const;

 private:
  bool Enter(const std::string& word);
  void Progress(std::uint64_t done, char end);

  std::uint32_t size_[LongestWord + 1];
  std::uint32_t used_[Letters][LongestWord + 1];
  std::vector<std::string> groups_[Letters][LongestWord + 1];
  std::unordered_set<std::string> seen_;
  std::string console_;
  Counts totals_;
  unsigned spinner_ = 0;
};

}  // namespace oracle
