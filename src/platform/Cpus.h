// How many CPUs the process may use: the one count that the scan and the sort both follow.
#pragma once

namespace platform {

// The CPUs of the process's affinity mask, capped by a CPU quota of its control group
// (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us over cpu.cfs_period_us) where one is set,
// rounded up; at least 1.
unsigned UsableCpus();

// From a cgroup v2 "cpu.max" text ("max 100000" or "QUOTA PERIOD"): the CPUs it allows,
// rounded up, or 0 when it sets no limit or cannot be read.
unsigned CpusOfQuota(const char* text);

}  // namespace platform
