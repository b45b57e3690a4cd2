#include "btree/deletion.h"

#include <cassert>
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
  assert(slot >= 0 && slot < count);
  const size_t entrySize = dbfiles::indexEntrySize(area.keyLength());
  std::memmove(node.entryAddress(slot), node.entryAddress(slot + 1),
               static_cast<size_t>(count - slot - 1) * entrySize);
  node.setEntryCount(static_cast<uint16_t>(count - 1));
}

// Copies `count` entries from slot `from` of one node to slot `to` of another.
void copyEntries(const WorkAreaView& area, const IndexNode& source, int from, const IndexNode& target, int to,
                 int count) {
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
  const WorkAreaView area = index.area;
  const IndexNode left = area.secondNode();
  const IndexNode right = area.currentNode();
  const int rightCount = right.entryCount();
  // U took the separator and holds at most order entries; the sibling has more to give.
  assert(left.entryCount() <= area.order() && rightCount > area.order());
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
  const WorkAreaView area = index.area;
  const IndexNode left = area.secondNode();
  const IndexNode right = area.currentNode();
  const int leftCount = left.entryCount();
  // U took the separator and holds at most order entries; the sibling has more to give.
  assert(right.entryCount() <= area.order() && leftCount > area.order());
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

// Joins the right node (current buffer) into the left one (second buffer) and drops separator
// `s` from the parent (third buffer). Writes the left node, then the parent, and releases the
// right node last (with the header): until the parent no longer links it, the right node stays
// out of the free list, so a failed write at worst leaks it. The parent is current afterwards.
BtreeStatus merge(const OpenIndex& index, int s) {
  const WorkAreaView area = index.area;
  const IndexNode left = area.secondNode();
  const IndexNode right = area.currentNode();
  const int moved = right.entryCount();
  area.setU16(field::kMoveCount, static_cast<uint16_t>(moved));
  const int leftCount = left.entryCount();
  // U with the separator (at most order) and a sibling of at most order: one node holds both.
  assert(leftCount + moved <= 2 * area.order());
  copyEntries(area, right, 0, left, leftCount, moved);
  left.setEntryCount(static_cast<uint16_t>(leftCount + moved));
  removeEntry(area, area.thirdNode(), s);
  area.setPathDepth(area.pathDepth() - 1);
  swapSecond(index);  // left current, right second
  if (!markAndWriteBack(index)) {
    return BtreeStatus::IoError;
  }
  swapThird(index);  // parent current, left third
  if (!markAndWriteBack(index)) {
    return BtreeStatus::IoError;
  }
  swapSecond(index);  // right current, parent second
  const bool released = releaseNode(index);
  swapSecond(index);  // parent current
  return released ? BtreeStatus::Ok : BtreeStatus::IoError;
}

// U and the sibling it is paired with, once the parent has been read.
struct Pairing {
  int separator;       // index of the separator in the parent
  bool underfullLeft;  // U is the left one of the two (it has a right sibling)
};

// Reads the parent of U (current buffer, at level pathDepth) and chooses U's sibling: the right
// one whenever there is one. U goes to the second buffer; the parent is current afterwards.
bool readParent(const OpenIndex& index, Pairing& pairing) {
  const WorkAreaView area = index.area;
  const int depth = area.pathDepth();
  // Only an underfull node below the root is repaired: the repair's loop tests both.
  assert(depth > 1 && area.currentNode().entryCount() < area.order());
  const uint32_t underfull = area.currentNode().selfPosition();
  swapSecond(index);
  area.setNodePosition(area.stepPosition(depth - 1));
  if (!readNode(index)) {
    return false;
  }
  const IndexNode parent = area.currentNode();
  const int parentCount = parent.entryCount();
  const int p = area.stepIndex(depth - 1);
  // The parent must still lead to U where the path says; anything else is no tree to repair.
  if (parentCount == 0 || p < -1 || p >= parentCount || parent.child(p) != underfull) {
    return false;
  }
  pairing.underfullLeft = p + 1 < parentCount;
  pairing.separator = pairing.underfullLeft ? p + 1 : p;
  area.setU16(field::kWorkIndex, static_cast<uint16_t>(pairing.separator));
  return true;
}

// Reads the sibling and sets the roles: the parent to the third buffer, the left one of the pair
// to the second and the right one to the current buffer.
bool readSibling(const OpenIndex& index, const Pairing& pairing) {
  const WorkAreaView area = index.area;
  swapThird(index);
  const int s = pairing.separator;
  area.setNodePosition(area.thirdNode().child(pairing.underfullLeft ? s : s - 1));
  if (!readNode(index)) {
    return false;
  }
  if (!pairing.underfullLeft) {
    swapSecond(index);
  }
  return true;
}

// The separator comes down into U on the side that faces the sibling: its key and value, with
// the right node's leftChild as its rightChild.
IndexEntry lowerSeparator(const OpenIndex& index, const Pairing& pairing) {
  const WorkAreaView area = index.area;
  const IndexEntry separator = area.thirdNode().entry(pairing.separator);
  area.setU16(field::kSeparatorRef, static_cast<uint16_t>(separator.bytes() - area.base()));
  const IndexNode u = pairing.underfullLeft ? area.secondNode() : area.currentNode();
  const int uCount = u.entryCount();
  assert(uCount < area.order());  // U is still underfull: it has room for the separator
  const int slot = pairing.underfullLeft ? uCount : 0;
  copyEntries(area, u, slot, u, slot + 1, uCount - slot);
  const IndexEntry lowered = u.entry(slot);
  copyKeyAndValue(area, separator, lowered);
  lowered.setRightChild(area.currentNode().leftChild());
  u.setEntryCount(static_cast<uint16_t>(uCount + 1));
  return separator;
}

// Shrinks a root that lost its last entry: its only child (0 for a leaf) becomes the root.
BtreeStatus repairRoot(const OpenIndex& index) {
  const WorkAreaView area = index.area;
  const IndexNode root = area.currentNode();
  if (root.entryCount() != 0) {
    return BtreeStatus::Ok;  // the root may hold fewer than order entries
  }
  area.setRootPosition(root.leftChild());
  return releaseNode(index) ? BtreeStatus::Ok : BtreeStatus::IoError;
}

// Restores the fill from the current node C at level pathDepth up; every path ends the repair
// (a borrow, a root) or climbs one level (a merge).
BtreeStatus repair(const OpenIndex& index) {
  const WorkAreaView area = index.area;
  const int order = area.order();
  while (area.currentNode().entryCount() < order) {
    if (area.pathDepth() <= 1) {
      return repairRoot(index);
    }
    Pairing pairing{};
    if (!readParent(index, pairing) || !readSibling(index, pairing)) {
      return BtreeStatus::IoError;
    }
    const IndexEntry separator = lowerSeparator(index, pairing);
    const IndexNode sibling = pairing.underfullLeft ? area.currentNode() : area.secondNode();
    if (sibling.entryCount() > order) {
      return pairing.underfullLeft ? borrowFromRight(index, separator) : borrowFromLeft(index, separator);
    }
    const BtreeStatus merged = merge(index, pairing.separator);
    if (merged != BtreeStatus::Ok) {
      return merged;
    }
  }
  return BtreeStatus::Ok;
}

}  // namespace

BtreeStatus deleteKey(const OpenIndex& index, std::string_view key, int32_t& dataValue) {
  const WorkAreaView area = index.area;
  uint32_t stored = 0;
  if (locateKey(index, key, KeyMode::Exact, 0, stored) != BtreeStatus::Ok) {
    return BtreeStatus::NotFound;
  }
  dataValue = static_cast<int32_t>(stored);
  area.forgetDescent();
  const int found = area.topIndex();
  area.setU16(field::kWorkIndex, static_cast<uint16_t>(found));

  if (area.currentNode().entry(found).rightChild() != 0) {
    // An inner key: its successor, the smallest key of its right subtree, takes its place.
    swapSecond(index);
    const BtreeStatus stepped = stepNext(index);
    if (stepped != BtreeStatus::Ok) {
      return stepped == BtreeStatus::HeightFactorTooSmall ? stepped : BtreeStatus::IoError;
    }
    copyKeyAndValue(area, area.currentNode().entry(area.topIndex()), area.secondNode().entry(found));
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
