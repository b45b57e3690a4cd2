// The byte layout of a BtreeWorkArea and field access to it.
//
// The block, in this order:
//   control block   136 bytes, the fields below
//   key buffer      K bytes: the key being searched for, inserted or deleted (during a split the
//                   key that moves up)
//   path stack      H steps of 6 bytes: node position (u32), entry index (i16, -1 = before entry 0,
//                   at leftChild); step 1 is the root's
//   node buffers    4 x S bytes: current, second, third, root copy (in the order open assigns them)
//
// Control block:
//   offset size field           holds / changes
//   0      1    (reserved)      0, set by open
//   1      65   fileName        the name given to open and a zero byte
//   66     2    fileHandle      the file system's handle; kNoFile (0xFFFF) when no file is open
//   68     2    nodeSize        S, from the K and M given to open
//   70     2    heightFactor    H as given to open
//   72     4    pendingData     insertion: value of the entry about to be placed
//   76     4    pendingLeft     insertion: left child of a new root made by a root split
//   80     4    pendingRight    insertion: right child of the entry about to be placed
//   84     2    pathDepth       steps on the path stack: levels visited by the last descent
//   86     2    searchLow       lower bound of the last binary search in a node
//   88     2    searchHigh      upper bound of the last binary search in a node
//   90     4    nodePosition    the position readNode reads and allocateNode gives out
//   94     2    matchLength     key bytes given by the caller (compared by prefix walks)
//   96     2    descentState    what the current buffer and the path stack hold for the next descent
//                                (0: nothing to resume; see the reuse bits below)
//   98     2    moveCount       deletion: entries moved between neighbours
//   100    2    workIndex       deletion: the deleted entry, then the separator in the parent
//   102    2    separatorRef    deletion: reference to the separator in the parent's buffer
//   104    2    keyBuffer       reference to the key buffer (136)
//   106    2    pathStack       reference to the path stack
//   108    2    currentNode     reference to the buffer playing the current node
//   110    2    secondNode      reference to the buffer playing the second node
//   112    2    thirdNode       reference to the buffer playing the third node
//   114    2    rootCopy        reference to the root copy; never changes after open
//   116    1    lastFindMissed  low byte of the last exact find's result; read by stepping back
//   117    1    passedStart     stepping back: set once the walk has climbed to a parent
//   118    1    headerDirty     the header copy holds changes not yet written
//   119    1    nodeDirty       the current node holds changes not yet written
//   120    16   header          copy of the file's IndexHeader; its K and M are the engine's
//
// A reference is a 16-bit byte offset from the start of the block. All access is through the
// little-endian codecs of dbfiles/index_layout.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "btree/btree.h"
#include "dbfiles/index_layout.h"
#include "platform/file_system.h"

