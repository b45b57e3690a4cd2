// The engine's memory: every allocation it makes either cannot throw or goes through
// ranWithoutShortage(), so a shortage of memory is always the status NoMemory, never an exception.
//
// Arrays for the memory-load (records and sort space) are allocated without being written, so pages
// a load never fills never become resident, and backed by huge pages where the host offers them,
// because a load is filled once from end to end and 4 KiB page faults would cost more than the copy.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/memory_shortage.h"

namespace rozudida::sortmerge {

// Frees what allocateLargeBytes returned, with the alignment it was allocated with.
struct LargeArrayFree {
  std::align_val_t alignment{alignof(std::max_align_t)};
  void operator()(void* memory) const { ::operator delete(memory, alignment); }
};

template <typename T>
using LargeArray = std::unique_ptr<T[], LargeArrayFree>;

// Raw storage of at least `bytes` bytes, or nullptr when it cannot be had (never an exception);
// `free` is set to what frees it.
void* allocateLargeBytes(size_t bytes, LargeArrayFree& free);

// Storage for `count` objects of T, null when it cannot be had.
template <typename T>
LargeArray<T> allocateLarge(size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  // Trivial types: the storage itself is the array.
  LargeArrayFree free;
  void* memory = allocateLargeBytes((count == 0 ? 1 : count) * sizeof(T), free);
  return LargeArray<T>(static_cast<T*>(memory), free);
}

// Makes the pages of [first, first + bytes) resident by writing a zero byte into each: for memory
// that is about to be overwritten anyway, so that the kernel's clearing of new pages can be done
// by several threads at once.
void touchPages(std::byte* first, size_t bytes) noexcept;

// The engine's growth of containers and strings: false when memory ran out.
using platform::ranWithoutShortage;

}  // namespace rozudida::sortmerge
