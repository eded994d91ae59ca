#include "collect/scan/ScanThreads.h"

#include <algorithm>


namespace collect {

ThreadLayout LayoutForCpus(unsigned cpus) {
  if (cpus <= 1) return {0, 1};
  const unsigned entering = std::min<unsigned>(static_cast<unsigned>(MaxWorkers), cpus - cpus / 2);
  const unsigned reading = std::min(MaxReadingThreads, cpus - entering);
  return {reading, entering};
}

}  // namespace collect
