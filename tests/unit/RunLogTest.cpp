/*
 * Checks the text of the run log: the completion record, the failure record and the sort time
 * line, each formatted into a string. A fixture builds a store layout from a budget in kilobytes
 * and points the formatter's input at totals and high-water marks that a test may change before
 * formatting. The record is then split into lines and compared by position, so adding, dropping or
 * moving a line in the format shifts the indices used here.
 */
#include "stats/RunLog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A final LF yields no extra entry, so an empty last entry means the text ends with an empty line
// of its own.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Input points into the fixture itself, which is why changes made to Totals or HighWater after
// construction reach the formatter. A copied fixture would still point at the original's members.
struct Fixture {
  shared::RunTotals Totals;
  collect::StoreLayout Layout;
  // Indexed by word length, 1 to 31, hence 32 elements.
  std::uint32_t HighWater[32];
  stats::RecordInput Input;
  explicit Fixture(std::int32_t bufferSize) : Layout(collect::ComputeLayout(static_cast<std::uint32_t>(bufferSize) * 1024)) {
    // A mark at the start of the entry area means that no word is stored. The area before it still
    // counts as occupied, so an empty portion shows 33 KB.
    for (std::uint32_t& h : HighWater) h = collect::EntryAreaStart;
    Input = {"list.lst", &Totals, bufferSize, &Layout, HighWater, 1000, 1001};
  }
};

TEST(RunLog, CompletionRecordOfAnEmptyRun) {
  Fixture f(1023);
  std::string text;
  stats::FormatCompletionRecord(f.Input, text);
  const std::vector<std::string> lines = Lines(text);
  // 8 heading lines, 31 lines for the word lengths and 5 closing lines. ASSERT stops the test here
  // on a mismatch, before the indexing below could run past the end.
  ASSERT_EQ(lines.size(), 44u);
  EXPECT_EQ(lines[0], "Bytes per second performance: 0B/s");
  EXPECT_EQ(lines[1], "Words per second performance: 0W/s");
  EXPECT_EQ(lines[2], "Input File with a list of TEXTual Files: list.lst");
  EXPECT_EQ(lines[3], "Size of all TEXTual Files: 0");
  EXPECT_EQ(lines[4], "Word count: 0 of them 0 distinct");
  EXPECT_EQ(lines[5], "Number Of Files: 0");
  EXPECT_EQ(lines[6], "Number Of Lines: 0");
  EXPECT_EQ(lines[7], "Allocated memory in MB: 364");
  // The percentage is not the quotient of the printed kilobytes, since 33 / 67 would give 49%.
  EXPECT_EQ(lines[8], "Words with length 01 occupy 0,033KB of 0,067KB given i.e. 48% utilization");
  EXPECT_EQ(lines[15], "Words with length 08 occupy 0,033KB of 1,321KB given i.e. 02% utilization");
  EXPECT_EQ(lines[39], "Total pseudo(including hash table) memory utilization: 07%");
  EXPECT_EQ(lines[40], "Total real(wordlist's words VS allocated block) memory utilization: 0/1000");
  EXPECT_EQ(lines[41], "Used value for third parameter in KB: 1023");
  // The fraction is dropped: 33 KB x 31 / 2 = 511.5 for length 1, whose weight is among the
  // smallest.
  EXPECT_EQ(lines[42], "Use next time as third parameter: 511-");
  EXPECT_EQ(lines[43], "Time for making unsorted wordlist: 1 second(s)");
  for (std::size_t i = 8; i < 39; ++i) EXPECT_EQ(lines[i].size(), lines[8].size()) << i;
}

TEST(RunLog, GivenKilobytesAt5400) {
  Fixture f(5400);
  std::string text;
  stats::FormatCompletionRecord(f.Input, text);
  const std::vector<std::string> lines = Lines(text);
  const char* given[] = {"0,349", "0,349", "0,697", "0,871", "1,568", "3,136", "5,923", "6,968", "6,968", "6,968", "5,923",
                         "4,181", "3,484", "3,484", "2,613", "2,613", "1,742", "1,742", "1,742", "1,742", "1,742", "1,742",
                         "1,394", "1,394", "1,394", "1,220", "1,046", "0,871", "0,697", "0,523", "0,523"};
  // Given is budget x weight / 31, cut to whole kilobytes, plus one: 5400 x 2 / 31 = 348.4 shows
  // as 0,349. Entry n is for length n + 1.
  for (int n = 0; n < 31; ++n) EXPECT_NE(lines[8 + n].find(std::string("KB of ") + given[n] + "KB given"), std::string::npos) << n;
  EXPECT_EQ(lines[7], "Allocated memory in MB: 1920");
}

