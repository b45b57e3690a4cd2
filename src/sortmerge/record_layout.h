// Where the key sits in a fixed-length record, and the key order that every part of the engine uses:
// the key bytes compared as unsigned values, the first difference deciding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rozudida::sortmerge {

// Key bytes that fit one 64-bit prefix; longer keys compare the rest byte by byte.
inline constexpr uint32_t kKeyPrefixBytes = 8;

struct RecordLayout {
  uint32_t recordLength = 0;  // bytes of one record
  uint32_t keyOffset = 0;     // 0-based offset of the key field
  uint32_t keyLength = 0;     // bytes of the key field; keyOffset + keyLength <= recordLength
};

// The first (up to) eight key bytes as a big-endian number, so that comparing prefixes as integers
// compares those bytes as unsigned values; missing bytes of a shorter key are zero.
inline uint64_t keyPrefix(const std::byte* record, const RecordLayout& layout) {
  const std::byte* key = record + layout.keyOffset;
  uint32_t used = std::min(layout.keyLength, kKeyPrefixBytes);
  if (layout.keyOffset + kKeyPrefixBytes <= layout.recordLength) {
    uint64_t raw;
    std::memcpy(&raw, key, sizeof raw);
    uint64_t prefix = __builtin_bswap64(raw);
    return used < kKeyPrefixBytes ? prefix & (~uint64_t{0} << (64 - 8 * used)) : prefix;
  }
  uint64_t prefix = 0;
  for (uint32_t i = 0; i < used; ++i) {
    prefix |= uint64_t{std::to_integer<uint8_t>(key[i])} << (56 - 8 * i);
  }
  return prefix;
}

// Compares the key bytes after the prefix (nothing for keys of eight bytes or fewer): <0, 0, >0.
inline int compareKeyRest(const std::byte* x, const std::byte* y, const RecordLayout& layout) {
  if (layout.keyLength <= kKeyPrefixBytes) {
    return 0;
  }
  uint32_t offset = layout.keyOffset + kKeyPrefixBytes;
  return std::memcmp(x + offset, y + offset, layout.keyLength - kKeyPrefixBytes);
}

// The key order of two records whose prefixes (keyPrefix) are at hand: the prefixes decide, and
// equal ones the rest of the keys. <0, 0, >0. Every order the engine checks or merges by is this.
inline int compareKeys(uint64_t xPrefix, const std::byte* x, uint64_t yPrefix, const std::byte* y,
                       const RecordLayout& layout) {
  if (xPrefix != yPrefix) {
    return xPrefix < yPrefix ? -1 : 1;
  }
  return compareKeyRest(x, y, layout);
}

// Copies one record. Records are short and all of one length, so fixed-size moves that overlap in
// the middle beat a call of memcpy per record; the branch goes the same way every time.
inline void copyRecord(std::byte* to, const std::byte* from, uint32_t length) {
  if (length >= 16 && length <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + length - 16, from + length - 16, 16);
  } else if (length > 32 && length <= 64) {
    std::memcpy(to, from, 32);
    std::memcpy(to + length - 32, from + length - 32, 32);
  } else {
    std::memcpy(to, from, length);
  }
}

}  // namespace rozudida::sortmerge
