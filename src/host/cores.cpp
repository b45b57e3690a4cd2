/*
 * Counts the cores in the calling thread's affinity mask, or gives nullopt when sched_getaffinity
 * fails.
 */
#include "platform/cores.h"

#include <sched.h>

namespace rozudida::platform {

std::optional<int> usableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) {
    return std::nullopt;
  }
  return CPU_COUNT(&cores);
}

}  // namespace rozudida::platform
