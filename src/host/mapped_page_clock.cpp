#include "host/mapped_page_clock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "platform/memory_shortage.h"

namespace rozudida::platform {
namespace {

constexpr uint64_t kGranule = MappedPageClock::kGranule;

uint64_t pageSize() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

uint64_t roundUpToPages(uint64_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

// A shared mapping of the first `capacity` bytes of the file (a multiple of the page size) at an
// address that is a multiple of the granule, or nullptr when the host refused.
std::byte* mapAligned(int fd, uint64_t capacity) {
  void* area =
      ::mmap(nullptr, capacity + kGranule, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) {
    return nullptr;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + kGranule - 1) & ~uintptr_t{kGranule - 1};
  void* mapped = ::mmap(reinterpret_cast<void*>(aligned), capacity, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_FIXED, fd, 0);
  if (mapped == MAP_FAILED) {
    ::munmap(area, capacity + kGranule);
    return nullptr;
  }
  // The reservation around the mapping goes back.
  if (aligned > start) {
    ::munmap(area, aligned - start);
  }
  if (start + kGranule > aligned) {
    ::munmap(reinterpret_cast<void*>(aligned + capacity), start + kGranule - aligned);
  }
  return static_cast<std::byte*>(mapped);
}

}  // namespace

MappedPageClock::~MappedPageClock() {
  for (size_t slot = 0; slot < slots_.size(); ++slot) {
    drop(slot);
  }
}

void MappedPageClock::addSlots(size_t slots) {
  if (slots > slots_.size()) {
    slots_.resize(slots);
  }
}

bool MappedPageClock::mapAtLeast(size_t slot, int fd, uint64_t bytes) {
  Mapping& file = slots_[slot];
  if (bytes == 0 || bytes <= file.capacity) {
    return bytes <= file.capacity;
  }
  const uint64_t capacity = roundUpToPages(bytes);
  // Grown in place where the address space after it is free, so that its pages stay mapped.
  if (file.map != nullptr && ::mremap(file.map, file.capacity, capacity, 0) != MAP_FAILED) {
    file.capacity = capacity;
    return true;
  }
  std::byte* fresh = mapAligned(fd, capacity);
  if (fresh == nullptr) {
    return false;
  }
  drop(slot);
  file.map = fresh;
  file.capacity = capacity;
  return true;
}

void MappedPageClock::drop(size_t slot) {
  Mapping& file = slots_[slot];
  if (file.map != nullptr) {
    ::munmap(file.map, file.capacity);
  }
  file.map = nullptr;
  file.capacity = 0;
  residentGranules_ -= file.residentGranules;
  file.residentGranules = 0;
  file.granules.clear();
}

// Kept out of line, so that the common case of touch() stays a few instructions.
[[gnu::noinline]] void MappedPageClock::touchFresh(size_t slot, uint64_t first, uint64_t last) {
  Mapping& file = slots_[slot];
  if (last / 64 >= file.granules.size() && !ranWithoutShortage([&] {
        file.granules.resize(std::max<uint64_t>(last / 64 + 1, file.capacity >> (kGranuleShift + 6)));
      })) {
    // No room to count the touch: the file's pages go back now instead, so a read never fails for it.
    giveBackAll(slot);
    return;
  }
  for (uint64_t granule = first; granule <= last; ++granule) {
    const uint64_t bit = uint64_t{1} << (granule % 64);
    GranuleBits& word = file.granules[granule / 64];
    word.referenced |= bit;
    if ((word.resident & bit) == 0) {
      word.resident |= bit;
      ++file.residentGranules;
      ++residentGranules_;
    }
  }
  if (residentGranules_ > (kResidentWindow >> kGranuleShift)) {
    giveBackColdPages();
  }
}

void MappedPageClock::giveBackColdPages() {
  // Counted over all files, since a merge reads many at once. Shared file pages keep their
  // contents (written ones included) in the page cache.
  constexpr uint64_t kResidentGranules = kResidentWindow >> kGranuleShift;
  const uint64_t target = kResidentGranules - kResidentGranules / 8;
  // Two rounds of the hand at most: the first may only take away second chances.
  for (size_t step = 0; step <= 2 * slots_.size() && residentGranules_ > target; ++step) {
    if (clockSlot_ >= slots_.size()) {
      clockSlot_ = 0;
      clockGranule_ = 0;
    }
    Mapping& file = slots_[clockSlot_];
    uint64_t runStart = 0;  // granules [runStart, runEnd) to give back in one call
    uint64_t runEnd = 0;
    const auto giveBackRun = [&] {
      if (runEnd > runStart) {
        const uint64_t from = runStart << kGranuleShift;
        ::madvise(file.map + from, std::min<uint64_t>(runEnd << kGranuleShift, file.capacity) - from,
                  MADV_DONTNEED);
      }
      runStart = runEnd = 0;
    };
    uint64_t granule = clockGranule_;
    // A slot without a mapping (a free one included) has no granules.
    const uint64_t granules = file.map != nullptr ? file.granules.size() * 64 : 0;
    for (; granule < granules && residentGranules_ > target; ++granule) {
      if (granule % 64 == 0 && file.granules[granule / 64].resident == 0) {
        giveBackRun();
        granule += 63;  // a word of granules none of which is resident
        continue;
      }
      const uint64_t bit = uint64_t{1} << (granule % 64);
      uint64_t& resident = file.granules[granule / 64].resident;
      uint64_t& referenced = file.granules[granule / 64].referenced;
      if ((resident & bit) == 0 || (referenced & bit) != 0) {
        referenced &= ~bit;
        giveBackRun();
        continue;
      }
      resident &= ~bit;
      --file.residentGranules;
      --residentGranules_;
      if (runEnd != granule) {
        giveBackRun();
        runStart = granule;
      }
      runEnd = granule + 1;
    }
    giveBackRun();
    if (granule < granules) {
      clockGranule_ = granule;  // the bound is met: the hand stays here
    } else {
      ++clockSlot_;
      clockGranule_ = 0;
    }
  }
}

void MappedPageClock::giveBackRange(size_t slot, uint64_t from, uint64_t to) {
  Mapping& file = slots_[slot];
  // Whole granules: the counts know no smaller unit.
  const uint64_t first = from >> kGranuleShift;
  const uint64_t end = (std::min<uint64_t>(to, file.capacity) + kGranule - 1) >> kGranuleShift;
  if (file.map == nullptr || first >= end) {
    return;
  }
  const uint64_t start = first << kGranuleShift;
  ::madvise(file.map + start, std::min<uint64_t>(end << kGranuleShift, file.capacity) - start, MADV_DONTNEED);
  for (uint64_t granule = first; granule < std::min<uint64_t>(end, file.granules.size() * 64); ++granule) {
    const uint64_t bit = uint64_t{1} << (granule % 64);
    GranuleBits& word = file.granules[granule / 64];
    if ((word.resident & bit) != 0) {
      --file.residentGranules;
      --residentGranules_;
    }
    word.resident &= ~bit;
    word.referenced &= ~bit;
  }
}

}  // namespace rozudida::platform
