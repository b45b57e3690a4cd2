// Allocations that fail on purpose: a test binary that uses these functions gets an operator new
// (every form, throwing and nothrow) that counts the allocations of the code under test and fails
// the n-th one, as a machine out of memory would: bad_alloc, or nullptr from the nothrow forms.
// Counting is off unless a test turns it on, so the other tests of the binary see the usual new.
#pragma once

namespace rozudida::testing {

// From now on, counts allocations and fails the `n`-th (1-based; 0: none fails, they are only
// counted). Counts on every thread.
void failAllocation(long n);
// Stops counting and failing; the allocations counted since failAllocation().
long stopFailingAllocations();

// Allocations made on this thread while one of these lives are neither counted nor failed: those
// of the file system or the console that a test puts around the code under test.
class UncountedAllocations {
 public:
  UncountedAllocations();
  ~UncountedAllocations();
  UncountedAllocations(const UncountedAllocations&) = delete;
  UncountedAllocations& operator=(const UncountedAllocations&) = delete;
};

}  // namespace rozudida::testing
