/*
 * Replaces the global operator new and delete of the whole binary so that a chosen allocation can
 * fail. The new forms go through allocate(), which first asks allocationFails(); the throwing ones
 * turn its nullptr into bad_alloc. Two process-wide atomics hold the plan and the count, and a
 * per-thread depth exempts allocations from both.
 */
#include "failing_allocations.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// The allocation that fails; 0 when counting is off, -1 when allocations are only counted.
std::atomic<long> gFailing{0};
std::atomic<long> gCounted{0};
thread_local int gUncounted = 0;

bool allocationFails() {
  const long failing = gFailing.load(std::memory_order_relaxed);
  if (failing == 0 || gUncounted > 0) {
    return false;
  }
  // fetch_add returns the old count, so adding 1 gives this call's own number: with a plan of 3,
  // the call that finds 2 fails. A plan of -1 matches no number.
  return gCounted.fetch_add(1, std::memory_order_relaxed) + 1 == failing;
}

void* allocate(size_t size, size_t alignment) {
  if (allocationFails()) {
    return nullptr;
  }
  // malloc(0) may return nullptr, which the callers here would take for a shortage.
  size = size == 0 ? 1 : size;
  if (alignment <= alignof(std::max_align_t)) {
    return std::malloc(size);
  }
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 = 128.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(size_t size, size_t alignment) {
  void* memory = allocate(size, alignment);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

}  // namespace

namespace rozudida::testing {

void failAllocation(long n) {
  // Zeroed before counting is turned on, so the first allocation counted is number 1.
  gCounted = 0;
  gFailing = n == 0 ? -1 : n;
}

long stopFailingAllocations() {
  gFailing = 0;
  return gCounted;
}

UncountedAllocations::UncountedAllocations() { ++gUncounted; }
UncountedAllocations::~UncountedAllocations() { --gUncounted; }

}  // namespace rozudida::testing

void* operator new(size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](size_t size) { return allocateOrThrow(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<size_t>(alignment));
}
// free() takes memory from malloc and aligned_alloc alike, so no form needs the size or the
// alignment.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
