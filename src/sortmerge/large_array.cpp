#include "sortmerge/large_array.h"

#include <cstdint>

namespace rozudida::sortmerge {
namespace {

// No host has smaller pages.
constexpr size_t kSmallestPage = 4096;

}  // namespace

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
