// Node services of an open index: reading and writing whole nodes through the current buffer,
// allocating and releasing nodes, and exchanging buffer roles.
//
// Invariants kept here:
// - Every node read lands in the current buffer and every node write comes from it; the second
//   and third buffers take part by exchanging references with it (a split also copies a node into
//   the second, and may keep its upper half in the third for the next descent: descentState).
// - Every routine here that reads, writes, changes or exchanges a buffer clears descentState.
// - nodeDirty belongs to the current role, not to a buffer: a swap does not change it.
// - The root copy holds the image of the root's most recent write (or write attempt). It is
//   emptied whenever rootPosition changes (WorkAreaView::setRootPosition), so readNode never
//   serves an image of a position from the days it was the root.
// - A node read from the file is checked before anything is indexed by what it holds: its
//   position must be of the form 16 + j*S below nextNodePosition, it must record that position,
//   hold at most 2M entries and have a plausible leftChild. A node that cannot be valid is a failed
//   read, so no count or position found in a file can lead outside the block.
#pragma once

#include <cstddef>

#include "btree/node_cache.h"
#include "btree/work_area.h"
#include "platform/file_system.h"

namespace rozudida::btree {

// An open index as the internal routines see it: the file services, the caller's block, and the
// write-back cache of its nodes when the caller gave it one.
struct OpenIndex {
  platform::FileSystem& files;
  WorkAreaView area;
  NodeCache* cache = nullptr;
};

// Slot i of a node buffer (10 + i*(K + 8) from its start). No bounds check: callers keep i in
// 0 .. 2M, where 2M addresses the end of the last slot.
inline std::byte* entryAddress(const OpenIndex& index, std::byte* buffer, int i) {
  return index.area.node(buffer).entryAddress(i);
}

// Brings the node at nodePosition into the current buffer: from the root copy when it holds that
// position, else from the cache or the file (checked as above). Does not write back the current buffer first.
bool readNode(const OpenIndex& index);

// The image of the node at nodePosition where it lies already, in the root copy or the cache
// (checked as readNode checks it; a cached image that fails the check is not held: readNode then
// fails on it), for a reader that needs only to look at it; no image when it lies in neither.
struct HeldNode {
  const std::byte* image = nullptr;
  bool rootCopy = false;  // the image is the root copy's
};
HeldNode findHeldNode(const OpenIndex& index);
// Brings a held image into the current buffer, leaving there what readNode would.
void takeHeldNode(const OpenIndex& index, HeldNode held);

// Writes the current node if nodeDirty, at the position it records; then the header if
// headerDirty. Each flag is cleared before its write is tried; a failed node write leaves the
// header pending for the next writeBack. With a cache, the node goes to the cache (whole: the
// bytes a part write would leave are the file's there already) and the header waits for its flush.
bool writeBack(const OpenIndex& index);
// writeBack with only the first `nodeBytes` bytes of the current node written: for a node whose
// bytes beyond them are the ones the file holds at its position already. Of those, only the fixed
// part and the bytes from `changedFrom` on differ from the file's; a cache that holds the node
// takes just these.
bool writeBackPart(const OpenIndex& index, size_t nodeBytes, size_t changedFrom = dbfiles::kNodeHeaderSize);

// Writes back, then takes the node at freeListHead, or appends one at nextNodePosition, and
// builds it empty in the current buffer (the rest of its bytes left as they were). An appended
// node's disk space is reserved before anything is written, so a full disk fails the allocation
// with the file untouched instead of after the current node went out.
// `changedFrom` is writeBackPart's, for the current node it writes back.
bool allocateNode(const OpenIndex& index, size_t changedFrom = dbfiles::kNodeHeaderSize);

// Pushes the current node on the free list (its leftChild becomes the link) and writes back.
// When a write fails the header copy keeps the old freeListHead: the node leaks rather than being
// listed while its image on disk may still be linked from the tree.
bool releaseNode(const OpenIndex& index);

// Exchange the current buffer's reference with the second's or the third's.
void swapSecond(const OpenIndex& index);
void swapThird(const OpenIndex& index);

// True when `position` may be a child link: 0, or a node position of this file.
bool isChildLink(const WorkAreaView& area, uint32_t position);

}  // namespace rozudida::btree
