#include "sortmerge/large_array.h"

#include <cstdint>

#include "platform/memory_advice.h"

namespace rozudida::sortmerge {
namespace {

// The huge page size of x86-64 and most other hosts; smaller arrays are not worth aligning.
constexpr size_t kHugePage = size_t{2} << 20;
// No host has smaller pages.
constexpr size_t kSmallestPage = 4096;

}  // namespace

void* allocateLargeBytes(size_t bytes, LargeArrayFree& free) {
  // Through the nothrow operator new, so that a shortage is a null pointer here as everywhere.
  if (bytes < kHugePage) {
    free.alignment = std::align_val_t{alignof(std::max_align_t)};
    return ::operator new(bytes, free.alignment, std::nothrow);
  }
  if (bytes > SIZE_MAX - kHugePage) {
    return nullptr;
  }
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  free.alignment = std::align_val_t{kHugePage};
  void* memory = ::operator new(rounded, free.alignment, std::nothrow);
  if (memory == nullptr) {
    return nullptr;
  }
  platform::adviseHugePages(memory, rounded);
  return memory;
}

void touchPages(std::byte* first, size_t bytes) noexcept {
  // Volatile: the zeros are written, though nothing reads them before they are overwritten.
  volatile std::byte* const start = first;
  const uintptr_t address = reinterpret_cast<uintptr_t>(first);
  for (size_t at = (kSmallestPage - address % kSmallestPage) % kSmallestPage; at < bytes;
       at += kSmallestPage) {
    start[at] = std::byte{0};
  }
}

}  // namespace rozudida::sortmerge
