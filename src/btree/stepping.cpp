#include "btree/stepping.h"

#include <cstring>

#include "btree/key_search.h"

namespace rozudida::btree {

using dbfiles::IndexNode;

namespace {

// Reads the node of the top path step into the current buffer.
bool readTop(const OpenIndex& index) {
  index.area.setNodePosition(index.area.topPosition());
  return readNode(index);
}

// Pushes (child, -1) and reads the child; HeightFactorTooSmall when that would visit level H.
BtreeStatus descendTo(const OpenIndex& index, uint32_t child) {
  const WorkAreaView area = index.area;
  const int depth = area.pathDepth() + 1;
  area.setPathDepth(depth);
  if (depth >= area.heightFactor()) {
    return BtreeStatus::HeightFactorTooSmall;
  }
  area.setStep(depth, child, -1);
  area.setNodePosition(child);
  return readNode(index) ? BtreeStatus::Ok : BtreeStatus::IoError;
}

// Copies the key and value at the position (the top step's entry, in the current buffer) to the
// caller. The key argument keeps its length when it holds keyLength bytes or more.
void returnKey(const OpenIndex& index, std::string& key, int32_t& dataValue) {
  const WorkAreaView area = index.area;
  const size_t keyLength = area.keyLength();
  if (key.size() < keyLength) {
    key.resize(keyLength);
  }
  const dbfiles::IndexEntry entry = area.currentNode().entry(area.topIndex());
  std::memcpy(key.data(), entry.key(), keyLength);
  dataValue = static_cast<int32_t>(entry.dataValue());
}

// The key at the position begins with the first matchLength bytes of keyBuffer.
bool matchesPrefix(const OpenIndex& index) {
  const WorkAreaView area = index.area;
  return compareKeyBytes(area.currentNode().entryAddress(area.topIndex()), area.keyBuffer(),
                         area.matchLength()) == 0;
}

// One step by `step` (stepNext or stepPrev), which moves the position and so clears
// lastFindMissed; the key it arrives at is handed back.
BtreeStatus stepAndReturn(BtreeStatus (*step)(const OpenIndex&), const OpenIndex& index, std::string& key,
                          int32_t& dataValue) {
  const BtreeStatus stepped = step(index);
  index.area.setLastFindMissed(0);
  if (stepped == BtreeStatus::Ok) {
    returnKey(index, key, dataValue);
  }
  return stepped;
}

// One step forward that must stay among the keys with the prefix in keyBuffer: the key arrived
// at is handed back, or 1 when it lies past them.
BtreeStatus stepWithinPrefix(const OpenIndex& index, std::string& key, int32_t& dataValue) {
  const BtreeStatus stepped = stepNext(index);
  index.area.setLastFindMissed(0);
  if (stepped != BtreeStatus::Ok) {
    return stepped;
  }
  if (!matchesPrefix(index)) {
    return BtreeStatus::NotFound;
  }
  returnKey(index, key, dataValue);
  return BtreeStatus::Ok;
}

}  // namespace

BtreeStatus stepNext(const OpenIndex& index) {
  const WorkAreaView area = index.area;
  area.forgetDescent();
  if (area.pathDepth() <= 0) {
    return BtreeStatus::NotFound;
  }
  if (!readTop(index)) {
    return BtreeStatus::IoError;
  }
  const int i = area.topIndex();
  // An index beyond the node (a path left by a change of the tree) never leads into a child.
  if (i >= 0 && i < area.currentNode().entryCount()) {
    uint32_t child = area.currentNode().entry(i).rightChild();
    while (child != 0) {
      const BtreeStatus descended = descendTo(index, child);
      if (descended != BtreeStatus::Ok) {
        return descended;
      }
      child = area.currentNode().leftChild();
    }
  }
  while (true) {
    const int depth = area.pathDepth();
    const int next = area.stepIndex(depth) + 1;
    area.setStepIndex(depth, next);
    if (next >= 0 && next < area.currentNode().entryCount()) {
      return BtreeStatus::Ok;
    }
    area.setPathDepth(depth - 1);
    if (depth - 1 <= 0) {
      return BtreeStatus::NotFound;
    }
    if (!readTop(index)) {
      return BtreeStatus::IoError;
    }
  }
}

BtreeStatus stepPrev(const OpenIndex& index) {
  const WorkAreaView area = index.area;
  area.forgetDescent();
  area.setPassedStart(false);
  // Climbing out of the top node: the position moves to the parent's entry that led to it.
  auto climb = [&area] {
    area.setLastFindMissed(0);
    area.setPassedStart(true);
    area.setPathDepth(area.pathDepth() - 1);
  };
  while (true) {
    if (area.pathDepth() <= 0) {
      return BtreeStatus::NotFound;
    }
    int i = area.topIndex();
    if (i < 0) {
      climb();
      continue;
    }
    if (!readTop(index)) {
      return BtreeStatus::IoError;
    }
    const IndexNode node = area.currentNode();
    const int count = node.entryCount();
    if (area.passedStart()) {
      // The key just left of the subtree climbed out of. A path left by a change of the tree may
      // name an entry the node no longer has: that is no position to return.
      return i < count ? BtreeStatus::Ok : BtreeStatus::IoError;
    }
    if (!area.lastFindMissed()) {
      --i;
    }
    area.setLastFindMissed(0);
    if (i >= count) {
      i = count - 1;  // only a stale path gets here; stay within the node
    }
    area.setStepIndex(area.pathDepth(), i);
    const uint32_t child = node.child(i);
    if (child == 0) {
      if (i < 0) {
        climb();
        continue;
      }
      return BtreeStatus::Ok;
    }
    const BtreeStatus descended = descendTo(index, child);
    if (descended != BtreeStatus::Ok) {
      return descended;
    }
    // The next pass decrements this to the child's last entry.
    area.setStepIndex(area.pathDepth(), area.currentNode().entryCount());
  }
}

BtreeStatus findKey(const OpenIndex& index, std::string_view key, int32_t& dataValue) {
  uint32_t stored = 0;
  const BtreeStatus result = locateKey(index, key, KeyMode::Exact, 0, stored);
  index.area.setLastFindMissed(static_cast<uint8_t>(static_cast<int16_t>(result) & 0xFF));
  if (result == BtreeStatus::Ok) {
    dataValue = static_cast<int32_t>(stored);
  }
  return result;
}

BtreeStatus findPrefix(const OpenIndex& index, uint16_t n, std::string& key, int32_t& dataValue) {
  const WorkAreaView area = index.area;
  uint32_t stored = 0;
  const BtreeStatus located = locateKey(index, key, KeyMode::Prefix, n, stored);
  area.setLastFindMissed(0);
  if (located == BtreeStatus::Ok) {
    returnKey(index, key, dataValue);
    return BtreeStatus::Ok;
  }
  if (located != BtreeStatus::NotFound) {
    return located;
  }
  return stepWithinPrefix(index, key, dataValue);
}

BtreeStatus nextKey(const OpenIndex& index, std::string& key, int32_t& dataValue) {
  return stepAndReturn(stepNext, index, key, dataValue);
}

BtreeStatus prevKey(const OpenIndex& index, std::string& key, int32_t& dataValue) {
  return stepAndReturn(stepPrev, index, key, dataValue);
}

BtreeStatus nextPrefix(const OpenIndex& index, std::string& key, int32_t& dataValue) {
  return stepWithinPrefix(index, key, dataValue);
}

}  // namespace rozudida::btree
