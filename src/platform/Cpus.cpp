/*
 * Takes the smaller of two counts, the affinity mask's and the control group's quota, and reads
 * both anew at each call. Between the helpers 0 means no limit, so a quota file that is missing or
 * empty leaves the mask's count standing.
 */
#include "platform/Cpus.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool ReadSmallFile(const char* path, char* text, std::size_t size) {
  std::FILE* const file = std::fopen(path, "r");
  if (file == nullptr) return false;
  // At most size - 1 bytes are taken, which leaves room for the terminator; an empty file counts
  // as unread.
  const std::size_t got = std::fread(text, 1, size - 1, file);
  std::fclose(file);
  text[got] = '\0';
  return got > 0;
}

unsigned CeilingRatio(unsigned long long quota, unsigned long long period) {
  if (quota == 0 || period == 0) return 0;
  // 150000 over 100000 gives 249999 / 100000 = 2; the cap of 65536 keeps the cast from dropping
  // bits.
  const unsigned long long cpus = (quota + period - 1) / period;
  return static_cast<unsigned>(std::min<unsigned long long>(cpus, 1u << 16));
}

// The quota of the process's own control group: /proc/self/cgroup names it.
unsigned CgroupCpus() {
  char text[512];
  char path[1024];
  char cgroupLines[4096];
  if (ReadSmallFile("/proc/self/cgroup", cgroupLines, sizeof cgroupLines)) {
    // cgroup v2: the line "0::/PATH".
    const char* const unified = std::strstr(cgroupLines, "0::");
    if (unified != nullptr && (unified == cgroupLines || unified[-1] == '\n')) {
      const char* const start = unified + 3;
      const std::size_t length = std::strcspn(start, "\n");
      std::snprintf(path, sizeof path, "/sys/fs/cgroup%.*s/cpu.max", static_cast<int>(length), start);
      // The first cpu.max that can be read decides, even when it says max.
      if (ReadSmallFile(path, text, sizeof text)) return CpusOfQuota(text);
    }
  }
  if (ReadSmallFile("/sys/fs/cgroup/cpu.max", text, sizeof text)) return CpusOfQuota(text);
  char period[64];
  if (ReadSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", text, sizeof text) &&
      ReadSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_period_us", period, sizeof period)) {
    // v1 writes -1 for no limit, hence the signed read.
    const long long quota = std::strtoll(text, nullptr, 10);
    if (quota > 0) return CeilingRatio(static_cast<unsigned long long>(quota), std::strtoull(period, nullptr, 10));
  }
  return 0;
}

}  // namespace

unsigned CpusOfQuota(const char* text) {
  if (std::strncmp(text, "max", 3) == 0) return 0;
  char* end = nullptr;
  const unsigned long long quota = std::strtoull(text, &end, 10);
  if (end == text) return 0;
  // Goes on where the quota ended; a missing period reads as 0 and so sets no limit.
  const unsigned long long period = std::strtoull(end, nullptr, 10);
  return CeilingRatio(quota, period);
}

unsigned UsableCpus() {
  unsigned cpus = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
  // A failed call leaves 0, which becomes one CPU.
  if (cpus == 0) cpus = 1;
  const unsigned quota = CgroupCpus();
  if (quota != 0) cpus = std::min(cpus, quota);
  return std::max(cpus, 1u);
}

}  // namespace platform
