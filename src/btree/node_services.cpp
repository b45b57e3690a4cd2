#include "btree/node_services.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace rozudida::btree {

using dbfiles::IndexNode;

namespace {

// Bytes of a node image that carry meaning: the fixed part and the entries in use (never more
// than the node, whatever the count says).
size_t usedBytes(const WorkAreaView& area, std::byte* buffer) {
  const size_t used = dbfiles::kNodeHeaderSize +
                      size_t{area.node(buffer).entryCount()} * dbfiles::indexEntrySize(area.keyLength());
  return std::min<size_t>(used, area.nodeSize());
}

}  // namespace

bool isChildLink(const WorkAreaView& area, uint32_t position) {
  return position == 0 || dbfiles::isIndexNodePosition(position, area.nodeSize(), area.nextNodePosition());
}

namespace {

// Whether an image read or found for the node at `position` can be that node (see the invariants).
// leftChild gets a range check only: a link is checked in full when it is followed (as
// nodePosition) or taken as the free-list head, which keeps a division off every read.
bool plausibleNode(const WorkAreaView& area, const std::byte* image, uint32_t position) {
  const IndexNode node = area.node(const_cast<std::byte*>(image));
  const uint32_t left = node.leftChild();
  return node.selfPosition() == position && node.entryCount() <= 2u * area.order() &&
         (left == 0 || (left >= dbfiles::kFirstNodePosition &&
                        uint64_t{left} + area.nodeSize() <= area.nextNodePosition()));
}

}  // namespace

HeldNode findHeldNode(const OpenIndex& index) {
  const WorkAreaView area = index.area;
  const uint32_t position = area.nodePosition();
  if (position != 0 && area.rootCopyNode().selfPosition() == position) {
    return {area.rootCopy(), true};
  }
  if (index.cache == nullptr ||
      !dbfiles::isIndexNodePosition(position, area.nodeSize(), area.nextNodePosition())) {
    return {};
  }
  const std::byte* cached = index.cache->find(position);
  if (cached == nullptr || !plausibleNode(area, cached, position)) {
    return {};
  }
  return {cached, false};
}

void takeHeldNode(const OpenIndex& index, HeldNode held) {
  const WorkAreaView area = index.area;
  area.forgetDescent();
  // From the root copy only the fixed part and the slots in use, as readNode takes them.
  std::memcpy(area.current(), held.image,
              held.rootCopy ? usedBytes(area, const_cast<std::byte*>(held.image)) : area.nodeSize());
}

bool readNode(const OpenIndex& index) {
  const WorkAreaView area = index.area;
  area.forgetDescent();
  const uint32_t position = area.nodePosition();
  const uint16_t nodeSize = area.nodeSize();
  std::byte* current = area.current();
  if (position != 0 && area.rootCopyNode().selfPosition() == position) {
    // Only the fixed part and the slots in use carry meaning; the root copy's count was checked
    // when the image was read or built.
    std::memcpy(current, area.rootCopy(), usedBytes(area, area.rootCopy()));
    return true;
  }
  if (!dbfiles::isIndexNodePosition(position, nodeSize, area.nextNodePosition())) {
    return false;
  }
  const std::byte* cached = index.cache != nullptr ? index.cache->find(position) : nullptr;
  if (cached != nullptr) {
    std::memcpy(current, cached, nodeSize);
  } else {
    const platform::FileHandle handle = area.fileHandle();
    if (!index.files.seek(handle, position) ||
        index.files.read(handle, std::span<std::byte>(current, nodeSize)) != nodeSize) {
      return false;
    }
  }
  if (!plausibleNode(area, current, position)) {
    // Leave no image that looks like a node in the buffer.
    const IndexNode node = area.node(current);
    node.setSelfPosition(0);
    node.setEntryCount(0);
    return false;
  }
  return true;
}

bool writeBack(const OpenIndex& index) { return writeBackPart(index, index.area.nodeSize()); }

