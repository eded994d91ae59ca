#include "sort/StringSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sort/SortMethod.h"

namespace {

using sort::SortEntry;

// Strings kept alive for the entries that refer to them.
struct Strings {
  std::vector<std::string> Texts;
  std::vector<SortEntry> Entries;
  explicit Strings(std::vector<std::string> texts) : Texts(std::move(texts)) {
    for (const std::string& text : Texts) Entries.push_back(reinterpret_cast<SortEntry>(text.c_str()));
  }
  std::vector<std::string> Sorted() const {
    std::vector<std::string> out;
    for (SortEntry e : Entries) out.emplace_back(reinterpret_cast<const char*>(e));
    return out;
  }
};

std::vector<std::string> Expected(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());  // std::string compares bytes as unsigned char
  return texts;
}

// Words of a few letters over a small alphabet, so that long common prefixes and
// repeats are frequent; optionally distinct.
std::vector<std::string> Generate(std::size_t count, unsigned seed, bool distinct) {
  std::mt19937 random(seed);
  std::vector<std::string> words;
  while (words.size() < count) {
    std::string word(1 + random() % 12, 'a');
    for (char& c : word) c = static_cast<char>('a' + random() % 3);
    words.push_back(word);
    if (distinct && words.size() == count) {
      std::sort(words.begin(), words.end());
      words.erase(std::unique(words.begin(), words.end()), words.end());
      std::shuffle(words.begin(), words.end(), random);
    }
  }
  return words;
}

TEST(MedianOfThree, ChoosesByTheByteAtDepth) {
  struct Case {
    const char* Bytes;  // x, y, z
    int Chosen;         // 0 for x, 1 for y, 2 for z
  };
  const Case cases[] = {{"551", 0}, {"515", 2}, {"155", 2}, {"123", 1}, {"132", 2},
                        {"231", 0}, {"321", 1}, {"312", 2}, {"213", 0}};
  for (const Case& c : cases) {
    // Depth 1: the first byte of each string is the same and must be ignored.
    const std::string x = std::string("q") + c.Bytes[0];
    const std::string y = std::string("q") + c.Bytes[1];
    const std::string z = std::string("q") + c.Bytes[2];
    SortEntry entries[3] = {reinterpret_cast<SortEntry>(x.c_str()), reinterpret_cast<SortEntry>(y.c_str()),
                            reinterpret_cast<SortEntry>(z.c_str())};
    EXPECT_EQ(sort::MedianOfThree(&entries[0], &entries[1], &entries[2], 1), &entries[c.Chosen]) << c.Bytes;
  }
}

TEST(SwapRuns, ExchangesPairwiseAndIgnoresEmptyRuns) {
  Strings s({"a", "b", "c", "d", "e"});
  sort::SwapRuns(&s.Entries[0], &s.Entries[3], 2);
  EXPECT_EQ(s.Sorted(), (std::vector<std::string>{"d", "e", "c", "a", "b"}));
  sort::SwapRuns(&s.Entries[0], &s.Entries[3], 0);
  sort::SwapRuns(&s.Entries[0], &s.Entries[3], -1);
  EXPECT_EQ(s.Sorted(), (std::vector<std::string>{"d", "e", "c", "a", "b"}));
}

// Both sorts, on the sizes where the quicksort changes its way of working: below 20
// (insertion sort), 20..30 (median of three), above 30 (pseudo-median of nine), and
// thousands of entries with many common prefixes and repeats.
TEST(StringSorts, AgreeWithStdSortOnEverySize) {
  for (std::size_t count : {0u, 1u, 2u, 19u, 20u, 21u, 30u, 31u, 100u, 5000u}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      const std::vector<std::string> words = Generate(count, seed * 7919 + static_cast<unsigned>(count), false);
      Strings quick(words);
      sort::MultiKeyQuickSort(quick.Entries.data(), static_cast<std::int32_t>(count), 0);
      EXPECT_EQ(quick.Sorted(), Expected(words)) << count;
      if (count <= 1000) {
        Strings insertion(words);
        sort::StringInsertionSort(insertion.Entries.data(), static_cast<std::int32_t>(count), 0);
        EXPECT_EQ(insertion.Sorted(), Expected(words)) << count;
      }
    }
  }
}

TEST(StringSorts, PrefixesComeFirstAndHighBytesLast) {
  const std::vector<std::string> words = {"abc", "ab", "a", "abcd", "\xe9t\xe9", "b", "", "ab\x7f", "ab\x80"};
  for (auto sorter : {&sort::MultiKeyQuickSort, &sort::StringInsertionSort}) {
    Strings s(words);
    sorter(s.Entries.data(), static_cast<std::int32_t>(words.size()), 0);
    EXPECT_EQ(s.Sorted(), Expected(words));
  }
}

TEST(StringSorts, DepthSkipsTheCommonPrefix) {
  // Sorting from depth 2 must not look at the first two bytes.
  const std::vector<std::string> words = {"zzc", "aab", "mma", "qq"};
  Strings s(words);
  sort::MultiKeyQuickSort(s.Entries.data(), 4, 2);
  EXPECT_EQ(s.Sorted(), (std::vector<std::string>{"qq", "mma", "aab", "zzc"}));
}

TEST(StringSorts, AllEqualFirstBytesGoDeeperAndIdenticalStringsStop) {
  std::vector<std::string> words(200, "same");
  for (int i = 0; i < 50; ++i) words.push_back("sam" + std::string(1, static_cast<char>('a' + i % 26)));
  Strings s(words);
  sort::MultiKeyQuickSort(s.Entries.data(), static_cast<std::int32_t>(words.size()), 0);
  EXPECT_EQ(s.Sorted(), Expected(words));
}

