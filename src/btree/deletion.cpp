#include "btree/deletion.h"

#include <cstring>

#include "btree/key_search.h"
#include "btree/stepping.h"

namespace rozudida::btree {

using dbfiles::IndexEntry;
using dbfiles::IndexNode;

namespace {

// Removes entry `slot` of a node: the entries after it move down one slot.
void removeEntry(const WorkAreaView& area, const IndexNode& node, int slot) {
  const int count = node.entryCount();
  const size_t entrySize = dbfiles::indexEntrySize(area.keyLength());
  std::memmove(node.entryAddress(slot), node.entryAddress(slot + 1),
               static_cast<size_t>(count - slot - 1) * entrySize);
  node.setEntryCount(static_cast<uint16_t>(count - 1));
}

// Copies `count` entries from slot `from` of one node to slot `to` of another.
void copyEntries(const WorkAreaView& area, const IndexNode& source, int from,
                 const IndexNode& target, int to, int count) {
  std::memmove(target.entryAddress(to), source.entryAddress(from),
               static_cast<size_t>(count) * dbfiles::indexEntrySize(area.keyLength()));
}

// Key and value (not the right child) of one entry over those of another.
void copyKeyAndValue(const WorkAreaView& area, const IndexEntry& source, const IndexEntry& target) {
  std::memmove(target.key(), source.key(), area.keyLength() + size_t{4});
}

bool markAndWriteBack(const OpenIndex& index) {
  index.area.setNodeDirty(true);
  return writeBack(index);
}

// Writes the three nodes of a borrow: the current buffer, the second, then the parent.
BtreeStatus writeBorrow(const OpenIndex& index) {
  if (!markAndWriteBack(index)) {
    return BtreeStatus::IoError;
  }
  swapSecond(index);
  if (!markAndWriteBack(index)) {
    return BtreeStatus::IoError;
  }
  swapThird(index);
  return markAndWriteBack(index) ? BtreeStatus::Ok : BtreeStatus::IoError;
}

// Refills the right node (current buffer) from U in the second buffer, which already ends with
// the separator's key: k = (c - order) / 2 entries move to U and R's entry k moves up.
BtreeStatus borrowFromRight(const OpenIndex& index, const IndexEntry& separator) {
  const WorkAreaView& area = index.area;
  const IndexNode left = area.secondNode();
  const IndexNode right = area.currentNode();
  const int rightCount = right.entryCount();
  const int k = (rightCount - area.order()) / 2;
  area.setU16(field::kMoveCount, static_cast<uint16_t>(k));
  const int leftCount = left.entryCount();
  copyEntries(area, right, 0, left, leftCount, k);
  left.setEntryCount(static_cast<uint16_t>(leftCount + k));
  const IndexEntry rising = right.entry(k);
  copyKeyAndValue(area, rising, separator);
  right.setLeftChild(rising.rightChild());
  copyEntries(area, right, k + 1, right, 0, rightCount - k - 1);
  right.setEntryCount(static_cast<uint16_t>(rightCount - k - 1));
  return writeBorrow(index);
}

// Refills U (current buffer, which already begins with the separator's key) from the left node
// in the second buffer: its last k entries move to U and the one before them moves up.
BtreeStatus borrowFromLeft(const OpenIndex& index, const IndexEntry& separator) {
  const WorkAreaView& area = index.area;
  const IndexNode left = area.secondNode();
  const IndexNode right = area.currentNode();
  const int leftCount = left.entryCount();
  const int k = (leftCount - area.order()) / 2;
  area.setU16(field::kMoveCount, static_cast<uint16_t>(k));
  if (k > 0) {
    const int rightCount = right.entryCount();
    copyEntries(area, right, 0, right, k, rightCount);
    copyEntries(area, left, leftCount - k, right, 0, k);
    right.setEntryCount(static_cast<uint16_t>(rightCount + k));
  }
  const int kept = leftCount - k - 1;
  left.setEntryCount(static_cast<uint16_t>(kept));
  const IndexEntry rising = left.entry(kept);
  copyKeyAndValue(area, rising, separator);
  right.setLeftChild(rising.rightChild());
  return writeBorrow(index);
}

// Joins the right node (current buffer) into the left one (second buffer), releases the right
// node and drops separator `s` from the parent (third buffer). Writes the released node with the
// header, the left node with the header, then the parent; the parent is current afterwards.
BtreeStatus merge(const OpenIndex& index, int s) {
  const WorkAreaView& area = index.area;
  const IndexNode left = area.secondNode();
  const IndexNode right = area.currentNode();
  const int moved = right.entryCount();
  area.setU16(field::kMoveCount, static_cast<uint16_t>(moved));
  const int leftCount = left.entryCount();
  copyEntries(area, right, 0, left, leftCount, moved);
  left.setEntryCount(static_cast<uint16_t>(leftCount + moved));
  if (!releaseNode(index)) {
    return BtreeStatus::IoError;
  }
  removeEntry(area, area.thirdNode(), s);
  area.setPathDepth(area.pathDepth() - 1);
  swapSecond(index);
  area.setHeaderDirty(true);
  if (!markAndWriteBack(index)) {
    return BtreeStatus::IoError;
  }
  swapThird(index);
  return markAndWriteBack(index) ? BtreeStatus::Ok : BtreeStatus::IoError;
}

// Restores the fill from the current node C at level pathDepth up; every path ends the repair
// (a borrow, a root) or climbs one level (a merge).
BtreeStatus repair(const OpenIndex& index) {
  const WorkAreaView& area = index.area;
  const int order = area.order();
  while (true) {
    const IndexNode node = area.currentNode();
    if (node.entryCount() >= order) {
      return BtreeStatus::Ok;
    }
    const int depth = area.pathDepth();
    if (depth <= 1) {
      if (node.entryCount() != 0) {
        return BtreeStatus::Ok;  // the root may hold fewer than order entries
      }
      // The root lost its last entry: its only child (0 for a leaf) becomes the root.
      area.setRootPosition(node.leftChild());
      return releaseNode(index) ? BtreeStatus::Ok : BtreeStatus::IoError;
    }

    // C is the node under repair, U.
    const uint32_t underfull = node.selfPosition();
    swapSecond(index);
    area.setNodePosition(area.stepPosition(depth - 1));
    if (!readNode(index)) {
      return BtreeStatus::IoError;
    }
    const IndexNode parent = area.currentNode();
    const int parentCount = parent.entryCount();
    const int p = area.stepIndex(depth - 1);
    // The parent must still lead to U where the path says; anything else is no tree to repair.
    if (parentCount == 0 || p < -1 || p >= parentCount || parent.child(p) != underfull) {
      return BtreeStatus::IoError;
    }

    if (p + 1 < parentCount) {
      // Right sibling R: U (second) gets the separator with R's leftChild below it.
      const int s = p + 1;
      area.setU16(field::kWorkIndex, static_cast<uint16_t>(s));
      swapThird(index);
      area.setNodePosition(area.thirdNode().entry(s).rightChild());
      if (!readNode(index)) {
        return BtreeStatus::IoError;
      }
      const IndexEntry separator = area.thirdNode().entry(s);
      area.setU16(field::kSeparatorRef,
                  static_cast<uint16_t>(separator.bytes() - area.base()));
      const IndexNode u = area.secondNode();
      const IndexNode r = area.currentNode();
      const int uCount = u.entryCount();
      const IndexEntry appended = u.entry(uCount);
      copyKeyAndValue(area, separator, appended);
      appended.setRightChild(r.leftChild());
      u.setEntryCount(static_cast<uint16_t>(uCount + 1));
      if (r.entryCount() > order) {
        return borrowFromRight(index, separator);
      }
      const BtreeStatus merged = merge(index, s);
      if (merged != BtreeStatus::Ok) {
        return merged;
      }
      continue;
    }

    // U is the parent's last child: left sibling L, U becomes the right node.
    const int s = p;
    area.setU16(field::kWorkIndex, static_cast<uint16_t>(s));
    swapThird(index);
    area.setNodePosition(area.thirdNode().child(s - 1));
    if (!readNode(index)) {
      return BtreeStatus::IoError;
    }
    swapSecond(index);
    const IndexEntry separator = area.thirdNode().entry(s);
    area.setU16(field::kSeparatorRef, static_cast<uint16_t>(separator.bytes() - area.base()));
    const IndexNode u = area.currentNode();
    const int uCount = u.entryCount();
    copyEntries(area, u, 0, u, 1, uCount);
    const IndexEntry first = u.entry(0);
    copyKeyAndValue(area, separator, first);
    first.setRightChild(u.leftChild());
    u.setEntryCount(static_cast<uint16_t>(uCount + 1));
    if (area.secondNode().entryCount() > order) {
      return borrowFromLeft(index, separator);
    }
    const BtreeStatus merged = merge(index, s);
    if (merged != BtreeStatus::Ok) {
      return merged;
    }
  }
}

}  // namespace

BtreeStatus deleteKey(const OpenIndex& index, std::string_view key, int32_t& dataValue) {
  const WorkAreaView& area = index.area;
  uint32_t stored = 0;
  if (locateKey(index, key, KeyMode::Exact, 0, stored) != BtreeStatus::Ok) {
    return BtreeStatus::NotFound;
  }
  dataValue = static_cast<int32_t>(stored);
  const int found = area.topIndex();
  area.setU16(field::kWorkIndex, static_cast<uint16_t>(found));

  if (area.currentNode().entry(found).rightChild() != 0) {
    // An inner key: its successor, the smallest key of its right subtree, takes its place.
    swapSecond(index);
    const BtreeStatus stepped = stepNext(index);
    if (stepped != BtreeStatus::Ok) {
      return stepped == BtreeStatus::HeightFactorTooSmall ? stepped : BtreeStatus::IoError;
    }
    copyKeyAndValue(area, area.currentNode().entry(area.topIndex()),
                    area.secondNode().entry(found));
    swapSecond(index);
    if (!markAndWriteBack(index)) {
      return BtreeStatus::IoError;
    }
    swapSecond(index);
  }

  removeEntry(area, area.currentNode(), area.topIndex());
  if (!markAndWriteBack(index)) {
    return BtreeStatus::IoError;
  }
  return repair(index);
}

}  // namespace rozudida::btree
