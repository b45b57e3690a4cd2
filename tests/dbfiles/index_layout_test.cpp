/*
 * Pins the byte layout of index headers and nodes, so that a change which would misread existing
 * index files fails here. Headers are encoded into an array and compared byte by byte. Nodes are
 * written through views over a plain buffer, whose raw bytes are then checked. No file is
 * involved.
 */
#include "dbfiles/index_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace rozudida::dbfiles {
namespace {

TEST(IndexLayout, HeaderBytesAreLittleEndianFieldByField) {
  // The values make byte i hold i + 1, so a swapped or big-endian field shows at its own bytes.
  const IndexHeader header{0x04030201, 0x08070605, 0x0C0B0A09, 0x0E0D, 0x100F};
  std::array<std::byte, kIndexHeaderSize> bytes{};
  encodeIndexHeader(header, bytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(static_cast<int>(bytes[i]), static_cast<int>(i + 1)) << "byte " << i;
  }
  EXPECT_EQ(decodeIndexHeader(bytes), header);
}

TEST(IndexLayout, NewDriverHeaderIsTheSixteenKnownBytes) {
  IndexHeader header;
  header.keyLength = 12;
  header.order = 20;
  std::array<std::byte, kIndexHeaderSize> bytes{};
  encodeIndexHeader(header, bytes);
  const std::array<int, 16> expected{0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0x14, 0};
  for (size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(static_cast<int>(bytes[i]), expected[i]) << "byte " << i;
  }
}

TEST(IndexLayout, NodeSizesAndPositions) {
  EXPECT_EQ(indexEntrySize(12), 20u);
  // A 10-byte node header and 2 * 20 slots of 12 + 8 bytes each: 10 + 40 * 20 = 810.
  EXPECT_EQ(indexNodeSize(12, 20), 810u);
  EXPECT_EQ(indexNodeSize(1, 1), 28u);
  EXPECT_EQ(indexNodePosition(0, 810), 16u);
  EXPECT_EQ(indexNodePosition(3, 810), 2446u);

  struct Case {
    uint32_t position;
    uint32_t next;
    bool valid;
  };
  // A valid position is 16 plus a whole number of nodes, and lies below next: 1636 is 16 + 2 *
  // 810, yet fails once next is 1635.
  const Case cases[] = {
      {16, 826, true},
      {826, 826, false},  // the node at next is not there yet
      {826, 1636, true},
      {0, 1636, false},
      {15, 1636, false},
      {17, 1636, false},
      {825, 1636, false},
      {1636, 1635, false},
      {0xFFFFFFF0u, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isIndexNodePosition(c.position, 810, c.next), c.valid) << c.position << " below " << c.next;
  }
}

TEST(IndexLayout, NodeAndEntryFieldsSitAtTheirOffsets) {
  const uint16_t keyLength = 3;
  std::vector<std::byte> bytes(indexNodeSize(keyLength, 1), std::byte{0xEE});
  const IndexNode node(bytes.data(), keyLength);
  node.setSelfPosition(0x11223344);
  node.setLeftChild(0x55667788);
  // Far more than the two slots here; the value only gives the count two different bytes.
  node.setEntryCount(0x0102);
  node.entry(1).setDataValue(0xA1A2A3A4);
  node.entry(1).setRightChild(0xB1B2B3B4);
  const std::vector<int> expected{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x02, 0x01};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(static_cast<int>(bytes[i]), expected[i]) << "byte " << i;
  }
  // Entry 1 starts at 10 + 11; its key bytes are untouched, then dataValue and rightChild.
  const size_t entry1 = 10 + 11;
  EXPECT_EQ(node.entryAddress(1), bytes.data() + entry1);
  EXPECT_EQ(static_cast<int>(bytes[entry1 + 2]), 0xEE);
  EXPECT_EQ(static_cast<int>(bytes[entry1 + 3]), 0xA4);
  EXPECT_EQ(static_cast<int>(bytes[entry1 + 10]), 0xB1);
  EXPECT_EQ(node.entryAddress(2), bytes.data() + bytes.size());  // 2M: the end of the last slot
  // Index -1 gives the left child; from there on, child(i) is the right child of entry i.
  EXPECT_EQ(node.child(-1), 0x55667788u);
  EXPECT_EQ(node.child(1), 0xB1B2B3B4u);
}

}  // namespace
}  // namespace rozudida::dbfiles