TEST(StringSorts, InsertionSortIsStable) {
  const std::string one = "dup";
  const std::string two = "dup";
  const std::string other = "abc";
  SortEntry entries[] = {reinterpret_cast<SortEntry>(one.c_str()), reinterpret_cast<SortEntry>(other.c_str()),
                         reinterpret_cast<SortEntry>(two.c_str())};
  sort::StringInsertionSort(entries, 3, 0);
  EXPECT_EQ(entries[0], reinterpret_cast<SortEntry>(other.c_str()));
  EXPECT_EQ(entries[1], reinterpret_cast<SortEntry>(one.c_str()));
  EXPECT_EQ(entries[2], reinterpret_cast<SortEntry>(two.c_str()));
}

TEST(StringSorts, LongIdenticalLinesDoNotExhaustTheStack) {
  // Far longer than any word: the equal part goes one byte deeper per level.
  const std::vector<std::string> words(64, std::string(200000, 'a'));
  Strings s(words);
  sort::MultiKeyQuickSort(s.Entries.data(), static_cast<std::int32_t>(words.size()), 0);
  EXPECT_EQ(s.Sorted(), words);
}

TEST(SortMethods, FirstCharacterPicksTheMethod) {
  using sort::SortMethod;
  struct Case {
    const char* Argument;
    SortMethod Method;
  };
  const Case cases[] = {{nullptr, SortMethod::MultiKeyQuickSortX26Sort},
                        {"a", SortMethod::InsertionSort},
                        {"Apple", SortMethod::InsertionSort},
                        {"b", SortMethod::InsertionX26Sort},
                        {"C", SortMethod::MultiKeyQuickSortSort},
                        {"dog", SortMethod::MultiKeyQuickSortX26Sort},
                        {"x", SortMethod::None},
                        {"1", SortMethod::None},
                        {"", SortMethod::None}};
  for (const Case& c : cases) EXPECT_EQ(sort::PickSortMethod(c.Argument), c.Method) << (c.Argument ? c.Argument : "(absent)");
}

TEST(SortMethods, AllFourGiveTheSameOrderForTheUnsortedListsForm) {
  // Distinct words grouped by first letter, in letter order, otherwise shuffled.
  std::vector<std::string> words;
  std::mt19937 random(42);
  for (char letter = 'a'; letter <= 'z'; letter += 3) {
    std::vector<std::string> group;
    for (const std::string& tail : Generate(300, letter, true)) group.push_back(letter + tail);
    std::sort(group.begin(), group.end());
    group.erase(std::unique(group.begin(), group.end()), group.end());
    std::shuffle(group.begin(), group.end(), random);
    words.insert(words.end(), group.begin(), group.end());
  }
  std::FILE* console = std::tmpfile();
  for (sort::SortMethod method : {sort::SortMethod::InsertionSort, sort::SortMethod::InsertionX26Sort,
                                  sort::SortMethod::MultiKeyQuickSortSort, sort::SortMethod::MultiKeyQuickSortX26Sort}) {
    Strings s(words);
    sort::SortWordList(method, s.Entries.data(), static_cast<std::uint32_t>(words.size()), console);
    EXPECT_EQ(s.Sorted(), Expected(words)) << static_cast<int>(method);
  }
  Strings unsorted(words);
  sort::SortWordList(sort::SortMethod::None, unsorted.Entries.data(), static_cast<std::uint32_t>(words.size()), console);
  EXPECT_EQ(unsorted.Sorted(), words);
  std::fclose(console);
}


// Runs far larger than one thread's share are partitioned and their parts sorted by
// whichever thread is free: every thread count must give the one sorted order, for one
// letter's run holding most of the list (method D), for the whole list at once (C), and
// with shared prefixes long enough that the parts go many bytes deep.
TEST(SortMethods, LargeRunsSortTheSameOnAnyNumberOfThreads) {
  std::mt19937 random(7);
  // Words over five letters, so that the parts go several bytes deep, after a prefix.
  const auto words = [&random](const std::string& prefix, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
      std::string word = prefix;
      for (std::size_t n = 1 + random() % 14; n > 0; --n) word += static_cast<char>('a' + random() % 5);
      out.push_back(word);
    }
    return out;
  };
  std::vector<std::string> large = words("s", 150000);
  const std::vector<std::string> deep = words("sssssssssssssssss", 30000);
  large.insert(large.end(), deep.begin(), deep.end());
  std::sort(large.begin(), large.end());
  large.erase(std::unique(large.begin(), large.end()), large.end());
  std::shuffle(large.begin(), large.end(), random);
  std::vector<std::string> list = words("c", 5000);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  list.insert(list.end(), large.begin(), large.end());
  const std::vector<std::string> repeats = words("t", 40000);
  list.insert(list.end(), repeats.begin(), repeats.end());
  const std::vector<std::string> expected = Expected(list);
  std::FILE* console = std::tmpfile();
  for (sort::SortMethod method : {sort::SortMethod::MultiKeyQuickSortSort, sort::SortMethod::MultiKeyQuickSortX26Sort}) {
    for (unsigned threads : {1u, 2u, 5u, 24u}) {
      Strings s(list);
      sort::SortWordList(method, s.Entries.data(), static_cast<std::uint32_t>(list.size()), console, threads);
      EXPECT_TRUE(s.Sorted() == expected) << static_cast<int>(method) << " on " << threads << " threads";
    }
  }
  std::fclose(console);
}

}  // namespace
