// How many CPUs the process may use, and the scan's thread layout that follows from it.
#pragma once

#include <cstddef>

namespace collect {

// The CPUs of the process's affinity mask, capped by a CPU quota of its control group
// (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us over cpu.cfs_period_us) where one is set,
// rounded up; at least 1.
unsigned UsableCpus();

// From a cgroup v2 "cpu.max" text ("max 100000" or "QUOTA PERIOD"): the CPUs it allows,
// rounded up, or 0 when it sets no limit or cannot be read.
unsigned CpusOfQuota(const char* text);

inline constexpr unsigned MaxReadingThreads = 12;

struct ThreadLayout {
  unsigned ReadingThreads;   // beside the entering thread; 0: one thread does everything
  unsigned EnteringThreads;  // the entering thread included
};

// Never more busy threads than CPUs: one CPU runs everything on one thread; more share
// them between reading and entering.
ThreadLayout LayoutForCpus(unsigned cpus);

}  // namespace collect
