#include "btree/node_cache.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "btree/byte_copy.h"
#include "dbfiles/index_layout.h"

namespace rozudida::btree {

namespace {

// Neighbouring images written in one call: up to 1 MiB. The file system's cost of a write beyond
// its copy (a call, and the pages at either end it only partly fills) is then paid a few times
// per eviction, not dozens.
constexpr size_t kRunBytes = size_t{1} << 20;
// Fewer slots than this cannot hold a descent's path and the nodes a split writes.
constexpr size_t kMinSlots = 16;

// Sorts keys[0 .. count) by their upper 32 bits, which differ from key to key, in passes of 11
// bits from the lowest (a pass that would move nothing is skipped), through `scratch` of as many.
// Fewer steps than a sort by comparisons of the few thousand keys of an eviction.
void sortByUpperHalf(uint64_t* keys, uint64_t* scratch, size_t count) {
  constexpr int kDigitBits = 11;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  uint64_t* from = keys;
  uint64_t* to = scratch;
  for (int shift = 32; shift < 64; shift += kDigitBits) {
    size_t starts[kDigits] = {};
    for (size_t i = 0; i < count; ++i) {
      ++starts[(from[i] >> shift) & (kDigits - 1)];
    }
    if (count == 0 || starts[(from[0] >> shift) & (kDigits - 1)] == count) {
      continue;  // every key has this digit
    }
    size_t start = 0;
    for (size_t& bucket : starts) {
      start += std::exchange(bucket, start);
    }
    for (size_t i = 0; i < count; ++i) {
      to[starts[(from[i] >> shift) & (kDigits - 1)]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != keys) {
    std::copy_n(from, count, keys);
  }
}

template <typename T>
std::unique_ptr<T[]> allocateArray(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace

bool NodeCache::bind(platform::FileHandle handle, uint16_t nodeSize) {
  unbind();
  if (nodeSize == 0 || bytes_ / nodeSize < kMinSlots) {
    return false;
  }
  slotCount_ = bytes_ / nodeSize;
  nodeSize_ = nodeSize;
  const size_t tableSize = std::bit_ceil(2 * slotCount_);
  runNodes_ = std::clamp<size_t>(kRunBytes / nodeSize, 1, slotCount_);
  // Filled from end to end as the index grows, then used again and again: huge pages where the
  // host offers them, or each 4 KiB page costs a fault.
  images_ = platform::allocateLarge<std::byte>(slotCount_ * nodeSize);
  slots_ = allocateArray<Slot>(slotCount_);
  table_ = allocateArray<int32_t>(tableSize);
  order_ = allocateArray<int32_t>(slotCount_);
  freeSlots_ = allocateArray<int32_t>(slotCount_);
  sortKeys_ = allocateArray<uint64_t>(2 * slotCount_);
  pieces_ = allocateArray<std::span<const std::byte>>(runNodes_);
  if (!images_ || !slots_ || !table_ || !order_ || !freeSlots_ || !sortKeys_ || !pieces_) {
    unbind();
    return false;
  }
  std::fill_n(table_.get(), tableSize, -1);
  tableMask_ = static_cast<uint32_t>(tableSize - 1);
  handle_ = handle;
  return true;
}

void NodeCache::unbind() {
  handle_ = platform::kNoFile;
  images_.reset();
  slots_.reset();
  table_.reset();
  order_.reset();
  freeSlots_.reset();
  sortKeys_.reset();
  pieces_.reset();
  slotCount_ = used_ = freeCount_ = runNodes_ = 0;
  lastSlot_ = 0;
  tableMask_ = 0;
  fileEnd_ = -1;
  headerPending_ = false;
}

uint32_t NodeCache::homeOf(uint32_t position) const {
  return static_cast<uint32_t>((uint64_t{position} * 0x9E3779B97F4A7C15u) >> 32) & tableMask_;
}

int32_t NodeCache::lookup(uint32_t position) const {
  // The node of the last lookup is most often the next one's too (an insertion reads its leaf and
  // writes it back). A slot that no longer holds it records another position, or none (0).
  if (slots_[static_cast<size_t>(lastSlot_)].position == position && position != 0) {
    return lastSlot_;
  }
  for (uint32_t i = homeOf(position);; i = (i + 1) & tableMask_) {
    const int32_t slot = table_[i];
    if (slot < 0 || slots_[static_cast<size_t>(slot)].position == position) {
      if (slot >= 0) {
        lastSlot_ = slot;
      }
      return slot;
    }
  }
}

void NodeCache::insertKey(uint32_t position, int32_t slot) {
  assert(lookup(position) < 0);  // a position has one slot at most
  uint32_t i = homeOf(position);
  while (table_[i] >= 0) {
    i = (i + 1) & tableMask_;
  }
  table_[i] = slot;
}

void NodeCache::eraseKey(uint32_t position) {
  uint32_t hole = homeOf(position);
  while (slots_[static_cast<size_t>(table_[hole])].position != position) {
    hole = (hole + 1) & tableMask_;
  }
  table_[hole] = -1;
  // Entries after the hole that probed past it move back into it, so that every lookup still
  // reaches its entry before an empty cell.
  for (uint32_t j = (hole + 1) & tableMask_; table_[j] >= 0; j = (j + 1) & tableMask_) {
    const uint32_t home = homeOf(slots_[static_cast<size_t>(table_[j])].position);
    const bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!between) {
      table_[hole] = table_[j];
      table_[j] = -1;
      hole = j;
    }
  }
}

const std::byte* NodeCache::find(uint32_t position) {
  if (handle_ == platform::kNoFile) {
    return nullptr;
  }
  const int32_t slot = lookup(position);
  if (slot < 0) {
    return nullptr;
  }
  slots_[static_cast<size_t>(slot)].stamp = ++clock_;
  return images_.get() + static_cast<size_t>(slot) * nodeSize_;
}

bool NodeCache::store(platform::FileSystem& files, uint32_t position, const std::byte* image,
                      size_t changedFrom, size_t changedTo) {
  const int32_t slot = lookup(position);
  if (slot < 0) {
    return storeUncached(files, position, image, changedFrom, changedTo);
  }
  std::byte* cached = images_.get() + static_cast<size_t>(slot) * nodeSize_;
  const size_t to = std::min<size_t>(changedTo, nodeSize_);
  const size_t from = std::max<size_t>(changedFrom, dbfiles::kNodeHeaderSize);
  std::memcpy(cached, image, dbfiles::kNodeHeaderSize);
  if (from < to) {
    moveBytes(cached + from, image + from, to - from);
  }
  markUsed(slot);
  return true;
}

bool NodeCache::storeUncached(platform::FileSystem& files, uint32_t position, const std::byte* image,
                              size_t changedFrom, size_t changedTo) {
  if (onFile(files, position)) {
    return writeThrough(files, position, image, changedFrom, changedTo);
  }
  if (freeCount_ == 0 && used_ == slotCount_ && !evict(files)) {
    return false;
  }
  const int32_t slot = freeCount_ > 0 ? freeSlots_[--freeCount_] : static_cast<int32_t>(used_++);
  insertKey(position, slot);
  slots_[static_cast<size_t>(slot)].position = position;
  std::memcpy(images_.get() + static_cast<size_t>(slot) * nodeSize_, image, nodeSize_);
  markUsed(slot);
  return true;
}

void NodeCache::markUsed(int32_t slot) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.dirty = true;
  s.stamp = ++clock_;
}

bool NodeCache::onFile(platform::FileSystem& files, uint32_t position) {
  if (fileEnd_ < 0) {
    fileEnd_ = files.length(handle_);
  }
  return fileEnd_ >= 0 && uint64_t{position} + nodeSize_ <= static_cast<uint64_t>(fileEnd_);
}

bool NodeCache::writeThrough(platform::FileSystem& files, uint32_t position, const std::byte* image,
                             size_t changedFrom, size_t changedTo) {
  // One write from the fixed part to the last changed byte: the unchanged bytes it carries cost
  // less than a second call (an entry's worth of bytes moves per insertion, a node's at most).
  const size_t from = std::max<size_t>(changedFrom, dbfiles::kNodeHeaderSize);
  size_t to = std::min<size_t>(changedTo, nodeSize_);
  if (from >= to) {
    to = dbfiles::kNodeHeaderSize;
  }
  return files.seek(handle_, position) &&
         files.write(handle_, std::span<const std::byte>(image, to)) == static_cast<int32_t>(to);
}

bool NodeCache::writeOut(platform::FileSystem& files, int32_t* slots, size_t count) {
  auto positionOf = [&](int32_t slot) { return slots_[static_cast<size_t>(slot)].position; };
  // Sorted as numbers that hold the position above the slot: a comparison then reads no slot.
  for (size_t i = 0; i < count; ++i) {
    sortKeys_[i] = uint64_t{positionOf(slots[i])} << 32 | static_cast<uint32_t>(slots[i]);
  }
  sortByUpperHalf(sortKeys_.get(), sortKeys_.get() + slotCount_, count);
  for (size_t i = 0; i < count; ++i) {
    slots[i] = static_cast<int32_t>(static_cast<uint32_t>(sortKeys_[i]));
  }
  size_t i = 0;
  while (i < count) {
    if (!slots_[static_cast<size_t>(slots[i])].dirty) {
      ++i;
      continue;
    }
    // A run of dirty images at neighbouring positions.
    size_t end = i + 1;
    while (end < count && end - i < runNodes_ && slots_[static_cast<size_t>(slots[end])].dirty &&
           positionOf(slots[end]) == positionOf(slots[end - 1]) + nodeSize_) {
      ++end;
    }
    // Nodes appended one after another mostly sit in neighbouring slots too (see evict): the run
    // goes out as the pieces of neighbouring slots it is made of, each from where it lies.
    size_t pieceCount = 0;
    for (size_t k = i; k < end; ++k) {
      std::byte* image = images_.get() + static_cast<size_t>(slots[k]) * nodeSize_;
      if (k > i && slots[k] == slots[k - 1] + 1) {
        pieces_[pieceCount - 1] = std::span<const std::byte>(pieces_[pieceCount - 1].data(),
                                                             pieces_[pieceCount - 1].size() + nodeSize_);
      } else {
        pieces_[pieceCount++] = std::span<const std::byte>(image, nodeSize_);
      }
    }
    const auto length = static_cast<int32_t>((end - i) * nodeSize_);
    if (!files.seek(handle_, positionOf(slots[i])) ||
        files.writePieces(handle_, std::span(pieces_.get(), pieceCount)) != length) {
      return false;
    }
    fileEnd_ = std::max<int64_t>(fileEnd_, int64_t{positionOf(slots[i])} + length);
    for (size_t k = i; k < end; ++k) {
      slots_[static_cast<size_t>(slots[k])].dirty = false;
    }
    i = end;
  }
  return true;
}

bool NodeCache::evict(platform::FileSystem& files) {
  // Every slot is in use: the older half by use goes.
  for (size_t i = 0; i < slotCount_; ++i) {
    order_[i] = static_cast<int32_t>(i);
  }
  const size_t victims = slotCount_ / 2;
  std::nth_element(order_.get(), order_.get() + victims, order_.get() + slotCount_,
                   [&](int32_t a, int32_t b) {
                     return slots_[static_cast<size_t>(a)].stamp < slots_[static_cast<size_t>(b)].stamp;
                   });
  for (size_t i = 0; i < victims; ++i) {
    slots_[static_cast<size_t>(order_[i])].victim = true;
  }
  // Victims past the file's end would lengthen it with gaps between them, each gap an allocation
  // and each piece a write of its own: the dirty nodes between them go out with them (and stay,
  // clean), so that the file grows in long runs. Every node between the file's end and the
  // highest victim is a dirty cached one: only the cache writes there.
  size_t count = victims;
  if (fileEnd_ >= 0) {
    const auto end = static_cast<uint64_t>(fileEnd_);
    uint64_t highest = 0;
    for (size_t i = 0; i < victims; ++i) {
      highest = std::max<uint64_t>(highest, slots_[static_cast<size_t>(order_[i])].position);
    }
    if (highest >= end) {
      count =
          static_cast<size_t>(std::partition(order_.get() + victims, order_.get() + slotCount_,
                                             [&](int32_t slot) {
                                               const Slot& s = slots_[static_cast<size_t>(slot)];
                                               return s.dirty && s.position >= end && s.position < highest;
                                             }) -
                              order_.get());
    }
  }
  if (!writeOut(files, order_.get(), count)) {
    // Nothing is freed: the marks go, and the cache stays full for the next try.
    for (size_t slot = 0; slot < slotCount_; ++slot) {
      slots_[slot].victim = false;
    }
    return false;
  }
  // The victims become the free list (empty while every slot is in use), highest slot first, so
  // that they are handed out lowest first (the list is taken from its end) and nodes appended in a
  // row land side by side again.
  freeCount_ = 0;
  for (size_t slot = slotCount_; slot-- > 0;) {
    Slot& s = slots_[slot];
    if (s.victim) {
      assert(!s.dirty);  // its image is on the file: nothing is lost
      eraseKey(s.position);
      s.position = 0;
      s.victim = false;
      freeSlots_[freeCount_++] = static_cast<int32_t>(slot);
    }
  }
  assert(freeCount_ == victims);
  assert(slotsAgree());
  return true;
}

bool NodeCache::flush(platform::FileSystem& files, const std::byte* header) {
  if (handle_ == platform::kNoFile) {
    return true;
  }
  size_t count = 0;
  for (size_t i = 0; i < used_; ++i) {
    if (slots_[i].position != 0 && slots_[i].dirty) {
      order_[count++] = static_cast<int32_t>(i);
    }
  }
  if (!writeOut(files, order_.get(), count)) {
    return false;
  }
  if (headerPending_) {
    assert(!anyDirty());  // the header names only nodes the file holds
    if (!files.seek(handle_, 0) ||
        files.write(handle_, std::span<const std::byte>(header, dbfiles::kIndexHeaderSize)) !=
            static_cast<int32_t>(dbfiles::kIndexHeaderSize)) {
      return false;
    }
    headerPending_ = false;
  }
  return true;
}

#ifndef NDEBUG
bool NodeCache::slotsAgree() const {
  size_t held = 0;
  for (size_t slot = 0; slot < used_; ++slot) {
    const uint32_t position = slots_[slot].position;
    if (position != 0) {
      ++held;
      if (lookup(position) != static_cast<int32_t>(slot)) {
        return false;
      }
    }
  }
  size_t cells = 0;
  for (size_t i = 0; i <= tableMask_; ++i) {
    if (table_[i] >= 0) {
      ++cells;
      if (static_cast<size_t>(table_[i]) >= used_ || slots_[static_cast<size_t>(table_[i])].position == 0) {
        return false;
      }
    }
  }
  for (size_t i = 0; i < freeCount_; ++i) {
    if (static_cast<size_t>(freeSlots_[i]) >= used_ ||
        slots_[static_cast<size_t>(freeSlots_[i])].position != 0) {
      return false;
    }
  }
  return cells == held && held + freeCount_ == used_;
}

bool NodeCache::anyDirty() const {
  for (size_t slot = 0; slot < used_; ++slot) {
    if (slots_[slot].position != 0 && slots_[slot].dirty) {
      return true;
    }
  }
  return false;
}
#endif

}  // namespace rozudida::btree
