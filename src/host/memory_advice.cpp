/*
 * Passes a huge-page hint to madvise, ignoring failure; without MADV_HUGEPAGE it does nothing.
 */
#include "platform/memory_advice.h"

#include <sys/mman.h>

namespace rozudida::platform {

void adviseHugePages([[maybe_unused]] void* memory, [[maybe_unused]] size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  (void)madvise(memory, bytes, MADV_HUGEPAGE);
#endif
}

}  // namespace rozudida::platform
