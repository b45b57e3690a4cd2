// The bytes of an index file: one B-tree of fixed-length keys, each carrying a 32-bit value.
//
// Every integer is unsigned little-endian. A position is a 32-bit byte offset from the start of
// the file; 0 means "no node" (the header lies there). With key length K and order M the file is
// the header followed by nodes of S = 10 + 2*M*(K + 8) bytes, node j at position 16 + j*S.
//
// IndexHeader, 16 bytes at offset 0:
//   offset size field             meaning
//   0      4    nextNodePosition  where the next appended node goes; the file's length
//   4      4    rootPosition      the root node; 0 while the tree holds no key
//   8      4    freeListHead      the most recently released node; 0 when none waits
//   12     2    keyLength         K, fixed at creation
//   14     2    order             M, fixed at creation (a node holds at most 2M entries)
//
// IndexNode, S bytes at its position:
//   0      4    selfPosition      the node's own position; a node is written where this says
//   4      4    leftChild         child below entry 0 (0 in a leaf); in a released node the next
//                                 released node (0 ends the free list)
//   8      2    entryCount        entries in use, 0 to 2M
//   10     2M*(K+8)               entry slots; slots 0 .. entryCount-1 in ascending key order,
//                                 the bytes of the others mean nothing
//
// IndexEntry, K + 8 bytes, slot i at node offset 10 + i*(K + 8):
//   0      K    key               exactly K bytes, compared as unsigned bytes
//   K      4    dataValue         the value stored with the key
//   K+4    4    rightChild        child holding the keys between this entry and the next
//                                 (above this one, for the last); 0 in a leaf
//
// Every reader and writer of these bytes goes through this file. The views below do no bounds
// checks of their own: callers keep entry indexes within 0 .. 2M and check counts found in a file
// before they index with them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace rozudida::dbfiles {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

// Little-endian loads and stores on raw bytes; memcpy keeps them free of alignment and aliasing
// trouble and compiles to a single move on a little-endian host.
inline uint16_t loadU16(const std::byte* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    value = static_cast<uint16_t>((value >> 8) | (value << 8));
  }
  return value;
}

inline uint32_t loadU32(const std::byte* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    value = ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
  }
  return value;
}

inline void storeU16(std::byte* at, uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) {
    value = static_cast<uint16_t>((value >> 8) | (value << 8));
  }
  std::memcpy(at, &value, sizeof value);
}

inline void storeU32(std::byte* at, uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) {
    value = ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
  }
  std::memcpy(at, &value, sizeof value);
}

// Sizes of the fixed parts.
inline constexpr uint32_t kIndexHeaderSize = 16;  // three positions and two 16-bit numbers
inline constexpr uint32_t kNodeHeaderSize = 10;   // selfPosition, leftChild, entryCount
inline constexpr uint32_t kEntryFixedSize = 8;    // dataValue and rightChild after the key
inline constexpr uint32_t kFirstNodePosition = kIndexHeaderSize;

// Bytes of one entry: the key, its dataValue and its rightChild.
constexpr uint32_t indexEntrySize(uint32_t keyLength) { return keyLength + kEntryFixedSize; }

// Bytes of one node: its fixed part and 2M entry slots.
constexpr uint32_t indexNodeSize(uint32_t keyLength, uint32_t order) {
  return kNodeHeaderSize + 2 * order * indexEntrySize(keyLength);
}

// Position of the node in slot j (0-based, in order of appending).
constexpr uint64_t indexNodePosition(uint64_t j, uint32_t nodeSize) {
  return kFirstNodePosition + j * nodeSize;
}

// True when `position` can hold a node of a file whose next append goes to nextNodePosition:
// of the form 16 + j*S and wholly below nextNodePosition.
constexpr bool isIndexNodePosition(uint32_t position, uint32_t nodeSize, uint32_t nextNodePosition) {
  return nodeSize != 0 && position >= kFirstNodePosition &&
         uint64_t{position} + nodeSize <= nextNodePosition && (position - kFirstNodePosition) % nodeSize == 0;
}

// The header as values; decoded from and encoded to its 16 bytes.
struct IndexHeader {
  uint32_t nextNodePosition = kFirstNodePosition;  // where the next appended node goes
  uint32_t rootPosition = 0;                       // 0 while the tree is empty
  uint32_t freeListHead = 0;                       // 0 while no released node waits
  uint16_t keyLength = 0;                          // K
  uint16_t order = 0;                              // M

  bool operator==(const IndexHeader&) const = default;
};

IndexHeader decodeIndexHeader(std::span<const std::byte, kIndexHeaderSize> bytes);
void encodeIndexHeader(const IndexHeader& header, std::span<std::byte, kIndexHeaderSize> bytes);

// One entry slot seen in place. Only the key length is needed to find the fields.
class IndexEntry {
 public:
  IndexEntry(std::byte* bytes, uint16_t keyLength) : bytes_(bytes), keyLength_(keyLength) {}

  std::byte* key() const { return bytes_; }
  std::span<const std::byte> keyBytes() const { return {bytes_, keyLength_}; }
  uint32_t dataValue() const { return loadU32(bytes_ + keyLength_); }
  void setDataValue(uint32_t value) const { storeU32(bytes_ + keyLength_, value); }
  uint32_t rightChild() const { return loadU32(bytes_ + keyLength_ + 4); }
  void setRightChild(uint32_t position) const { storeU32(bytes_ + keyLength_ + 4, position); }
  std::byte* bytes() const { return bytes_; }

 private:
  std::byte* bytes_;
  uint16_t keyLength_;
};

// One node image seen in place (a buffer of at least S bytes).
class IndexNode {
 public:
  IndexNode(std::byte* bytes, uint16_t keyLength) : bytes_(bytes), keyLength_(keyLength) {}

  uint32_t selfPosition() const { return loadU32(bytes_); }
  void setSelfPosition(uint32_t position) const { storeU32(bytes_, position); }
  uint32_t leftChild() const { return loadU32(bytes_ + 4); }
  void setLeftChild(uint32_t position) const { storeU32(bytes_ + 4, position); }
  uint16_t entryCount() const { return loadU16(bytes_ + 8); }
  void setEntryCount(uint16_t count) const { storeU16(bytes_ + 8, count); }

  // Slot i; i may be 2M, which addresses the end of the last slot.
  std::byte* entryAddress(int i) const {
    return bytes_ + kNodeHeaderSize + static_cast<ptrdiff_t>(i) * indexEntrySize(keyLength_);
  }
  IndexEntry entry(int i) const { return IndexEntry(entryAddress(i), keyLength_); }
  // The child that entry i leads to: leftChild for -1, else entry i's rightChild.
  uint32_t child(int i) const { return i < 0 ? leftChild() : entry(i).rightChild(); }
  std::byte* bytes() const { return bytes_; }

 private:
  std::byte* bytes_;
  uint16_t keyLength_;
};

}  // namespace rozudida::dbfiles
