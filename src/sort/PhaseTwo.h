// Phase two: the word list read back, sorted, rewritten, timed and logged.
#pragma once

#include <cstdio>
#include <string>

#include "platform/FileAt.h"
#include "shared/Clock.h"

namespace sort {

struct PhaseTwoInput {
  const char* OutFileName;
  const platform::FileAt* ListPlace;   // where phase one put the list (a link's final target)
  platform::FileIdentity Written;      // the file phase one wrote there
  const char* SortMethodArgument;  // nullptr when the command line has no fourth argument
  shared::ClockValue PhaseOneEnd;     // after its clock rule
  std::FILE* Console;
};

// Returns the run's exit status: 0 after "Quorvick: Done.", 1 or -1 after a failure.
int RunPhaseTwo(const PhaseTwoInput& input);

}  // namespace sort
