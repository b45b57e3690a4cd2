// Copies of a few bytes, a key or an entry, without a call: an insertion makes several, and the
// library's memmove pays for its generality on each (a call, and a choice among its strategies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rozudida::btree {

// memmove(to, from, count): every byte is loaded before any is stored, so the runs may overlap.
inline void moveBytes(std::byte* to, const std::byte* from, size_t count) {
  if (count == 12) {
    // Eight bytes and four, not two overlapping words: a load that soon reads a word of the
    // copy (a key compared as a 64-bit and a 32-bit word) then takes it from one store. A load
    // across two stores that overlap waits until they reach the cache.
    uint64_t head;
    uint32_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + 8, 4);
    std::memcpy(to, &head, 8);
    std::memcpy(to + 8, &tail, 4);
  } else if (count >= 8 && count <= 16) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count > 16 && count <= 32) {
    uint64_t words[4];
    std::memcpy(&words[0], from, 16);
    std::memcpy(&words[2], from + count - 16, 16);
    std::memcpy(to, &words[0], 16);
    std::memcpy(to + count - 16, &words[2], 16);
  } else if (count != 0) {
    std::memmove(to, from, count);
  }
}

}  // namespace rozudida::btree
