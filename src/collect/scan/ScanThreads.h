// The scan's thread layout, from the CPUs the process may use (platform/Cpus.h).
#pragma once

#include <cstddef>

#include "collect/ScanTuning.h"

namespace collect {

struct ThreadLayout {
  unsigned ReadingThreads;   // beside the entering thread; 0: one thread does everything
  unsigned EnteringThreads;  // the entering thread included
};

// Never more busy threads than CPUs: one CPU runs everything on one thread; more share
// them between reading and entering.
ThreadLayout LayoutForCpus(unsigned cpus);

}  // namespace collect
