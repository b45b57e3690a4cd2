#include "platform/large_memory.h"

#include <cstdint>

#include "platform/memory_advice.h"

namespace rozudida::platform {
namespace {

// The huge page size of x86-64 and most other hosts; smaller arrays are not worth aligning.
constexpr size_t kHugePage = size_t{2} << 20;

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
  adviseHugePages(memory, rounded);
  return memory;
}

}  // namespace rozudida::platform
