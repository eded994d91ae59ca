/*
 * Turns the figures of a run into the text records of the run log and appends finished text to the
 * log stream. The formatting functions only append to the caller's string and never clear it, so
 * records build up in call order. The completion and failure records share the count lines and the
 * per-length lines; the completion record also uses the sums gathered while the per-length lines
 * are made. Nothing reaches the log until AppendToRunLog is called with the text.
 */
#include "stats/RunLog.h"

#include <algorithm>
#include <cinttypes>

#include "shared/BufferBudget.h"
#include "platform/FileAccess.h"
#include "shared/NumberText.h"

namespace stats {

namespace {

using collect::LongestWord;

// A format with fewer than two %s leaves the surplus arguments unused. snprintf returns the
// untruncated length and append trusts it, so a formatted line must stay under 160 characters.
void AppendFormatted(std::string& text, const char* format, const char* a = "", const char* b = "") {
  char line[160];
  const int length = std::snprintf(line, sizeof line, format, a, b);
  text.append(line, static_cast<std::size_t>(length));
}

void AppendU64(std::string& text, const char* prefix, std::uint64_t value, const char* suffix) {
  char digits[shared::PlainTextSize];
  shared::U64ToText(value, digits, 10, false);
  text.append(prefix).append(digits).append(suffix);
}

// The name is appended directly, as a path can be longer than the fixed line buffer of
// AppendFormatted.
std::string& AppendListFileLine(std::string& text, const char* name) {
  return text.append("Input File with a list of TEXTual Files: ").append(name).append("\n");
}

// Lines shared by both records: the text size, the word counts, files, lines, memory.
void AppendCounts(const RecordInput& input, std::string& text) {
  const shared::RunTotals& totals = *input.Totals;
  char a[shared::GroupedTextSize];
  char b[shared::GroupedTextSize];
  AppendFormatted(text, "Size of all TEXTual Files: %s\n", shared::GroupedNumber(totals.TextBytes, a, 10));
  // Both numbers are live in one call, so each needs its own buffer; a can be reused from the line
  // before because its text has already been copied.
  AppendFormatted(text, "Word count: %s of them %s distinct\n", shared::GroupedNumber(totals.WordCount, a, 10),
                  shared::GroupedNumber(totals.DistinctCount, b, 10));
  AppendU64(text, "Number Of Files: ", totals.FileCount, "\n");
  AppendU64(text, "Number Of Lines: ", totals.LineCount, "\n");
  AppendU64(text, "Allocated memory in MB: ", input.Layout->AllocatedMB, "\n");
}

// Sums over the word lengths, in KB as printed, and the largest budget suggested for a single
// length.
struct LengthFigures {
  std::uint64_t OccupiedSum = 0;
  std::uint64_t GivenSum = 0;
  std::uint64_t Suggested = 0;
};

LengthFigures AppendLengthLines(const RecordInput& input, std::string& text) {
  LengthFigures figures;
  for (std::uint32_t n = 1; n <= LongestWord; ++n) {
    const std::uint32_t portionSize = input.Layout->PortionSize[n];
    // Whole KB plus one, so the figure is never zero: 0 bytes give 1, 1023 give 1 and 1024 give 2.
    // The same rule for givenKB keeps GivenSum, later a divisor, above zero.
    const std::uint32_t occupiedKB = input.HighWater[n] / 1024 + 1;
    const std::uint32_t givenKB = portionSize / 1024 + 1;
    const std::uint32_t percent = input.HighWater[n] * 100 / portionSize;
    char length[shared::GroupedTextSize];
    char occupied[shared::GroupedTextSize];
    char given[shared::GroupedTextSize];
    char utilization[shared::GroupedTextSize];
    char line[160];
    // Each tail constant moves the pointer into the padded text, so only its last characters are
    // printed and the columns line up.
    const int size = std::snprintf(line, sizeof line, "Words with length %s occupy %sKB of %sKB given i.e. %s%s utilization\n",
                                   shared::PaddedGroupedNumber(n, length, 10) + shared::TwoDigitTail,
                                   shared::PaddedGroupedNumber(occupiedKB, occupied, 10) + shared::FiveCharacterTail,
                                   shared::PaddedGroupedNumber(givenKB, given, 10) + shared::FiveCharacterTail,
                                   shared::PaddedGroupedNumber(percent, utilization, 10) + shared::TwoDigitTail, "%");
    text.append(line, static_cast<std::size_t>(size));
    figures.OccupiedSum += occupiedKB;
    figures.GivenSum += givenKB;
    // One budget has to serve every length, so the length that asks for the most decides.
    const std::uint64_t suggestion = collect::BudgetForPortion(occupiedKB, n);
    if (suggestion > figures.Suggested) figures.Suggested = suggestion;
  }
  return figures;
}

// The format must hold exactly one PRId32 conversion, which the cast to a 32-bit value matches.
void AppendSeconds(std::string& text, const char* format, shared::ClockValue seconds) {
  char line[96];
  const int size = std::snprintf(line, sizeof line, format, static_cast<std::int32_t>(seconds));
  text.append(line, static_cast<std::size_t>(size));
}

}  // namespace

// Ends without an empty line, since the text of FormatSortTimeLine is meant to follow and closes
// the record.
void FormatCompletionRecord(const RecordInput& input, std::string& text) {
  const shared::RunTotals& totals = *input.Totals;
  const auto phaseOneTime = static_cast<std::uint64_t>(input.PhaseOneEnd - input.PhaseOneStart);
  char a[shared::GroupedTextSize];
  AppendFormatted(text, "Bytes per second performance: %sB/s\n", shared::GroupedNumber(totals.TextBytes / phaseOneTime, a, 10));
  AppendFormatted(text, "Words per second performance: %sW/s\n", shared::GroupedNumber(totals.WordCount / phaseOneTime, a, 10));
  AppendListFileLine(text, input.ListFileName);
  AppendCounts(input, text);
  const LengthFigures figures = AppendLengthLines(input, text);
  char tail[shared::GroupedTextSize];
  // Computed from the rounded KB sums, so 300 occupied of 1200 given prints 25.
  AppendFormatted(text, "Total pseudo(including hash table) memory utilization: %s%s\n",
                  shared::PaddedGroupedNumber(figures.OccupiedSum * 100 / figures.GivenSum, tail, 10) + shared::TwoDigitTail, "%");
  // Thousandths, rounded down: 3 bytes flushed into a store of 4 give 750. Widening first makes
  // the multiplication 64-bit.
  const std::uint64_t realUtilization = std::uint64_t{totals.FlushedBytes} * 1000 / input.Layout->WordStoreSize;
  char real[shared::PlainTextSize];
  shared::U64ToText(realUtilization, real, 10, false);
  AppendFormatted(text, "Total real(wordlist's words VS allocated block) memory utilization: %s/1000\n", real);
  AppendU64(text, "Used value for third parameter in KB: ", static_cast<std::uint64_t>(input.BufferSize), "\n");
  // A suggestion the program would refuse is no help: it is capped at the largest budget.
  const std::uint64_t suggested = std::min<std::uint64_t>(figures.Suggested, shared::MaximumBufferSize);
  AppendU64(text, "Use next time as third parameter: ", suggested, "-\n");
  AppendSeconds(text, "Time for making unsorted wordlist: %" PRId32 " second(s)\n", input.PhaseOneEnd - input.PhaseOneStart);
}

// Closes itself with an empty line, as no sort time follows. The per-length lines are wanted here
// only for their text, so the returned figures are dropped.
void FormatFailureRecord(const RecordInput& input, std::string& text) {
  AppendListFileLine(text, input.ListFileName);
  AppendCounts(input, text);
  AppendLengthLines(input, text);
  AppendU64(text, "Used value for third parameter in KB: ", static_cast<std::uint64_t>(input.BufferSize), "\n");
  text.append("Quorvick: Failure! Increment 'Memory for each Letter' parameter(third one)!\n\n");
}

void FormatSortTimeLine(shared::ClockValue phaseTwoTime, std::string& text) {
  AppendSeconds(text, "Time for sorting unsorted wordlist: %" PRId32 " second(s)\n\n", phaseTwoTime);
}

bool AppendToRunLog(std::FILE* log, const std::string& text) {
  const bool written = platform::WriteBytes(log, text.data(), text.size());
  // The stream check stands on the left of && so that it runs even after a short write.
  return platform::WritesSucceeded(log) && written;
}

}  // namespace stats
