#include "btree/key_search.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "btree/byte_copy.h"

namespace rozudida::btree {

namespace {

// Lays out `key` as keyBuffer holds it, in the keyLength bytes at `buffer`: the key, then the
// padding after it, blanks for an exact key and the lowest bytes for a prefix. Returns the bytes
// copied from `key` (matchLength).
uint16_t layOutKey(std::byte* buffer, size_t keyLength, std::string_view key, KeyMode mode, uint16_t n) {
  size_t copied = std::min(key.size(), keyLength);
  if (mode == KeyMode::Prefix) {
    copied = std::min<size_t>(copied, n);
  }
  moveBytes(buffer, reinterpret_cast<const std::byte*>(key.data()), copied);
  if (copied < keyLength) {
    std::memset(buffer + copied, mode == KeyMode::Exact ? ' ' : 0, keyLength - copied);
  }
  return static_cast<uint16_t>(copied);
}

}  // namespace

void prepareKey(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n) {
  const WorkAreaView area = index.area;
  area.setMatchLength(layOutKey(area.keyBuffer(), area.keyLength(), key, mode, n));
}

namespace {

// Comparisons of keyBuffer against the entries of one node, by entry address: <0, 0, >0.
struct AnyLengthKeys {
  const std::byte* key;
  size_t length;
  int operator()(const std::byte* entry) const { return compareKeyBytes(key, entry, length); }
};

// The index pass's keys, of twelve bytes: keyBuffer read once as a 64-bit and a 32-bit word in
// big-endian order, which order as their bytes do.
struct TwelveByteKeys {
  static constexpr size_t kLength = 12;
  uint64_t high;
  uint32_t low;
  explicit TwelveByteKeys(const std::byte* key) : high(loadBigEndian64(key)), low(loadBigEndian32(key + 8)) {}
  int operator()(const std::byte* entry) const {
    const uint64_t entryHigh = loadBigEndian64(entry);
    if (entryHigh != high) {
      return high < entryHigh ? -1 : 1;
    }
    const uint32_t entryLow = loadBigEndian32(entry + 8);
    return low == entryLow ? 0 : (low < entryLow ? -1 : 1);
  }
};

// searchNode over the node image `node`, wherever it lies, with the key comparison `against`.
template <typename Compare>
NodeSearch searchWith(const OpenIndex& index, const dbfiles::IndexNode node, int hint,
                      const Compare& against) {
  const WorkAreaView area = index.area;
  const size_t entrySize = dbfiles::indexEntrySize(area.keyLength());
  const std::byte* entries = node.entryAddress(0);
  auto compare = [&](int i) { return against(entries + static_cast<size_t>(i) * entrySize); };
  int low = 0;
  int high = static_cast<int>(node.entryCount()) - 1;
  NodeSearch result{false, -1};
  if (hint >= 0 && hint <= high) {
    // Between the hinted entry and the next: the search would end there too, with these bounds
    // (a search that finds nothing always ends with low just above high).
    if (compare(hint) > 0 && (hint == high || compare(hint + 1) < 0)) {
      area.setU16(field::kSearchLow, static_cast<uint16_t>(hint + 1));
      area.setU16(field::kSearchHigh, static_cast<uint16_t>(hint));
      return {false, hint};
    }
  }
  if (high >= 0) {
    // The equality tests with the last and the first entry also tell a key above the last or
    // below the first: the binary search would end there with the same result and the same
    // bounds, so it is skipped. The driver's keys arrive ascending, so nearly every search in
    // the index pass ends at the first test.
    const int againstLast = compare(high);
    const int againstFirst = againstLast > 0 ? 1 : compare(0);
    if (againstLast == 0) {
      result = {true, high};
    } else if (againstLast > 0) {
      result = {false, high};
      low = high + 1;
    } else if (againstFirst == 0) {
      result = {true, 0};
    } else if (againstFirst < 0) {
      result = {false, -1};
      high = -1;
    } else {
      while (true) {
        if (high < low) {
          result = {false, high};
          break;
        }
        const int middle = (low + high) / 2;
        const int order = compare(middle);
        if (order == 0) {
          result = {true, middle};
          break;
        }
        if (order < 0) {
          high = middle - 1;
        } else {
          low = middle + 1;
        }
      }
    }
  }
  area.setU16(field::kSearchLow, static_cast<uint16_t>(low));
  area.setU16(field::kSearchHigh, static_cast<uint16_t>(high));
  return result;
}

// searchNode over the node image `node`, wherever it lies.
NodeSearch searchImage(const OpenIndex& index, const dbfiles::IndexNode node, int hint) {
  const WorkAreaView area = index.area;
  if (area.keyLength() == TwelveByteKeys::kLength) {
    return searchWith(index, node, hint, TwelveByteKeys(area.keyBuffer()));
  }
  return searchWith(index, node, hint, AnyLengthKeys{area.keyBuffer(), area.keyLength()});
}

}  // namespace

NodeSearch searchNode(const OpenIndex& index, int hint) {
  return searchImage(index, index.area.currentNode(), hint);
}

namespace {

// The given key as prepareKey would lay it out, against `held` (keyLength bytes): <0, 0, >0.
int comparePrepared(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n,
                    const std::byte* held) {
  const WorkAreaView area = index.area;
  const size_t keyLength = area.keyLength();
  size_t copied = std::min(key.size(), keyLength);
  if (mode == KeyMode::Prefix) {
    copied = std::min<size_t>(copied, n);
  }
  const int order = compareKeyBytes(reinterpret_cast<const std::byte*>(key.data()), held, copied);
  if (order != 0) {
    return order;
  }
  const auto pad = static_cast<uint8_t>(mode == KeyMode::Exact ? ' ' : 0);
  for (size_t i = copied; i < keyLength; ++i) {
    const auto byte = static_cast<uint8_t>(held[i]);
    if (pad != byte) {
      return pad < byte ? -1 : 1;
    }
  }
  return 0;
}

// Whether `key` lies strictly between the keys that bound the subtree of the node at path step
// `level` (the entries on either side of the path in the nearest node above that has one; a side
// with none is open): then a descent from the root takes the path to that node, step by step.
// The nodes above are read where they lie, in the root copy or the node cache, never from the file:
// without both at hand the answer is no.
bool withinFences(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n, int level) {
  const WorkAreaView area = index.area;
  if (index.cache == nullptr) {
    return false;
  }
  bool lowFound = false;
  bool highFound = false;
  for (int i = level - 1; i >= 1 && !(lowFound && highFound); --i) {
    const uint32_t position = area.stepPosition(i);
    const std::byte* image =
        area.rootCopyNode().selfPosition() == position ? area.rootCopy() : index.cache->find(position);
    if (image == nullptr) {
      return false;
    }
    const dbfiles::IndexNode node = area.node(const_cast<std::byte*>(image));
    const int at = area.stepIndex(i);
    const int count = node.entryCount();
    if (node.selfPosition() != position || at < -1 || at >= count) {
      return false;
    }
    if (!lowFound && at >= 0) {
      if (comparePrepared(index, key, mode, n, node.entryAddress(at)) <= 0) {
        return false;
      }
      lowFound = true;
    }
    if (!highFound && at + 1 < count) {
      if (comparePrepared(index, key, mode, n, node.entryAddress(at + 1)) >= 0) {
        return false;
      }
      highFound = true;
    }
  }
  return true;
}

// The level at which a descent for `key` may start from what the last one left, or 0 for the
// root. The last descent's key is still in keyBuffer, the node it ended at in the current buffer,
// and the nodes above are unchanged. A step above that stood past a node's last key still does for
// any key not below the last one, and a step before a node's first key for any key not above it:
// when every step above the end stood so, the descent would take the same path to the same node,
// and leave the same steps and bounds. After a split (childInThird) the upper half's last key
// stands in for the last key from above: any key not below it is not below the last one either.
// Off the edges, a key between the node's fences (withinFences) takes the same path too.
int resumableLevel(const OpenIndex& index, uint16_t state, std::string_view key, KeyMode mode, uint16_t n) {
  const WorkAreaView area = index.area;
  if ((state & kDescentResumable) == 0) {
    return 0;
  }
  const int level = state >> kDescentLevelShift;
  if (level < 1 || level >= area.heightFactor() ||
      area.currentNode().selfPosition() != area.stepPosition(level) ||
      area.stepPosition(1) != area.rootPosition()) {
    return 0;
  }
  if ((state & kDescentChildInThird) != 0) {
    const dbfiles::IndexNode child = area.thirdNode();
    const int count = child.entryCount();
    return (state & kDescentRightEdge) != 0 && count > 0 &&
                   comparePrepared(index, key, mode, n, child.entryAddress(count - 1)) >= 0
               ? level
               : 0;
  }
  if ((state & (kDescentRightEdge | kDescentLeftEdge)) == (kDescentRightEdge | kDescentLeftEdge)) {
    return level;
  }
  const int order = comparePrepared(index, key, mode, n, area.keyBuffer());
  if (((state & kDescentRightEdge) != 0 && order >= 0) || ((state & kDescentLeftEdge) != 0 && order <= 0)) {
    return level;
  }
  return withinFences(index, key, mode, n, level) ? level : 0;
}

namespace {

// A descent on its way down: the node it visits next and what it knows of the nodes above.
struct DescentWalk {
  uint32_t position;  // the node visited next; 0 past a leaf
  // kDescentRightEdge / kDescentLeftEdge: every step so far stood past its node's last key /
  // before its first.
  uint16_t edges;
  // The node of the first level visited is already in the current buffer when resuming; after a
  // split, the upper half below it may be in the third (inThird, its position).
  bool inBuffer;
  uint32_t inThird;
  uint16_t parentHeld;  // parentInThird for a descent that ends at the level being visited
};

// Where a descent starts: at the root, or at `resumeLevel` of the last descent, whose `state` it
// was; the path stack is cut back to the level above.
DescentWalk startDescent(const WorkAreaView& area, uint16_t state, int resumeLevel) {
  if (resumeLevel == 0) {
    area.setPathDepth(0);
    return DescentWalk{area.rootPosition(), kDescentRightEdge | kDescentLeftEdge, false, 0, 0};
  }
  area.setPathDepth(resumeLevel - 1);
  return DescentWalk{area.stepPosition(resumeLevel),
                     static_cast<uint16_t>(state & (kDescentRightEdge | kDescentLeftEdge)), true,
                     (state & kDescentChildInThird) != 0 ? area.thirdNode().selfPosition() : 0,
                     static_cast<uint16_t>(state & kDescentParentInThird)};
}

// Makes the node at walk.position readable for its search: where it lies when in the root copy
// or the cache (`held`), else in the current buffer; `hint` is the entry where the search may
// start. Only the node the descent ends at is brought into the current buffer, so that the buffer
// is left as a read of every node on the path would leave it. False when the read fails.
bool fetchNode(const OpenIndex& index, DescentWalk& walk, HeldNode& held, int& hint) {
  const WorkAreaView& area = index.area;
  if (walk.inBuffer) {
    walk.inBuffer = false;
    // A resumed descent's key most often goes just after the last one's, which, were it inserted,
    // is the entry after the one that search ended at.
    hint = area.stepIndex(area.pathDepth() + 1) + 1;
  } else if (walk.inThird != 0 && walk.position == walk.inThird) {
    swapThird(index);  // the file's image of that node, as a read would bring it
    walk.inThird = 0;
    // The parent, rewritten whole or up to its entries in use, went to the third buffer.
    walk.parentHeld = area.thirdNode().selfPosition() != area.rootPosition() ? kDescentParentInThird : 0;
  } else {
    held = findHeldNode(index);
    if (held.image == nullptr && !readNode(index)) {
      return false;
    }
  }
  return true;
}

// The edges below `node`, whose search ended at entry `at`, by the comparisons themselves, not by
// the index alone: a node whose keys are out of order (a damaged file) can end its search at
// either end too.
uint16_t edgesBelow(const WorkAreaView& area, const dbfiles::IndexNode node, int at, uint16_t edges) {
  const int count = node.entryCount();
  const auto against = [&](int i) {
    return compareKeyBytes(area.keyBuffer(), node.entryAddress(i), area.keyLength());
  };
  if (at != count - 1 || (count > 0 && against(count - 1) <= 0)) {
    edges &= static_cast<uint16_t>(~kDescentRightEdge);
  }
  if (at != -1 || (count > 0 && against(0) >= 0)) {
    edges &= static_cast<uint16_t>(~kDescentLeftEdge);
  }
  return edges;
}

// The state of a descent that ends at path step `depth`; kept when the level fits its 11 bits
// (deeper than any tree of 32-bit positions).
uint16_t stateAt(int depth, uint16_t edges, uint16_t parentHeld) {
  return (depth >> (16 - kDescentLevelShift)) == 0
             ? static_cast<uint16_t>(kDescentResumable | edges | parentHeld | (depth << kDescentLevelShift))
             : 0;
}

// Keys up to this long are laid out on the stack by descendPastLastEntry; the index pass's are 12.
constexpr size_t kLaidOutKeyBytes = 32;

// The index pass's common case, taken without the steps of a descent: a key above every key of
// the leaf that the last descent ended at, still in the current buffer, on a path that stood past
// every last key. A descent would resume at that leaf (the key is not below the last one) and end
// its search there past the last entry, which the hint does not place elsewhere (it points there,
// or beyond). Leaves the block as that descent would; false, with nothing changed, in any other
// case.
bool descendPastLastEntry(const OpenIndex& index, uint16_t state, std::string_view key, KeyMode mode,
                          uint16_t n) {
  const WorkAreaView area = index.area;
  if ((state & (kDescentResumable | kDescentRightEdge | kDescentChildInThird)) !=
      (kDescentResumable | kDescentRightEdge)) {
    return false;
  }
  const int level = state >> kDescentLevelShift;
  const dbfiles::IndexNode leaf = area.currentNode();
  const int count = leaf.entryCount();
  if (level < 1 || level >= area.heightFactor() || count == 0 ||
      leaf.selfPosition() != area.stepPosition(level) || area.stepPosition(1) != area.rootPosition()) {
    return false;
  }
  const int hint = area.stepIndex(level) + 1;
  const dbfiles::IndexEntry last = leaf.entry(count - 1);
  const size_t keyLength = area.keyLength();
  if ((hint >= 0 && hint < count - 1) || last.rightChild() != 0 || keyLength > kLaidOutKeyBytes) {
    return false;
  }
  // Laid out here first: keyBuffer holds the last descent's key until the case is certain.
  std::byte laidOut[kLaidOutKeyBytes];
  const uint16_t copied = layOutKey(laidOut, keyLength, key, mode, n);
  if (compareKeyBytes(laidOut, area.keyBuffer(), keyLength) < 0 ||
      compareKeyBytes(laidOut, last.key(), keyLength) <= 0) {
    return false;
  }
  moveBytes(area.keyBuffer(), laidOut, keyLength);
  area.setMatchLength(copied);
  area.setPathDepth(level);
  area.setNodePosition(leaf.selfPosition());
  area.setU16(field::kSearchLow, static_cast<uint16_t>(count));
  area.setU16(field::kSearchHigh, static_cast<uint16_t>(count - 1));
  area.setStep(level, leaf.selfPosition(), count - 1);
  area.setDescentState(stateAt(level, static_cast<uint16_t>(state & (kDescentRightEdge | kDescentLeftEdge)),
                               static_cast<uint16_t>(state & kDescentParentInThird)));
  return true;
}

}  // namespace

BtreeStatus descend(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n,
                    uint32_t& dataValue) {
  const WorkAreaView area = index.area;
  const uint16_t state = area.descentState();
  if (descendPastLastEntry(index, state, key, mode, n)) {
    return BtreeStatus::NotFound;
  }
  const int resumeLevel = resumableLevel(index, state, key, mode, n);
  area.forgetDescent();
  prepareKey(index, key, mode, n);
  const int heightFactor = area.heightFactor();
  DescentWalk walk = startDescent(area, state, resumeLevel);
  while (walk.position != 0) {
    area.setNodePosition(walk.position);
    int hint = -1;
    HeldNode held;
    if (!fetchNode(index, walk, held, hint)) {
      return BtreeStatus::InvalidFileOrWorkArea;
    }
    const int depth = area.pathDepth() + 1;
    area.setPathDepth(depth);
    if (depth >= heightFactor) {
      if (held.image != nullptr) {
        takeHeldNode(index, held);
      }
      return BtreeStatus::HeightFactorTooSmall;
    }
    const dbfiles::IndexNode node =
        held.image != nullptr ? area.node(const_cast<std::byte*>(held.image)) : area.currentNode();
    const NodeSearch search = searchImage(index, node, hint);
    area.setStep(depth, walk.position, search.index);
    // The state of a descent that ends here.
    const uint16_t reached = stateAt(depth, walk.edges, walk.parentHeld);
    walk.parentHeld = 0;
    const uint32_t child = node.child(search.index);
    if (search.found || child == 0) {
      if (search.found) {
        dataValue = node.entry(search.index).dataValue();
      }
      if (held.image != nullptr) {
        takeHeldNode(index, held);
      }
      area.setDescentState(reached);
      return search.found ? BtreeStatus::Ok : BtreeStatus::NotFound;
    }
    walk.position = child;
    walk.edges = edgesBelow(area, node, search.index, walk.edges);
  }
  return BtreeStatus::NotFound;
}

#ifndef NDEBUG
// Whether the path stack of `steps` runs through a sound part of a tree: each node on it (read now,
// as a descent would read it, into a scratch block) holds its keys in strictly ascending order and
// strictly between the keys that bound its subtree from above, and each step leads to the next.
bool pathSound(const OpenIndex& index, const WorkAreaView& steps) {
  const WorkAreaView area = index.area;
  const size_t keyLength = area.keyLength();
  std::vector<std::byte> copy(
      area.base(), area.base() + workAreaByteTotal(area.keyLength(), area.order(), area.heightFactor()));
  const OpenIndex scratch{index.files, WorkAreaView(copy.data()), index.cache};
  std::vector<std::byte> low;  // the bounds from above; empty while that side is open
  std::vector<std::byte> high;
  for (int level = 1; level <= steps.pathDepth(); ++level) {
    scratch.area.setNodePosition(steps.stepPosition(level));
    if (!readNode(scratch)) {
      return false;
    }
    const dbfiles::IndexNode node = scratch.area.currentNode();
    const int count = node.entryCount();
    for (int i = 0; i < count; ++i) {
      const std::byte* key = node.entryAddress(i);
      if ((i > 0 && compareKeyBytes(node.entryAddress(i - 1), key, keyLength) >= 0) ||
          (!low.empty() && compareKeyBytes(low.data(), key, keyLength) >= 0) ||
          (!high.empty() && compareKeyBytes(key, high.data(), keyLength) >= 0)) {
        return false;
      }
    }
    const int at = steps.stepIndex(level);
    if (at < -1 || at >= count ||
        (level < steps.pathDepth() && node.child(at) != steps.stepPosition(level + 1))) {
      return false;
    }
    if (at >= 0) {
      low.assign(node.entryAddress(at), node.entryAddress(at) + keyLength);
    }
    if (at + 1 < count) {
      high.assign(node.entryAddress(at + 1), node.entryAddress(at + 1) + keyLength);
    }
  }
  return true;
}

// After a resumed descent: a descent from the root, in a copy of the block and through the same
// node cache (the file lacks what the cache holds back), reaches the same node
// by the same path, with the same result, search bounds and state for the next descent (but
// parentInThird, which only a resumed descent can leave), and, unless the node is to be written,
// the same image of it. A resume whose rules were broken (a path step or a node above changed
// without forgetDescent(), another writer of the file) fails here in a debug build. A damaged file
// (keys out of order, a subtree outside its bounds) can part the two descents with no rule broken:
// its nodes on either path are then not sound, and what the engine does there is told by its
// status, not by an abort.
bool descentFromRootAgrees(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n,
                           BtreeStatus status, uint32_t dataValue) {
  const WorkAreaView area = index.area;
  if (status != BtreeStatus::Ok && status != BtreeStatus::NotFound) {
    return true;
  }
  std::vector<std::byte> copy(
      area.base(), area.base() + workAreaByteTotal(area.keyLength(), area.order(), area.heightFactor()));
  // Through the same cache: what the index holds is the file with the cached nodes laid over it.
  const OpenIndex fresh{index.files, WorkAreaView(copy.data()), index.cache};
  fresh.area.forgetDescent();
  uint32_t freshValue = 0;
  const BtreeStatus freshStatus = descend(fresh, key, mode, n, freshValue);
  if (freshStatus == BtreeStatus::InvalidFileOrWorkArea) {
    return true;  // the check's own read failed (a fault a test planned): it proves nothing
  }
  const auto nextDescent = [](const WorkAreaView& a) {
    return static_cast<uint16_t>(a.descentState() & ~kDescentParentInThird);
  };
  bool same = freshStatus == status && (status != BtreeStatus::Ok || freshValue == dataValue) &&
              fresh.area.pathDepth() == area.pathDepth() &&
              fresh.area.u16(field::kSearchLow) == area.u16(field::kSearchLow) &&
              fresh.area.u16(field::kSearchHigh) == area.u16(field::kSearchHigh) &&
              nextDescent(fresh.area) == nextDescent(area);
  for (int level = 1; same && level <= area.pathDepth(); ++level) {
    same = fresh.area.stepPosition(level) == area.stepPosition(level) &&
           fresh.area.stepIndex(level) == area.stepIndex(level);
  }
  if (same && !area.nodeDirty()) {
    const dbfiles::IndexNode node = area.currentNode();
    const auto used = static_cast<size_t>(node.entryAddress(node.entryCount()) - area.current());
    same = std::memcmp(fresh.area.current(), area.current(), used) == 0;
  }
  return same || !pathSound(index, area) || !pathSound(index, fresh.area);
}
#endif

}  // namespace

BtreeStatus locateKey(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n,
                      uint32_t& dataValue) {
#ifdef NDEBUG
  return descend(index, key, mode, n, dataValue);
#else
  const bool resumes = resumableLevel(index, index.area.descentState(), key, mode, n) != 0;
  const BtreeStatus status = descend(index, key, mode, n, dataValue);
  assert(!resumes || descentFromRootAgrees(index, key, mode, n, status, dataValue));
  return status;
#endif
}

}  // namespace rozudida::btree
