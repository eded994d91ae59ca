// The scan's thread layout, from the CPUs the process may use (platform/Cpus.h).
#pragma once

#include <cstddef>
#include <cstdint>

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

// The layout under a limit of open files: every thread may hold a file taken in list
// order besides the files opened ahead (which keep DescriptorsKeptBack free for them), and
// the program holds ProgramDescriptors of its own, so under a low limit the threads are
// fewer (those kept for the disk first): the files are read as under no limit, on fewer
// threads, rather than a file that opens well ending the run with "Can't open file".
ThreadLayout WithinDescriptorLimit(ThreadLayout layout, std::uint64_t limit);

}  // namespace collect
