// The shared mappings of HostFileSystem's open files, and the clock that bounds how many of their
// pages stay mapped in this process.
//
// Mapped pages count as the process's resident memory until unmapped, so a pass over a large file
// would otherwise make the program look as large as the file. At most kResidentWindow of the
// mappings' pages stay mapped; past it, those used least recently are given back (they stay in the
// page cache, so one used again comes back at the cost of a minor fault): a clock over the
// granules of every file, each with a bit for "resident" and one for "used since the hand last
// passed", so that the pages read again soon (an index's nodes, in whatever order its keys come)
// stay.
//
// Pages are counted in granules of the host's fault-around window (64 KiB): a fault maps the
// cached pages around the one touched. Mappings start at a multiple of the granule, so that each
// window is one granule of the file.
//
// One mapping per slot of the file system's handle table, by the same index. Not thread-safe: the
// file system's calls come one at a time (file_system.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rozudida::platform {

class MappedPageClock {
 public:
  // What the clock knows of 64 consecutive granules of a mapped file, a bit each.
  struct GranuleBits {
    uint64_t resident = 0;    // copies through the mapping touched it since it was last given back
    uint64_t referenced = 0;  // used since the clock hand last passed it
  };
  // One file's mapping.
  struct Mapping {
    std::byte* map = nullptr;           // shared mapping of the file's start, or nullptr
    size_t capacity = 0;                // bytes of address space mapped (may exceed the file)
    std::vector<GranuleBits> granules;  // 64 granules of 64 KiB of the file a word
    uint64_t residentGranules = 0;      // resident bits set in `granules`
  };

  MappedPageClock() = default;
  // Unmaps what is still mapped.
  ~MappedPageClock();
  MappedPageClock(const MappedPageClock&) = delete;
  MappedPageClock& operator=(const MappedPageClock&) = delete;

  // Makes room for slots 0 to `slots` - 1, each unmapped at first. May throw bad_alloc, leaving
  // the slots as they were.
  void addSlots(size_t slots);
  const Mapping& operator[](size_t slot) const { return slots_[slot]; }

  // Makes the mapping of `slot` cover at least `bytes` of the file `fd` (MAP_SHARED): grown in
  // place where the address space after it is free, so that its pages stay mapped, else mapped
  // anew. False leaves the old mapping.
  bool mapAtLeast(size_t slot, int fd, uint64_t bytes);
  // Gives up the mapping of `slot` (after a fault, or at the file's close); the file goes on with
  // pread and pwrite.
  void drop(size_t slot);

  // Notes the granules a copy through the mapping of `slot` used, and gives back the pages used
  // least recently once the resident ones pass the bound, so that passes over large files do not
  // keep them resident in this process, while the pages used again and again stay.
  void touch(size_t slot, uint64_t offset, uint64_t bytes) {
    const uint64_t first = offset >> kGranuleShift;
    const uint64_t last = (offset + bytes - 1) >> kGranuleShift;
    // Most copies use a granule that is resident already (the same few nodes again and again).
    std::vector<GranuleBits>& granules = slots_[slot].granules;
    if (first == last && last / 64 < granules.size()) {
      const uint64_t bit = uint64_t{1} << (last % 64);
      GranuleBits& word = granules[last / 64];
      if ((word.resident & bit) != 0) {
        word.referenced |= bit;
        return;
      }
    }
    touchFresh(slot, first, last);
  }
  // Gives back every resident page of the mapping of `slot` (they stay in the page cache).
  void giveBackAll(size_t slot) { giveBackRange(slot, 0, slots_[slot].capacity); }
  // Gives back the pages of the granules that bytes [from, to) of the file of `slot` touch.
  void giveBackRange(size_t slot, uint64_t from, uint64_t to);

  // Granules resident in all the mappings.
  uint64_t residentGranules() const { return residentGranules_; }

  // The granule: the host's fault-around window, 64 KiB.
  static constexpr unsigned kGranuleShift = 16;
  static constexpr uint64_t kGranule = uint64_t{1} << kGranuleShift;

 private:
  // At most this much of the mappings' pages stays mapped. 40 MiB holds the whole index of a
  // million keys in any key order (29 MB shuffled, 34 MB when all keys are equal): giving back
  // pages that the next insertions read again cost 20 times the pass.
  static constexpr uint64_t kResidentWindow = uint64_t{40} << 20;

  // The part of touch() for granules that may not be resident yet.
  void touchFresh(size_t slot, uint64_t firstGranule, uint64_t lastGranule);
  // The clock: gives back granules not used since the hand last passed them, and takes their
  // second chance from those that were, until an eighth of the bound is free.
  void giveBackColdPages();

  std::vector<Mapping> slots_;     // by slot of the handle table
  uint64_t residentGranules_ = 0;  // the slots' residentGranules added up
  size_t clockSlot_ = 0;           // where the clock hand stands: a slot ...
  uint64_t clockGranule_ = 0;      // ... and a granule of its file
};

}  // namespace rozudida::platform
