// A cheap monotonic millisecond clock for rate limits and key timeouts.
#pragma once

#include <time.h>

#include <cstdint>

namespace rozudida::platform {

// Milliseconds on some monotonic scale, read through a function pointer so that tests can drive
// time by hand. The default is the coarse kernel clock: it is read from the vDSO without a system
// call (a few ns) and has the resolution of the kernel tick (1 to 4 ms), which is all that rate
// limits of a few ms and key timeouts of a few tens of ms need.
using MillisClock = int64_t (*)();

inline int64_t coarseMonotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace rozudida::platform
