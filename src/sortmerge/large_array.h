// Arrays for the memory-load (records and sort space): allocated without being written, so pages
// a load never fills never become resident, and backed by huge pages where the host offers them,
// because a load is filled once from end to end and 4 KiB page faults would cost more than the copy.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace rozudida::sortmerge {

struct LargeArrayFree {
  void operator()(void* memory) const { std::free(memory); }
};

template <typename T>
using LargeArray = std::unique_ptr<T[], LargeArrayFree>;

// Raw storage for `count` objects of T, or nullptr when it cannot be had (never an exception).
void* allocateLargeBytes(size_t bytes);

template <typename T>
LargeArray<T> allocateLarge(size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  // Trivial types: the storage itself is the array.
  return LargeArray<T>(static_cast<T*>(allocateLargeBytes((count == 0 ? 1 : count) * sizeof(T))));
}

}  // namespace rozudida::sortmerge
