/*
 * Checks the stack and heap figures against memory that the tests use themselves. The stack test
 * compares readings around calls of known depth, and the heap tests hold a large block or set a
 * tiny budget. They share a sampling interval of zero, so a reading taken right after a change can
 * show it.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>

#include "host/host_memory_figures.h"

namespace rozudida::platform {
namespace {

// A sanitizer's allocator replaces the C heap and reports no totals through it.
bool heapReportsTotals() {
  const struct mallinfo2 heap = mallinfo2();
  // hblkhd counts the blocks malloc maps separately, which uordblks leaves out, so the sum covers
  // large blocks too.
  return heap.uordblks + heap.hblkhd > 0;
}

HostMemoryFigures::Options measureEveryCall() {
  HostMemoryFigures::Options options;
  options.sampleMillis = 0;
  return options;
}

// Writes `bytes` of its own frame, deeper than its caller.
__attribute__((noinline)) int useStack(size_t bytes) {
  // Volatile keeps the writes from being optimized away, and noinline gives the area a frame that
  // is gone on return.
  auto* area = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (size_t i = 0; i < bytes; ++i) {
    area[i] = static_cast<char>(i);
  }
  return area[bytes / 2];
}

TEST(HostMemoryFiguresTest, UnusedStackShrinksWithDeeperCallsAndNeverGrowsBack) {
  HostMemoryFigures figures(measureEveryCall());
  const int64_t region = figures.stackRegionBytes();
  ASSERT_GT(region, 128 << 10);
  const int64_t atStart = figures.unusedStackBytes();
  EXPECT_GT(atStart, region - (16 << 10)) << "little of the region is used right after painting";
  EXPECT_LE(atStart, region);

  useStack(64 << 10);
  const int64_t afterDeepCall = figures.unusedStackBytes();
  // The first figure already counts the few frames below this test's own (the constructor's).
  EXPECT_LE(afterDeepCall, atStart - (60 << 10));
  // The 64 KiB call may cost up to 16 KiB more than its area.
  EXPECT_GT(afterDeepCall, atStart - (80 << 10));

  useStack(8 << 10);  // shallower than before: the mark stays
  EXPECT_EQ(figures.unusedStackBytes(), afterDeepCall);
}

TEST(HostMemoryFiguresTest, FreeStoreFallsWhileTheHeapHoldsMore) {
  if (!heapReportsTotals()) {
    GTEST_SKIP() << "the heap is not the C library's";
  }
  HostMemoryFigures figures(measureEveryCall());
  const int64_t before = figures.freeStoreBytes();
  EXPECT_GT(before, 0);
  EXPECT_LE(before, HostMemoryFigures::Options{}.storeBudgetBytes);
  constexpr size_t kBlock = 8 << 20;
  auto block = std::make_unique<char[]>(kBlock);
  std::memset(block.get(), 1, kBlock);
  const int64_t holding = figures.freeStoreBytes();
  EXPECT_LE(holding, before - static_cast<int64_t>(kBlock));
  block.reset();
  // Half the block, 4 MiB of 8, is enough, which leaves room for other heap changes between the
  // readings.
  EXPECT_GT(figures.freeStoreBytes(), holding + static_cast<int64_t>(kBlock / 2));
}

TEST(HostMemoryFiguresTest, FreeStoreNeverBelowZero) {
  if (!heapReportsTotals()) {
    GTEST_SKIP() << "the heap is not the C library's";
  }
  HostMemoryFigures::Options options = measureEveryCall();
  // The heap already holds more than one byte, so budget less use would be negative without a
  // floor.
  options.storeBudgetBytes = 1;
  HostMemoryFigures figures(options);
  EXPECT_EQ(figures.freeStoreBytes(), 0);
}

}  // namespace
}  // namespace rozudida::platform
