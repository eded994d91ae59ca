/*
 * Checks the help screen's text, an array of C strings with its own line count, by absolute line
 * index. One test locates the empty lines and compares chosen lines; the other checks where notes
 * start and how their continuation lines are indented. Adding or removing a line shifts the
 * indices after it in both.
 */
#include "run/HelpScreen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HelpScreen, ShapeAndQuotedLines) {
  const auto& lines = run::HelpScreenLines;
  std::size_t empty[3];
  std::size_t emptyCount = 0;
  for (std::size_t i = 0; i < run::HelpScreenLineCount; ++i) {
    if (lines[i][0] == '\0') {
      // Stops before a fourth empty line would be stored past the array's end.
      ASSERT_LT(emptyCount, 3u);
      empty[emptyCount++] = i;
    }
  }
  // With fewer than three, some entries would be read unset below.
  ASSERT_EQ(emptyCount, 3u);
  EXPECT_EQ(empty[0], 0u);
  EXPECT_EQ(empty[1], 85u);   // after the 62 lines of NoteA
  EXPECT_EQ(empty[2], 97u);   // before the trailer
  // Compares just the last 12 characters, the quoted text's length; a shorter line would wrap the
  // subtraction and make substr throw.
  EXPECT_EQ(std::string(lines[1]).substr(std::strlen(lines[1]) - 12), "short notes:");
  EXPECT_STREQ(lines[5], "Note2: Run it without parameters to get usage and short notes.");
  EXPECT_STREQ(lines[14], "Note4: Only words up to 31 chars are proceeded.");
  EXPECT_STREQ(lines[16], "Note6: By default(third parameter is 1023) allocated memory is 364MB.");
  EXPECT_STREQ(lines[19], "Note7: File Quorvick.LOG is a log, where new statistics are appended.");
  EXPECT_STREQ(lines[20], "Note8: Revision 12+ can handle files larger than 4GB.");
  EXPECT_STREQ(lines[38], "       result is logged to 'Quorvick.LOG':");
  EXPECT_STREQ(lines[39], "  Bytes per second performance: 20,658,955B/s");
  EXPECT_STREQ(lines[42], "   Quorvick.lst");
  EXPECT_STREQ(lines[84], "  Time for sorting unsorted wordlist: 10 second(s)");
  EXPECT_STREQ(lines[86], "Usage: Quorvick InFile OutFile [BufferSize] [SortMethod]");
  EXPECT_STREQ(lines[88], "                you can create it by 'E:\\VRELHOME>dir *.txt/s/b>Quorvick.lst'");
  EXPECT_STREQ(lines[96], "                    D - MultiKeyQuickSortX26Sort' by J. Bentley, R. Sedgewick");
  EXPECT_STREQ(lines[98], "Have a nice Quorvicking.");
}

TEST(HelpScreen, NotesAreLabelledAndContinuedInOneColumn) {
  const char* labels[] = {"Note1: ", "Note2: ", "Note3: ", "Note4: ", "Note5: ", "Note6: ", "Note7: ", "Note8: ", "Note9: ", "NoteA: "};
  const std::size_t starts[] = {2, 5, 6, 14, 15, 16, 19, 20, 21, 23};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(std::strncmp(run::HelpScreenLines[starts[i]], labels[i], 7), 0) << labels[i];
  // Continuation lines of the prose notes begin with seven blanks.
  for (std::size_t i = 2; i < 39; ++i) {
    bool labelled = false;
    for (std::size_t s : starts) labelled = labelled || s == i;
    if (!labelled) {
      EXPECT_EQ(std::strncmp(run::HelpScreenLines[i], "       ", 7), 0) << i;
    }
  }
}

}  // namespace
