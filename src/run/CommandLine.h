// The command line: how many arguments start a run, and the memory budget.
#pragma once

#include <cstdint>

#include "shared/BufferBudget.h"

namespace run {


// Two, three or four arguments after the program name start a run.
bool ArgumentCountStartsRun(int argumentCount);

struct BufferSetting {
  std::int32_t BufferSize;    // effective, KB; at least shared::MinimumBufferSize when Accepted
  std::uint32_t BufferBytes;  // BufferSize x 1024
  bool Accepted;              // false for a budget whose store could not be addressed in 32 bits
};

// Reads the third argument (nullptr when absent): leading blanks, one sign, digits up to
// the first non-digit, no digits read as 0; below the minimum becomes the minimum.
// A value outside the signed 32-bit range, or above shared::MaximumBufferSize, is not accepted.
BufferSetting SettleBufferSize(const char* argument);

}  // namespace run
