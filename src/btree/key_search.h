// The order of keys, the search within one node and the descent from the root.
//
// Keys are exactly keyLength bytes compared as unsigned bytes, the first difference deciding; there
// is no secondary order, so a key is stored at most once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "btree/node_services.h"

namespace rozudida::btree {

// The first eight (four) bytes at `bytes` as a number whose order is theirs.
inline uint64_t loadBigEndian64(const std::byte* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) {
    value = __builtin_bswap64(value);
  }
  return value;
}
inline uint32_t loadBigEndian32(const std::byte* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  if constexpr (std::endian::native == std::endian::little) {
    value = __builtin_bswap32(value);
  }
  return value;
}

// Unsigned byte-wise three-way comparison of two runs of `length` bytes (<0, 0, >0). Eight bytes
// at a time: a big-endian reading of the first differing word orders it as its bytes would.
inline int compareKeyBytes(const std::byte* a, const std::byte* b, size_t length) {
  while (length >= 8) {
    const uint64_t x = loadBigEndian64(a);
    const uint64_t y = loadBigEndian64(b);
    if (x != y) {
      return x < y ? -1 : 1;
    }
    a += 8;
    b += 8;
    length -= 8;
  }
  if (length >= 4) {
    const uint32_t x = loadBigEndian32(a);
    const uint32_t y = loadBigEndian32(b);
    if (x != y) {
      return x < y ? -1 : 1;
    }
    a += 4;
    b += 4;
    length -= 4;
  }
  for (size_t i = 0; i < length; ++i) {
    const auto x = static_cast<uint8_t>(a[i]);
    const auto y = static_cast<uint8_t>(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

// keyBuffer against the key of entry i of the current node: <0 below, 0 equal, >0 above.
inline int compareKeys(const OpenIndex& index, int i) {
  const WorkAreaView& area = index.area;
  return compareKeyBytes(area.keyBuffer(), entryAddress(index, area.current(), i), area.keyLength());
}

// How a key given by the caller becomes keyLength bytes in keyBuffer.
enum class KeyMode {
  Exact,   // padded with blanks, cut to keyLength
  Prefix,  // padded with zero bytes (the lowest value), cut to n and to keyLength
};

// Fills keyBuffer and matchLength (the number of bytes copied from `key`).
void prepareKey(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n = 0);

struct NodeSearch {
  bool found;  // keyBuffer equals the key of entry `index`
  int index;   // found: that entry; else the largest entry below keyBuffer, -1 when none
};

// Binary search for keyBuffer in the current node; records its final bounds in searchLow and
// searchHigh. The last and the first entry are tested for equality before the search proper. With
// a hint, an entry keyBuffer probably lies just above, that one and the next are tested first; the
// result and the bounds are the search's either way.
NodeSearch searchNode(const OpenIndex& index, int hint = -1);

// Prepares the key and descends from the root, one path step per level, stopping at the first
// node that holds the key. A descent whose path above its end is certain to be the last one's
// (see descentState) starts at the node that one ended at, already in the current buffer: it
// reads nothing it would find unchanged, and leaves the block as a descent from the root would. Ok (dataValue
// receives the entry's value), NotFound (the path ends at the leaf where the key would be; empty for an empty
// index), InvalidFileOrWorkArea (a node read failed), HeightFactorTooSmall (the descent would visit level
// heightFactor).
BtreeStatus locateKey(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n,
                      uint32_t& dataValue);

}  // namespace rozudida::btree
