// A bounded write-back cache of one index file's nodes, for a caller that inserts many keys in a
// row (the index rebuild): writes of new nodes and of cached ones land here instead of in the
// file, and go out in position order, many nodes a write, when the cache is full and when it is
// flushed. A node the file holds and the cache does not is written through, up to its last change.
//
// Invariants:
// - The file as the engine sees it (the node services read through the cache) is the file's bytes
//   with every cached image laid over them; each image is a whole node, nodeSize bytes.
// - A dirty image is one the file does not hold yet. Only flush() writes the header, after every
//   dirty node, so that a file whose header is on it names no node that is not.
// - A slot is taken only by a node the file does not reach yet (appended since the cache last
//   wrote there); a cached node stays cached until evicted, and once the file holds a node, its
//   writes go through. The nodes used again and again (the upper levels, the leaves keys in order
//   fill) were new once; a leaf read for one change (keys in no order) takes no slot.
// - Memory is fixed when bound: the slots, their table and the scratch of a write, about the size
//   given at construction whatever the file's size.
// With assertions on, the slot table is checked against the slots after each eviction, and the
// header is written only with no dirty image left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/file_system.h"
#include "platform/large_memory.h"

namespace rozudida::btree {

class NodeCache {
 public:
  // About 4 MiB of node images: the right-edge path of any index and the nodes filled last.
  static constexpr size_t kDefaultBytes = size_t{4} << 20;

  explicit NodeCache(size_t bytes = kDefaultBytes) : bytes_(bytes) {}
  NodeCache(const NodeCache&) = delete;
  NodeCache& operator=(const NodeCache&) = delete;

  // Serves the open file `handle` of nodes of nodeSize bytes from now on, empty. False (and
  // unbound) when the memory cannot be had or holds fewer than a few nodes.
  bool bind(platform::FileHandle handle, uint16_t nodeSize);
  // Forgets the file, dirty images included.
  void unbind();
  bool serves(platform::FileHandle handle) const { return handle_ != platform::kNoFile && handle_ == handle; }

  // The image of the node at `position`, or nullptr when it is not cached.
  const std::byte* find(uint32_t position);
  // Keeps `image` (nodeSize bytes) as the node at `position`, dirty. Only its fixed part and the
  // bytes [changedFrom, changedTo) differ from the node as the cache or the file holds it (the
  // caller vouches for it): a cached image takes just those. A node the file holds and the cache
  // does not is written through instead, its bytes up to changedTo: a node read from the file for
  // one change (keys in no order hop from leaf to leaf) costs no room. Any other is kept; when the
  // cache is full, the least recently used half goes out first, in position order. False when a
  // write failed (the image is then not kept; what was written stays written).
  bool store(platform::FileSystem& files, uint32_t position, const std::byte* image, size_t changedFrom = 0,
             size_t changedTo = SIZE_MAX);
  // The header changed: flush() writes it.
  void noteHeader() { headerPending_ = true; }
  // Writes every dirty image in position order, then `header` (16 bytes) at 0 if noted. Images
  // stay cached, clean. False on a failed write; the images not written stay dirty.
  bool flush(platform::FileSystem& files, const std::byte* header);

 private:
  struct Slot {
    uint32_t position = 0;  // 0: the slot holds no image
    bool dirty = false;
    bool victim = false;  // chosen by the eviction under way
    uint64_t stamp = 0;   // the use clock at its last use
  };
  int32_t lookup(uint32_t position) const;  // the slot, or -1
  // store() of a node the cache does not hold: apart, so that the store of a cached one, nearly
  // every store of a pass, is a short call.
  [[gnu::noinline]] bool storeUncached(platform::FileSystem& files, uint32_t position, const std::byte* image,
                                       size_t changedFrom, size_t changedTo);
  void markUsed(int32_t slot);  // the slot's image is dirty, and the latest used
  void insertKey(uint32_t position, int32_t slot);
  void eraseKey(uint32_t position);
  uint32_t homeOf(uint32_t position) const;
  // Writes the dirty slots among slots[0 .. count) in position order, runs of neighbours in one
  // write. False on a failed write.
  bool writeOut(platform::FileSystem& files, int32_t* slots, size_t count);
  bool evict(platform::FileSystem& files);
  // Whether the file reaches past the node at `position` (its length learnt once, then followed
  // through the cache's own writes, the only ones while bound).
  bool onFile(platform::FileSystem& files, uint32_t position);
  // Writes `image` from its fixed part through its bytes [changedFrom, changedTo) to its node's place.
  bool writeThrough(platform::FileSystem& files, uint32_t position, const std::byte* image,
                    size_t changedFrom, size_t changedTo);
#ifndef NDEBUG
  // The slot table and the free list agree with the slots: every slot handed out holds an image
  // that the table leads to, or is on the free list, holding none.
  bool slotsAgree() const;
  bool anyDirty() const;
#endif

  size_t bytes_;
  platform::FileHandle handle_ = platform::kNoFile;
  uint16_t nodeSize_ = 0;
  size_t slotCount_ = 0;
  size_t used_ = 0;                         // slots handed out, in order, before any is freed
  platform::LargeArray<std::byte> images_;  // slotCount_ images of nodeSize_ bytes
  std::unique_ptr<Slot[]> slots_;           // what each image is
  std::unique_ptr<int32_t[]> table_;        // open addressing by position: a slot, or -1
  uint32_t tableMask_ = 0;
  mutable int32_t lastSlot_ = 0;          // the slot the last lookup found; checked against its position
  std::unique_ptr<int32_t[]> order_;      // scratch: slots to write or evict
  std::unique_ptr<int32_t[]> freeSlots_;  // slots given back by an eviction
  // Scratch: the slots to write, with their positions, and as many again for their sort.
  std::unique_ptr<uint64_t[]> sortKeys_;
  size_t freeCount_ = 0;
  // A run of images at neighbouring positions, as the pieces of neighbouring slots it is made of.
  std::unique_ptr<std::span<const std::byte>[]> pieces_;
  size_t runNodes_ = 0;   // the most nodes of a run
  uint64_t clock_ = 0;    // use stamps
  int64_t fileEnd_ = -1;  // the file's length as the cache's writes left it; -1: not learnt yet
  bool headerPending_ = false;
};

}  // namespace rozudida::btree
