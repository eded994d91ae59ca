// The help screen, printed after the banner when the argument count is wrong.
#pragma once

#include <cstddef>
#include <cstdio>

namespace run {

inline constexpr std::size_t HelpScreenLineCount = 101;

// The screen's lines, without line ends.
extern const char* const HelpScreenLines[HelpScreenLineCount];

// Writes every line followed by one line end.
void PrintHelpScreen(std::FILE* out);

}  // namespace run
