/*
 * Takes std::time's whole seconds; an end of 98 measured from 100 becomes 101.
 */
#include "shared/Clock.h"

#include <ctime>

namespace shared {

ClockValue ReadClock() { return static_cast<ClockValue>(std::time(nullptr)); }

ClockValue ClockAfter(ClockValue end, ClockValue from) { return end <= from ? from + 1 : end; }

}  // namespace shared