TEST(RunLog, RatesAndLargeFigures) {
  Fixture f(5400);
  f.Totals.WordCount = 30974750142u;
  f.Totals.TextBytes = 223674511360u;
  f.Totals.LineCount = (std::uint64_t{1} << 32) + 5;  // all 64 bits are shown
  f.Totals.DistinctCount = 12561874;
  f.Totals.FileCount = 1;
  f.Input.PhaseOneStart = 0;
  // The rates divide by these 10827 seconds and drop the fraction: 223,674,511,360 / 10827 =
  // 20,658,955.5.
  f.Input.PhaseOneEnd = 10827;
  f.HighWater[9] = 3714 * 1024 + 5;     // occupied 3,715
  // Only the display loses the leading digit; the suggestion is computed from the full 12,345.
  f.HighWater[10] = 12344 * 1024;       // occupied 12,345 shows its last four digits
  std::string text;
  stats::FormatCompletionRecord(f.Input, text);
  const std::vector<std::string> lines = Lines(text);
  EXPECT_EQ(lines[0], "Bytes per second performance: 20,658,955B/s");
  EXPECT_EQ(lines[1], "Words per second performance: 2,860,880W/s");
  EXPECT_EQ(lines[4], "Word count: 30,974,750,142 of them 12,561,874 distinct");
  EXPECT_EQ(lines[6], "Number Of Lines: 4294967301");
  EXPECT_EQ(lines[16], "Words with length 09 occupy 3,715KB of 6,968KB given i.e. 53% utilization");
  EXPECT_EQ(lines[17].substr(0, 35), "Words with length 10 occupy 2,345KB");
  EXPECT_EQ(lines[43], "Time for making unsorted wordlist: 10827 second(s)");
  // The suggestion is the largest occupied x 31 / weight: 12,345 x 31 / 40.
  EXPECT_EQ(lines[42], "Use next time as third parameter: 9567-");
}

// A portion filled to its end at the largest budget occupies a kilobyte more than it was
// given, which would suggest a budget above the largest; the suggestion stops there.
TEST(RunLog, SuggestionNeverExceedsTheLargestBudget) {
  // The third case shows that the limit is the largest budget and not the run's own: a run at
  // 11000 may be told 11005.
  struct Case {
    std::int32_t BufferSize;
    std::uint32_t FullLength;  // the length whose fullest portion is filled to its end
    const char* Line;
  };
  const Case cases[] = {
      {11522, 1, "Use next time as third parameter: 11522-"},   // 744 KB x 31 / 2 would be 11532
      {11522, 30, "Use next time as third parameter: 11522-"},  // 1116 KB x 31 / 3 would be 11532
      {11000, 1, "Use next time as third parameter: 11005-"},   // below the largest: 710 KB x 31 / 2
  };
  for (const Case& c : cases) {
    Fixture f(c.BufferSize);
    // Marks and portion sizes are both in bytes, so equal values mean a full portion.
    f.HighWater[c.FullLength] = f.Layout.PortionSize[c.FullLength];
    std::string text;
    stats::FormatCompletionRecord(f.Input, text);
    EXPECT_EQ(Lines(text)[42], c.Line) << c.BufferSize << " " << c.FullLength;
  }
}

TEST(RunLog, FailureRecordHasNoRatesTotalsOrTimes) {
  Fixture f(1023);
  f.Totals.WordCount = 7;
  f.Totals.DistinctCount = 6;
  f.Totals.FileCount = 2;
  f.Totals.TextBytes = 1234567;
  std::string text;
  stats::FormatFailureRecord(f.Input, text);
  const std::vector<std::string> lines = Lines(text);
  // The completion record's 44 lines, less two rates, two utilization totals, the suggestion and
  // the time, plus the failure message and the empty line.
  ASSERT_EQ(lines.size(), 40u);  // 39 lines and the empty line after them
  EXPECT_EQ(lines[0], "Input File with a list of TEXTual Files: list.lst");
  EXPECT_EQ(lines[1], "Size of all TEXTual Files: 1,234,567");
  EXPECT_EQ(lines[2], "Word count: 7 of them 6 distinct");
  EXPECT_EQ(lines[3], "Number Of Files: 2");
  EXPECT_EQ(lines[5], "Allocated memory in MB: 364");
  EXPECT_EQ(lines[6], "Words with length 01 occupy 0,033KB of 0,067KB given i.e. 48% utilization");
  EXPECT_EQ(lines[37], "Used value for third parameter in KB: 1023");
  EXPECT_EQ(lines[38], "Quorvick: Failure! Increment 'Memory for each Letter' parameter(third one)!");
  EXPECT_EQ(lines[39], "");
}

TEST(RunLog, SortTimeLineLeavesAnEmptyLine) {
  std::string text;
  stats::FormatSortTimeLine(3, text);
  EXPECT_EQ(text, "Time for sorting unsorted wordlist: 3 second(s)\n\n");
}

}  // namespace
