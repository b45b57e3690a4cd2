// Arrays of a few MiB and more (a sort's memory-load, the index's node cache), allocated without
// being written, so that pages never filled never become resident, and backed by huge pages where
// the host offers them: such an array is filled once from end to end, and a fault per 4 KiB page
// costs more than the copy. A shortage is a null pointer, never an exception.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace rozudida::platform {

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

}  // namespace rozudida::platform