namespace rozudida::btree {

namespace field {
inline constexpr uint16_t kReserved = 0;
inline constexpr uint16_t kFileName = 1;
inline constexpr uint16_t kFileNameSize = 65;  // 64 characters and the terminating zero
inline constexpr uint16_t kFileHandle = 66;
inline constexpr uint16_t kNodeSize = 68;
inline constexpr uint16_t kHeightFactor = 70;
inline constexpr uint16_t kPendingData = 72;
inline constexpr uint16_t kPendingLeft = 76;
inline constexpr uint16_t kPendingRight = 80;
inline constexpr uint16_t kPathDepth = 84;
inline constexpr uint16_t kSearchLow = 86;
inline constexpr uint16_t kSearchHigh = 88;
inline constexpr uint16_t kNodePosition = 90;
inline constexpr uint16_t kMatchLength = 94;
inline constexpr uint16_t kDescentState = 96;
inline constexpr uint16_t kMoveCount = 98;
inline constexpr uint16_t kWorkIndex = 100;
inline constexpr uint16_t kSeparatorRef = 102;
inline constexpr uint16_t kKeyBuffer = 104;
inline constexpr uint16_t kPathStack = 106;
inline constexpr uint16_t kCurrentNode = 108;
inline constexpr uint16_t kSecondNode = 110;
inline constexpr uint16_t kThirdNode = 112;
inline constexpr uint16_t kRootCopy = 114;
inline constexpr uint16_t kLastFindMissed = 116;
inline constexpr uint16_t kPassedStart = 117;
inline constexpr uint16_t kHeaderDirty = 118;
inline constexpr uint16_t kNodeDirty = 119;
inline constexpr uint16_t kHeader = 120;
inline constexpr uint16_t kControlBlockSize = 136;
}  // namespace field

static_assert(field::kHeader + dbfiles::kIndexHeaderSize == field::kControlBlockSize);

// descentState: what the last descent leaves for the next one to resume from; 0 when nothing.
//
// Who changes it: a complete descent (locateKey) sets it; an insertion that rewrote only the node
// the descent ended at keeps it, and one that split that node and then rewrote only the parent
// sets childInThird and the parent's level; everything else that reads, writes, changes or
// exchanges a node buffer or moves the path clears it (forgetDescent). The resume is only as sound
// as that last rule: a new path that changes a buffer or a step must clear it.
//
// The engine takes itself to be the file's sole writer while the block is open: another block or
// another process writing the same file makes a resume follow a stale path, as it would make the
// root copy stale. Nothing detects that in a release build; with assertions on, every resumed
// descent is checked against a descent from the root (key_search.cpp).
//
// The bits and the level, each while kDescentResumable is set:
inline constexpr uint16_t kDescentResumable = 1;
//   keyBuffer holds the descent's key (not after a split: childInThird); the current buffer holds
//   exactly what the descent left in it at path step `level`; the steps above it, and their nodes
//   on the file, are unchanged since.
inline constexpr uint16_t kDescentRightEdge = 2;
//   every step above `level` stood past its node's last key: so does any key not below the
//   descent's key (after a split: not below the upper half's last key).
inline constexpr uint16_t kDescentLeftEdge = 4;
//   every step above `level` stood before its node's first key: so does any key not above the
//   descent's key. Never set with childInThird.
inline constexpr uint16_t kDescentChildInThird = 8;
//   set by an insertion that split the node its descent ended at and then rewrote only the parent:
//   `level` is the parent's, the third buffer holds the file's image of the upper half (a child of
//   the parent) whose last key is not below the descent's key, and keyBuffer no longer holds that
//   key; the right edge then stands for the steps above the parent.
inline constexpr uint16_t kDescentParentInThird = 16;
//   the third buffer holds the file's image of the node at path step level - 1, which is not the
//   root; left by a descent that resumed at it and took the child from the third buffer, and taken
//   by the next leaf split instead of a read.
inline constexpr int kDescentLevelShift = 5;
//   bits 5 to 15: `level`, the path step (1-based) the descent ended at.

inline constexpr uint16_t kPathStepSize = 6;        // u32 position, i16 index
inline constexpr uint16_t kMaxFileNameLength = 64;  // fileName keeps one byte for the zero

// Bytes a block needs for these parameters, without the 16-bit wrap of btreeWorkAreaSize.
constexpr uint64_t workAreaByteTotal(uint16_t keyLength, uint16_t order, uint16_t heightFactor) {
  // 64-bit throughout: with the largest 16-bit parameters a node alone needs more than 2^32 bytes,
  // and a total that wrapped would pass for a small one.
  const uint64_t entrySize = uint64_t{keyLength} + 8;
  const uint64_t nodeSize = 10 + 2 * uint64_t{order} * entrySize;
  return field::kControlBlockSize + uint64_t{keyLength} + uint64_t{kPathStepSize} * heightFactor +
         4 * nodeSize;
}

// The largest block: every reference in it is a 16-bit offset.
inline constexpr uint64_t kMaxWorkAreaBytes = 65535;

// Whether btreeOpen can lay out a block for these parameters: a node has room for entries and the
// block fits 16-bit offsets. heightFactor 0 asks whether the key length and order alone leave room.
constexpr bool workAreaFits(uint16_t keyLength, uint16_t order, uint16_t heightFactor) {
  return order != 0 && workAreaByteTotal(keyLength, order, heightFactor) <= kMaxWorkAreaBytes;
}

// Typed access to the fields of one block. Cheap to make; holds only the block's address.
class WorkAreaView {
 public:
  explicit WorkAreaView(std::byte* base) : base_(base) {}
  explicit WorkAreaView(BtreeWorkArea& area) : base_(area.bytes()) {}

  std::byte* base() const { return base_; }
  std::byte* at(uint16_t reference) const { return base_ + reference; }

  uint16_t u16(uint16_t offset) const { return dbfiles::loadU16(base_ + offset); }
  void setU16(uint16_t offset, uint16_t value) const { dbfiles::storeU16(base_ + offset, value); }
  uint32_t u32(uint16_t offset) const { return dbfiles::loadU32(base_ + offset); }
  void setU32(uint16_t offset, uint32_t value) const { dbfiles::storeU32(base_ + offset, value); }
  uint8_t u8(uint16_t offset) const { return static_cast<uint8_t>(base_[offset]); }
  void setU8(uint16_t offset, uint8_t value) const { base_[offset] = std::byte{value}; }

  platform::FileHandle fileHandle() const {
    return static_cast<platform::FileHandle>(u16(field::kFileHandle));
  }
  void setFileHandle(platform::FileHandle h) const { setU16(field::kFileHandle, static_cast<uint16_t>(h)); }
  uint16_t nodeSize() const { return u16(field::kNodeSize); }
  uint16_t heightFactor() const { return u16(field::kHeightFactor); }

  uint32_t pendingData() const { return u32(field::kPendingData); }
  void setPendingData(uint32_t v) const { setU32(field::kPendingData, v); }
  uint32_t pendingLeft() const { return u32(field::kPendingLeft); }
  void setPendingLeft(uint32_t v) const { setU32(field::kPendingLeft, v); }
  uint32_t pendingRight() const { return u32(field::kPendingRight); }
  void setPendingRight(uint32_t v) const { setU32(field::kPendingRight, v); }

