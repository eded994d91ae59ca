/*
 * Whole seconds from std::time; ClockAfter(100, 100) gives 101, ClockAfter(105, 100) stays 105.
 */
#include "run/shared/Clock.h"

#include <ctime>

namespace run {

ClockValue ReadClock() { return static_cast<ClockValue>(std::time(nullptr)); }

ClockValue ClockAfter(ClockValue end, ClockValue from) { return end <= from ? from + 1 : end; }

}  // namespace run
