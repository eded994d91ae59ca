#include "collect/scan/ScanThreads.h"

#include <algorithm>


namespace collect {

ThreadLayout LayoutForCpus(unsigned cpus) {
  if (cpus <= 1) return {0, 1};
  const unsigned reading = std::min(MaxReadingThreads, cpus - 1);
  const unsigned groups = std::min<unsigned>(static_cast<unsigned>(MaxGroups), std::max<unsigned>(GroupsAtLeast, reading + 1));
  return {reading, groups, MaxReadingThreads - reading};
}

}  // namespace collect
