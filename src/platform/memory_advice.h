// Advice to the host on how memory will be used. Defined by the host.
#pragma once

#include <cstddef>

namespace rozudida::platform {

// [memory, memory + bytes) will be filled once from end to end: back it with huge pages where
// the host offers them. Advice only: without it the memory works the same, a little slower to
// fill.
void adviseHugePages(void* memory, size_t bytes) noexcept;

}  // namespace rozudida::platform
