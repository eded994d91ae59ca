// A full store in every thread layout: the run fails at the word one pass fails at, with
// the console and the failure record that one CPU gives.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

#include "e2e/Harness.h"

namespace {

using e2e::RunOnCpus;
using e2e::ScratchDir;

// Word i of 31 letters starting with a: i spelt in base 26.
std::string LongWord(unsigned i) {
  std::string word(31, 'a');
  for (std::size_t at = 30; i != 0; --at, i /= 26) word[at] = static_cast<char>('a' + i % 26);
  return word;
}

TEST(CapacityFailure, RepeatInAFullPortionFailsThereOnEveryLayout) {
  // At BufferSize 1071 the portion of 31-letter words of each letter is
  // 3 * 1071 * 1024 / 31 = 106,132 bytes, its entries of 35 bytes from 32,772 on. After
  // 2,095 words its use is 106,097: one more entry would reach its size exactly, which is
  // full. A repeat of the last word is refused there (a full portion refuses even a word
  // it holds), although it adds nothing; the word behind it, of another portion, would
  // fit. The text spans two chunks, the repeat in the second beside the word's first
  // appearance, so a reading thread does not list the repeat and only the settling can
  // find the failure.
  std::string text;
  for (unsigned i = 0; i < 2095; ++i) text += LongWord(i) + ' ';
  text += LongWord(2094) + " zebra\n";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int cpus = CPU_COUNT(&allowed);

  std::string console;
  std::string log;
  for (const int count : {1, 2, 3, 4, 6, cpus}) {
    if (count > cpus) continue;
    SCOPED_TRACE(std::to_string(count) + " CPUs");
    ScratchDir dir;
    dir.Write("text.txt", text);
    dir.Write("list.lst", dir / "text.txt");
    const e2e::Outcome outcome = RunOnCpus(dir, allowed, count, {"list.lst", "out.txt", "1071"});
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_FALSE(dir.Exists("out.txt"));
    if (count == 1) {
      console = outcome.Stdout;
      log = dir.Read("Quorvick.LOG");
      const std::string failure = "Quorvick: Failure! Increment 'Memory for each Letter' parameter(third one)!\n";
      EXPECT_EQ(console.substr(console.find("Size of Input")),
                "Size of Input TEXTual file: " + e2e::Grouped(text.size()) + "\n\n" + failure);
      // Counted up to the repeat and its separator: no LF yet.
      EXPECT_NE(log.find("Word count: 2,096 of them 2,095 distinct\nNumber Of Files: 1\nNumber Of Lines: 0\n"),
                std::string::npos);
      EXPECT_NE(log.find("Words with length 31 occupy 0,104KB of 0,104KB given i.e. 99% utilization\n"), std::string::npos);
      EXPECT_NE(log.find("Words with length 05 occupy 0,033KB of 0,311KB given"), std::string::npos);
      EXPECT_EQ(log.substr(log.size() - failure.size() - 1), failure + "\n");
    } else {
      EXPECT_EQ(outcome.Stdout, console);
      EXPECT_EQ(dir.Read("Quorvick.LOG"), log);
    }
  }
}

}  // namespace