bool writeBackPart(const OpenIndex& index, size_t nodeBytes, size_t changedFrom) {
  const WorkAreaView area = index.area;
  area.forgetDescent();
  const platform::FileHandle handle = area.fileHandle();
  if (area.nodeDirty()) {
    area.setNodeDirty(false);
    const auto length = static_cast<int32_t>(std::min<size_t>(nodeBytes, area.nodeSize()));
    std::byte* current = area.current();
    const uint32_t self = area.node(current).selfPosition();
    if (self == area.rootPosition()) {
      std::memcpy(area.rootCopy(), current, usedBytes(area, current));
    }
    // A node never lands on the header, whatever its buffer says.
    if (self < dbfiles::kFirstNodePosition) {
      return false;
    }
    if (index.cache != nullptr) {
      if (!index.cache->store(index.files, self, current, changedFrom, static_cast<size_t>(length))) {
        return false;
      }
    } else if (!index.files.seek(handle, self) ||
               index.files.write(handle, std::span<const std::byte>(current, static_cast<size_t>(length))) !=
                   length) {
      return false;
    }
  }
  if (area.headerDirty()) {
    area.setHeaderDirty(false);
    if (index.cache != nullptr) {
      index.cache->noteHeader();
    } else if (!index.files.seek(handle, 0) ||
               index.files.write(handle,
                                 std::span<const std::byte>(area.header(), dbfiles::kIndexHeaderSize)) !=
                   static_cast<int32_t>(dbfiles::kIndexHeaderSize)) {
      return false;
    }
  }
  return true;
}

bool allocateNode(const OpenIndex& index, size_t changedFrom) {
  const WorkAreaView area = index.area;
  area.forgetDescent();
  const uint32_t freeHead = area.freeListHead();
  const uint32_t next = area.nextNodePosition();
  const uint64_t appendedEnd = uint64_t{next} + area.nodeSize();
  if (freeHead == 0) {
    if (appendedEnd > UINT32_MAX ||
        !index.files.reserve(area.fileHandle(), static_cast<uint32_t>(appendedEnd))) {
      return false;
    }
  }
  if (!writeBackPart(index, area.nodeSize(), changedFrom)) {
    return false;
  }
  if (freeHead != 0) {
    area.setNodePosition(freeHead);
    if (!readNode(index)) {
      return false;
    }
    const uint32_t nextFree = area.currentNode().leftChild();
    if (!isChildLink(area, nextFree)) {
      return false;  // a free list that leads nowhere valid is not followed into the header
    }
    area.setFreeListHead(nextFree);
  } else {
    area.setNodePosition(next);
    area.setNextNodePosition(static_cast<uint32_t>(appendedEnd));
  }
  const IndexNode node = area.currentNode();
  node.setSelfPosition(area.nodePosition());
  node.setLeftChild(0);
  node.setEntryCount(0);
  area.setHeaderDirty(true);
  area.setNodeDirty(true);
  return true;
}

bool releaseNode(const OpenIndex& index) {
  const WorkAreaView area = index.area;
  area.forgetDescent();
  const IndexNode node = area.currentNode();
  const uint32_t previousHead = area.freeListHead();
  node.setLeftChild(previousHead);
  area.setFreeListHead(node.selfPosition());
  area.setHeaderDirty(true);
  area.setNodeDirty(true);
  if (writeBack(index)) {
    return true;
  }
  // The node's image on disk may still be the one it had in the tree, its leftChild a live link:
  // a header naming it would hand that out to the next allocation. Forget it instead; at worst
  // the node is leaked.
  area.setFreeListHead(previousHead);
  return false;
}

void swapSecond(const OpenIndex& index) {
  index.area.forgetDescent();
  const uint16_t current = index.area.currentRef();
  index.area.setU16(field::kCurrentNode, index.area.secondRef());
  index.area.setU16(field::kSecondNode, current);
}

void swapThird(const OpenIndex& index) {
  index.area.forgetDescent();
  const uint16_t current = index.area.currentRef();
  index.area.setU16(field::kCurrentNode, index.area.thirdRef());
  index.area.setU16(field::kThirdNode, current);
}

}  // namespace rozudida::btree
