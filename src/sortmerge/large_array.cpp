#include "sortmerge/large_array.h"

#include <sys/mman.h>

namespace rozudida::sortmerge {
namespace {

// The huge page size of x86-64 and most other hosts; smaller arrays are not worth aligning.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void* allocateLargeBytes(size_t bytes) {
  if (bytes < kHugePage) {
    return std::malloc(bytes);
  }
  size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, rounded) != 0) {
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the array works the same, a little slower to fill.
  (void)madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
}

}  // namespace rozudida::sortmerge
