// The engine's memory: every allocation it makes either cannot throw or goes through
// ranWithoutShortage(), so a shortage of memory is always the status NoMemory, never an exception.
//
// Arrays for the memory-load (records and sort space) are allocated without being written, so pages
// a load never fills never become resident, and backed by huge pages where the host offers them,
// because a load is filled once from end to end and 4 KiB page faults would cost more than the copy.
#pragma once

#include <cstddef>

#include "platform/large_memory.h"
#include "platform/memory_shortage.h"

namespace rozudida::sortmerge {

using platform::allocateLarge;
using platform::allocateLargeBytes;
using platform::LargeArray;
using platform::LargeArrayFree;

// Makes the pages of [first, first + bytes) resident by writing a zero byte into each: for memory
// that is about to be overwritten anyway, so that the kernel's clearing of new pages can be done
// by several threads at once.
void touchPages(std::byte* first, size_t bytes) noexcept;

// The engine's growth of containers and strings: false when memory ran out.
using platform::ranWithoutShortage;

}  // namespace rozudida::sortmerge
