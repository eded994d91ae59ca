// The run's wall clock: whole seconds, and the rule that keeps every phase time at least 1.
#pragma once

#include <cstdint>

// The build shares every file that does not hold a clock value between the program and its
// variant with 32-bit clock values; a shared file must not see the clock's type.
#if defined(QUORVICK_CLOCK_SHARED)
#error "this file holds clock values: list it among quorvick_clock_sources in CMakeLists.txt"
#endif

namespace shared {

// The build for the older runtime holds clock values in 32 bits; both builds give the
// same figures for every reading before 2038-01-19.
#if defined(QUORVICK_CLOCK32) && QUORVICK_CLOCK32
using ClockValue = std::int32_t;
#else
using ClockValue = std::int64_t;
#endif

ClockValue ReadClock();

// An end reading that is not later than the value it is measured from becomes that
// value plus one, so that a run within one second, or a clock set back, reports 1 second.
ClockValue ClockAfter(ClockValue end, ClockValue from);

}  // namespace shared
