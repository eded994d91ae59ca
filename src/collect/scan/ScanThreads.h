// The scan's thread layout, from the CPUs the process may use (platform/Cpus.h).
#pragma once

#include <cstddef>

#include "collect/ScanTuning.h"

namespace collect {

struct ThreadLayout {
  unsigned ReadingThreads;  // beside the calling thread; 0: one thread does everything in turn
  unsigned EnteringGroups;  // 1 to MaxGroups
  unsigned DiskWaitThreads = 0;  // more, that take part only while reads wait on the disk
};

// Never more busy threads than CPUs: one CPU runs everything on one thread with one
// entering group; more run a thread each, every one reading, entering and settling
// whatever is waiting, with an entering group per thread and at least GroupsAtLeast (up
// to one a letter, ScanTuning.h); and up to MaxReadingThreads in all beside the caller
// for the time reads wait on the disk.
ThreadLayout LayoutForCpus(unsigned cpus);

}  // namespace collect
