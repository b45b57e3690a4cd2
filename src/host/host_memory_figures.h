// The two memory figures of the status panel, measured on the host.
//
// Free store bytes: the program's string store is taken to be a fixed budget of heap; the figure is
// the budget less what the C heap holds now (bytes in use in its arenas plus its mapped blocks),
// never below 0. Reading the heap's totals costs a few hundred ns, so it is sampled at most every
// sampleMillis and the figure in between is the last sample.
//
// Unused stack bytes: the constructor paints a region of the stack below its caller with a
// pattern; the figure is the part of that region never written since. The used part grows down
// from the top, so the lowest written word (the mark) only moves down: each measurement looks at
// the window just below the mark and moves the mark on while it finds written words there, never
// scanning the whole region. A deep call that leaves more than a window unwritten right below the
// mark (a large array it never fills) hides the stack below it; the figure is then too high, never
// too low. Also sampled at most every sampleMillis.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/monotonic_clock.h"
#include "platform/memory_figures.h"

namespace rozudida::platform {

class HostMemoryFigures final : public MemoryFigures {
 public:
  struct Options {
    int64_t storeBudgetBytes = int64_t{64} << 20;  // the heap the program counts as its string store
    // Painted; shrunk to a quarter of the stack limit. Under 1,000,000 so that the figure keeps
    // to six digits: on the panel it ends in column 74, just inside the frame.
    size_t stackRegionBytes = size_t{256} << 10;
    int64_t sampleMillis = 4;  // 0 measures at every call
    MillisClock clock = coarseMonotonicMillis;
  };

  // Construct early in main(), on the main thread, so that the painted region lies below every
  // frame the run will use.
  HostMemoryFigures();
  explicit HostMemoryFigures(const Options& options);

  int64_t freeStoreBytes() override;
  int64_t unusedStackBytes() override;

  // Size of the painted region (the largest figure unusedStackBytes() can give).
  int64_t stackRegionBytes() const { return static_cast<int64_t>(regionTop_ - regionBottom_); }

 private:
  void paintStack(size_t bytes);
  void moveStackMark();

  Options options_;
  uintptr_t regionBottom_ = 0;  // lowest painted address
  uintptr_t regionTop_ = 0;     // one past the highest painted address
  uintptr_t mark_ = 0;          // lowest address known written; regionTop_ before any is found
  int64_t nextStoreSample_ = INT64_MIN;
  int64_t nextStackSample_ = INT64_MIN;
  int64_t freeStore_ = 0;  // last sample
};

}  // namespace rozudida::platform