  // Counts and indexes are 16-bit; pathDepth is read as signed so that "<= 0" tests mean it.
  int pathDepth() const { return static_cast<int16_t>(u16(field::kPathDepth)); }
  void setPathDepth(int depth) const { setU16(field::kPathDepth, static_cast<uint16_t>(depth)); }
  uint32_t nodePosition() const { return u32(field::kNodePosition); }
  void setNodePosition(uint32_t p) const { setU32(field::kNodePosition, p); }
  uint16_t matchLength() const { return u16(field::kMatchLength); }
  void setMatchLength(uint16_t n) const { setU16(field::kMatchLength, n); }

  uint16_t descentState() const { return u16(field::kDescentState); }
  void setDescentState(uint16_t state) const { setU16(field::kDescentState, state); }
  // Nothing of the last descent may be resumed: called by every change of a buffer or the path.
  void forgetDescent() const { setU16(field::kDescentState, 0); }

  bool lastFindMissed() const { return u8(field::kLastFindMissed) != 0; }
  void setLastFindMissed(uint8_t v) const { setU8(field::kLastFindMissed, v); }
  bool passedStart() const { return u8(field::kPassedStart) != 0; }
  void setPassedStart(bool v) const { setU8(field::kPassedStart, v ? 1 : 0); }
  bool headerDirty() const { return u8(field::kHeaderDirty) != 0; }
  void setHeaderDirty(bool v) const { setU8(field::kHeaderDirty, v ? 1 : 0); }
  bool nodeDirty() const { return u8(field::kNodeDirty) != 0; }
  void setNodeDirty(bool v) const { setU8(field::kNodeDirty, v ? 1 : 0); }

  // The header copy.
  uint32_t nextNodePosition() const { return u32(field::kHeader); }
  void setNextNodePosition(uint32_t p) const { setU32(field::kHeader, p); }
  uint32_t rootPosition() const { return u32(field::kHeader + 4); }
  uint32_t freeListHead() const { return u32(field::kHeader + 8); }
  void setFreeListHead(uint32_t p) const { setU32(field::kHeader + 8, p); }
  uint16_t keyLength() const { return u16(field::kHeader + 12); }
  uint16_t order() const { return u16(field::kHeader + 14); }
  std::byte* header() const { return base_ + field::kHeader; }

  // Changes the root and empties the root copy, whose image no longer belongs to the root: a
  // position that stops being the root must never be served from an image of its root days.
  void setRootPosition(uint32_t p) const {
    setU32(field::kHeader + 4, p);
    rootCopyNode().setSelfPosition(0);
    forgetDescent();
  }

  std::byte* keyBuffer() const { return at(u16(field::kKeyBuffer)); }
  uint16_t currentRef() const { return u16(field::kCurrentNode); }
  uint16_t secondRef() const { return u16(field::kSecondNode); }
  uint16_t thirdRef() const { return u16(field::kThirdNode); }
  std::byte* current() const { return at(currentRef()); }
  std::byte* second() const { return at(secondRef()); }
  std::byte* third() const { return at(thirdRef()); }
  std::byte* rootCopy() const { return at(u16(field::kRootCopy)); }

  dbfiles::IndexNode node(std::byte* buffer) const { return dbfiles::IndexNode(buffer, keyLength()); }
  // The three node buffers go by the old engine's names for the roles they play; the references
  // above say which buffer plays which, and swapSecond()/swapThird() exchange a role with the
  // current one. The current node is the one read, searched and written back. The second is its
  // partner while both change: the upper half of a split, the left node of the pair a deletion's
  // repair works on. The third holds a node set aside while another is read: the parent during
  // that repair, or what a resumed descent takes up again (the parent of the node the last one
  // ended at, or the upper half after a split).
  dbfiles::IndexNode currentNode() const { return node(current()); }
  dbfiles::IndexNode secondNode() const { return node(second()); }
  dbfiles::IndexNode thirdNode() const { return node(third()); }
  dbfiles::IndexNode rootCopyNode() const { return node(rootCopy()); }

  // Path step `level`, 1-based (1 = the root's); levels 1 .. heightFactor exist in the block.
  std::byte* pathStep(int level) const {
    return at(u16(field::kPathStack)) + static_cast<ptrdiff_t>(level - 1) * kPathStepSize;
  }
  uint32_t stepPosition(int level) const { return dbfiles::loadU32(pathStep(level)); }
  int stepIndex(int level) const { return static_cast<int16_t>(dbfiles::loadU16(pathStep(level) + 4)); }
  void setStepIndex(int level, int index) const {
    dbfiles::storeU16(pathStep(level) + 4, static_cast<uint16_t>(index));
  }
  void setStep(int level, uint32_t position, int index) const {
    dbfiles::storeU32(pathStep(level), position);
    setStepIndex(level, index);
  }
  uint32_t topPosition() const { return stepPosition(pathDepth()); }
  int topIndex() const { return stepIndex(pathDepth()); }

 private:
  std::byte* base_;
};

}  // namespace rozudida::btree
