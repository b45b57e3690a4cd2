// How much memory this process may still take without crowding the machine or meeting one of its
// limits: the least of the memory the kernel can give without swapping (MemAvailable in
// /proc/meminfo), the limit of the process's memory cgroup (v2 memory.max, v1
// memory.limit_in_bytes), and what is left below the address-space and data limits (ulimit -v,
// ulimit -d) after what the process already uses. Read once, when the run starts.
#pragma once

#include <cstdint>

namespace rozudida::platform {

// In bytes; 0 when none of these can be read.
uint64_t memoryAvailable();

// Bytes of address space the process may still map below its address-space limit (ulimit -v),
// after what it has mapped now: 0 when there is no such limit, 1 when nothing is left or what is
// mapped cannot be read. Allocates nothing, so that it can be asked before anything else runs.
uint64_t addressSpaceLeft();

}  // namespace rozudida::platform
