#include "btree/insertion.h"

#include <cassert>
#include <cstring>

#include "btree/byte_copy.h"
#include "btree/key_search.h"

namespace rozudida::btree {

using dbfiles::IndexEntry;
using dbfiles::IndexNode;

namespace {

// Makes entry `slot` of the current node the pending entry (key, value) and returns its right
// child, which the caller hands to the node that takes over the keys above it.
uint32_t promote(const OpenIndex& index, int slot) {
  const WorkAreaView area = index.area;
  const IndexEntry entry = area.currentNode().entry(slot);
  moveBytes(area.keyBuffer(), entry.key(), area.keyLength());
  area.setPendingData(entry.dataValue());
  return entry.rightChild();
}

}  // namespace

namespace {

// insertEntry at a slot already known: the one after the largest entry below the pending key.
void placeEntry(const OpenIndex& index, int slot) {
  const WorkAreaView area = index.area;
  area.forgetDescent();
  const IndexNode node = area.currentNode();
  const int count = node.entryCount();
  // The engine's own: the slot comes from a search of this node, and a full node was split first.
  assert(slot >= 0 && slot <= count && count < 2 * area.order());
  const size_t entrySize = dbfiles::indexEntrySize(area.keyLength());
  moveBytes(node.entryAddress(slot + 1), node.entryAddress(slot),
            static_cast<size_t>(count - slot) * entrySize);
  node.setEntryCount(static_cast<uint16_t>(count + 1));
  const IndexEntry entry = node.entry(slot);
  moveBytes(entry.key(), area.keyBuffer(), area.keyLength());
  entry.setDataValue(area.pendingData());
  entry.setRightChild(area.pendingRight());
  area.setNodeDirty(true);
}

}  // namespace

void insertEntry(const OpenIndex& index) { placeEntry(index, searchNode(index).index + 1); }

bool splitNode(const OpenIndex& index, bool* pendingWentUp) {
  const WorkAreaView area = index.area;
  area.forgetDescent();
  const int order = area.order();
  // Only a full node splits: its halves then hold order entries each, and the pending one moves up.
  assert(area.currentNode().entryCount() == 2 * order);
  const size_t entrySize = dbfiles::indexEntrySize(area.keyLength());
  const size_t halfBytes = static_cast<size_t>(order) * entrySize;

  // Both halves start as the whole node; slots beyond the counts keep their old bytes.
  std::memcpy(area.second(), area.current(), area.nodeSize());
  const IndexNode lower = area.currentNode();
  const IndexNode upper = area.secondNode();
  lower.setEntryCount(static_cast<uint16_t>(order));
  upper.setEntryCount(static_cast<uint16_t>(order));
  std::memmove(upper.entryAddress(0), upper.entryAddress(order), halfBytes);

  const bool wentUp = compareKeys(index, order - 1) >= 0;
  if (pendingWentUp != nullptr) {
    *pendingWentUp = wentUp;
  }
  if (!wentUp) {
    // The pending key joins the lower half, whose largest key then moves up.
    insertEntry(index);
    lower.setEntryCount(static_cast<uint16_t>(order));
    upper.setLeftChild(promote(index, order));
  } else {
    // The pending key joins the upper half, whose smallest key then moves up.
    swapSecond(index);
    insertEntry(index);
    const IndexNode node = area.currentNode();
    node.setLeftChild(promote(index, 0));
    std::memmove(node.entryAddress(0), node.entryAddress(1), halfBytes);
    node.setEntryCount(static_cast<uint16_t>(order));
    swapSecond(index);
  }

  area.setPendingLeft(area.nodePosition());
  area.setNodeDirty(true);
  // When the pending key went up, the lower half changed only its count: its entries, and the
  // bytes beyond, are the node's as it was.
  if (!allocateNode(index, wentUp ? area.nodeSize() : dbfiles::kNodeHeaderSize)) {
    return false;
  }
  // The new node itself is the upper half in the second buffer; the empty node that allocateNode
  // built in the current buffer is not used.
  const uint32_t newPosition = area.nodePosition();
  area.secondNode().setSelfPosition(newPosition);
  area.setPendingRight(newPosition);
  swapSecond(index);
  area.setNodeDirty(true);
  return writeBack(index);
}

namespace {

// What the climb of an insertion carries from one level to the next.
struct Climb {
  // The state the next descent gets should the insertion end at this level (see descentState). A
  // descent that may be resumed stays resumable when only the node it ended at is rewritten: the
  // current buffer then holds that node's image as just written, and no node above changed.
  uint16_t descent = 0;
  // The descent's last read left this level's node, unchanged, in the current buffer (the leaf
  // level only): it is taken from there instead of being read again.
  bool nodeInBuffer = false;
  // This level's node is the one the third buffer holds (see kDescentParentInThird).
  bool nodeInThird = false;
};

// Brings the node of the level above the last one into the current buffer: the next path step's,
// or a new root when the path is used up. False on a failed read or allocation.
bool enterLevel(const OpenIndex& index, const Climb& climb) {
  const WorkAreaView area = index.area;
  if (area.pathDepth() <= 0) {
    // A first root, or a new root above the one that just split: the tree grows only here.
    if (!allocateNode(index)) {
      return false;
    }
    area.currentNode().setLeftChild(area.pendingLeft());
    area.setPendingLeft(0);
    area.setRootPosition(area.nodePosition());
    return true;
  }
  const int depth = area.pathDepth();
  area.setPathDepth(depth - 1);
  area.setNodePosition(area.stepPosition(depth));
  if (climb.nodeInThird) {
    swapThird(index);  // the image a read would bring; the upper half goes to the third
    return true;
  }
  return climb.nodeInBuffer || readNode(index);
}

// Places the pending entry into the current node, which has room, and writes the node back.
bool placeAndWrite(const OpenIndex& index, const Climb& climb) {
  const WorkAreaView area = index.area;
  // A node other than the root holds what the file holds at its position (read whole, or the image
  // a read would bring): the entry changes nothing beyond the entries in use, so the write stops
  // there. The root may have come from the root copy, whose unused slots are not the file's, and a
  // new root is not on the file yet.
  const bool onFile = area.currentNode().selfPosition() != area.rootPosition();
  // The descent's search of this node for this key found the slot (and left its bounds).
  const int slot =
      climb.nodeInBuffer ? area.stepIndex(area.pathDepth() + 1) + 1 : searchNode(index).index + 1;
  placeEntry(index, slot);
  const size_t entrySize = dbfiles::indexEntrySize(area.keyLength());
  const size_t used = dbfiles::kNodeHeaderSize + size_t{area.currentNode().entryCount()} * entrySize;
  // The entries below the slot are as they were.
  const size_t changedFrom = dbfiles::kNodeHeaderSize + static_cast<size_t>(slot) * entrySize;
  return onFile ? writeBackPart(index, used, changedFrom) : writeBack(index);
}

// After this level's node split (the pending key going to the upper half when `wentUp`): where the
// next level's node is, and what the next descent may resume should the climb end there.
void climbPastSplit(const OpenIndex& index, Climb& climb, bool wentUp) {
  const WorkAreaView area = index.area;
  // The parent of the node the descent ended at may be in the third buffer already: it is taken
  // from there, and the upper half goes to the third in exchange.
  climb.nodeInThird = climb.nodeInBuffer && (climb.descent & kDescentParentInThird) != 0 &&
                      area.pathDepth() > 0 &&
                      area.thirdNode().selfPosition() == area.stepPosition(area.pathDepth()) &&
                      area.stepPosition(area.pathDepth()) != area.rootPosition();
  // The node the descent ended at split, the key going to the upper half, on a path that stood
  // past every last key: should only the parent be rewritten next, the next descent may resume
  // there, with the upper half (as just written) in the third buffer, whose content nothing reads
  // before overwriting it but what the descent state names.
  if (climb.nodeInBuffer && wentUp && (climb.descent & kDescentRightEdge) != 0 && area.pathDepth() > 0 &&
      (area.pathDepth() >> (16 - kDescentLevelShift)) == 0) {
    if (!climb.nodeInThird) {
      std::memcpy(area.third(), area.current(), area.nodeSize());
    }
    climb.descent = static_cast<uint16_t>(kDescentResumable | kDescentRightEdge | kDescentChildInThird |
                                          (area.pathDepth() << kDescentLevelShift));
  } else {
    climb.descent = 0;
  }
  climb.nodeInBuffer = false;
}

}  // namespace

BtreeStatus insertKey(const OpenIndex& index, std::string_view key, int32_t& dataValue) {
  const WorkAreaView area = index.area;
  uint32_t stored = 0;
  const BtreeStatus located = locateKey(index, key, KeyMode::Exact, 0, stored);
  if (located == BtreeStatus::Ok) {
    dataValue = static_cast<int32_t>(stored);
    return BtreeStatus::KeyExists;
  }
  if (located != BtreeStatus::NotFound) {
    return located;
  }
  Climb climb;
  climb.descent = area.descentState();
  climb.nodeInBuffer = area.pathDepth() > 0;
  area.setPendingData(static_cast<uint32_t>(dataValue));
  area.setPendingRight(0);
  area.setPendingLeft(0);
  while (true) {
    if (!enterLevel(index, climb)) {
      return BtreeStatus::IoError;
    }
    // A count read from the file is at most 2M (readNode checks it): a node is full or has room.
    if (area.currentNode().entryCount() < 2u * area.order()) {
      if (!placeAndWrite(index, climb)) {
        return BtreeStatus::IoError;
      }
      area.setDescentState(climb.descent);
      return BtreeStatus::Ok;
    }
    bool wentUp = false;
    if (!splitNode(index, &wentUp)) {
      return BtreeStatus::IoError;
    }
    climbPastSplit(index, climb, wentUp);
  }
}

}  // namespace rozudida::btree
