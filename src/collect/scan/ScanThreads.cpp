/*
 * Turns a CPU count into a thread layout and trims a layout to the open-file limit; the scan trims
 * last, whether the layout was chosen or given.
 */
#include "collect/scan/ScanThreads.h"

#include <algorithm>


namespace collect {

ThreadLayout LayoutForCpus(unsigned cpus) {
  if (cpus <= 1) return {0, 1};
  const unsigned reading = std::min(MaxReadingThreads, cpus - 1);
  const unsigned groups = std::min<unsigned>(static_cast<unsigned>(MaxGroups), std::max<unsigned>(GroupsAtLeast, reading + 1));
  return {reading, groups, MaxReadingThreads - reading};
}

ThreadLayout WithinDescriptorLimit(ThreadLayout layout, std::uint64_t limit) {
  // At least 1, so threads - 1 cannot wrap: with 4 reading threads, 3 here leaves 2, and 6 leaves
  // room for 1 disk waiter.
  const std::uint64_t threads = limit > ProgramDescriptors ? limit - ProgramDescriptors : 1;  // the caller's included
  if (threads <= layout.ReadingThreads) {
    layout.ReadingThreads = static_cast<unsigned>(threads - 1);
    layout.DiskWaitThreads = 0;
  } else {
    layout.DiskWaitThreads =
        static_cast<unsigned>(std::min<std::uint64_t>(layout.DiskWaitThreads, threads - 1 - layout.ReadingThreads));
  }
  return layout;
}

}  // namespace collect
