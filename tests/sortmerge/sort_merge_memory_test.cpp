// A shortage of memory anywhere in the engine is the status NoMemory, never an exception: every
// allocation the engine makes is failed in turn (this binary's operator new fails the n-th one), and
// each run must end with NoMemory or, where the engine can do without, Ok, with nothing left behind
// and the output's name keeping what it had. The file layer reports its own shortages as ENOMEM,
// which the engine also reads as NoMemory.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "failing_allocations.h"
#include "host/host_file_system.h"
#include "short_of_memory_file_system.h"
#include "sort_test_support.h"
#include "sortmerge/sort_merge.h"
#include "temp_dir.h"

namespace rozudida::sortmerge {
namespace {

using namespace testing_support;
using rozudida::testing::TempDir;

using OutsideEngine = rozudida::testing::UncountedAllocations;

class OutsideConsole final : public ProgressConsole {
 public:
  int cursorRow() const override { return console_.cursorRow(); }
  int cursorColumn() const override { return console_.cursorColumn(); }
  void setCursor(int row, int column) override { console_.setCursor(row, column); }
  void print(std::string_view text) override {
    OutsideEngine outside;
    console_.print(text);
  }

 private:
  RecordingConsole console_;
};

struct Shape {
  const char* what;
  bool inKeyOrder;  // merged straight into the output
  uint64_t load;
  bool fullPaths = false;  // names too long to be kept without an allocation of their own
};

constexpr Shape kShapes[] = {
    {"shuffled, in work files", false, kTwoRecordLoad},
    {"shuffled, in one load", false, kDefaultMemoryLoad},
    {"shuffled, in one load, full paths", false, kDefaultMemoryLoad, true},
    {"in key order, a few records a block", true, kTwoRecordLoad},
    {"in key order, one block", true, kDefaultMemoryLoad},
    {"in key order, full paths", true, kTwoRecordLoad, true},
};

struct Fixture : TwoInputs {
  explicit Fixture(bool inKeyOrder) : TwoInputs(inKeyOrder, 31) {}
};

// One run with the n-th allocation failing (0: none, only counted); the number of allocations it
// made, the status, and whether the files are as that status requires.
// A file call that fails for want of memory instead: the n-th read fails with ENOMEM, or the n-th
// call by name throws; counts of both are handed back.
struct FileShortage {
  int failingRead = 0;
  int throwingNameCall = 0;
  int* reads = nullptr;
  int* nameCalls = nullptr;
};

long runFailing(const Shape& shape, int threads, long failing, SortStatus& status,
                const FileShortage& shortage = {}) {
  Fixture fixture(shape.inKeyOrder);
  platform::HostFileSystem host(fixture.dir.path());
  rozudida::testing::ShortOfMemoryFileSystem files(host);
  files.failingRead = shortage.failingRead;
  files.throwingNameCall = shortage.throwingNameCall;
  OutsideConsole console;
  const std::string inputs = shape.fullPaths
                                 ? fixture.dir.file("VORK.DAT") + "+" + fixture.dir.file("ADD.DAT")
                                 : std::string("VORK.DAT+ADD.DAT");
  const std::string output = shape.fullPaths ? fixture.dir.file("N-VORK.DAT") : std::string("N-VORK.DAT");
  rozudida::testing::failAllocation(failing);
  // The output's flush is a call like any other; left to the caller, the table runs without fsyncs.
  SortOptions options{shape.load, threads};
  options.callerPlacesOutput = true;
  const SortResult result = sortMerge(inputs, output, kPlainControl, files, console, options);
  status = result.status;
  const long made = rozudida::testing::stopFailingAllocations();
  if (status == SortStatus::Ok) {
    EXPECT_TRUE(host.replace(result.unnamedOutput, output));
  }
  if (shortage.reads != nullptr) {
    *shortage.reads = files.reads;
  }
  if (shortage.nameCalls != nullptr) {
    *shortage.nameCalls = files.nameCalls;
  }
  EXPECT_EQ(fixture.dir.read("VORK.DAT"), fixture.vork);
  EXPECT_EQ(fixture.dir.read("ADD.DAT"), fixture.added);
  // No work file and no unfinished output is left, whatever the end.
  EXPECT_EQ(fixture.names(), (std::set<std::string>{"ADD.DAT", "N-VORK.DAT", "VORK.DAT"}));
  if (status == SortStatus::Ok) {
    EXPECT_EQ(fixture.dir.read("N-VORK.DAT"),
              referenceSort({fixture.vork, fixture.added}, kRecordLength, 4, 8));
  } else {
    EXPECT_EQ(fixture.dir.read("N-VORK.DAT"), "earlier content");
  }
  return made;
}

TEST(SortMergeMemory, EveryAllocationThatFailsIsNoMemoryOrDoneWithout) {
  for (const Shape& shape : kShapes) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(shape.what) + ", " + std::to_string(threads) + " threads");
      SortStatus status = SortStatus::Ok;
      const long allocations = runFailing(shape, threads, 0, status);
      ASSERT_EQ(status, SortStatus::Ok);
      ASSERT_GT(allocations, 0);
      int noMemory = 0;
      for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " fails");
        runFailing(shape, threads, n, status);
        EXPECT_TRUE(status == SortStatus::NoMemory || status == SortStatus::Ok) << static_cast<int>(status);
        noMemory += status == SortStatus::NoMemory ? 1 : 0;
      }
      // The load, its sort space and the lists cannot be done without.
      EXPECT_GT(noMemory, 0);
    }
  }
}

// A read that the file layer fails for want of memory (its read-ahead buffer, a mapping) is a
// shortage of memory, not a file that cannot be read: the input's read, a work file's in a merge.
// So is a call by name that throws (the host's name resolution): nothing is left of the run.
TEST(SortMergeMemory, AFileCallShortOfMemoryIsNoMemory) {
  for (const Shape& shape : kShapes) {
    for (const int threads : {1, 4}) {
      if (shape.fullPaths) {
        continue;  // the same calls as with short names
      }
      SortStatus status = SortStatus::Ok;
      int reads = 0;
      int nameCalls = 0;
      runFailing(shape, threads, 0, status, {0, 0, &reads, &nameCalls});
      const std::string where = std::string(shape.what) + ", " + std::to_string(threads) + " threads, ";
      for (int read = 1; read <= reads; ++read) {
        SCOPED_TRACE(where + "read " + std::to_string(read) + " of " + std::to_string(reads) + " fails");
        runFailing(shape, threads, 0, status, {read});
        EXPECT_EQ(status, SortStatus::NoMemory);
      }
      for (int call = 1; call <= nameCalls; ++call) {
        SCOPED_TRACE(where + "call by name " + std::to_string(call) + " of " + std::to_string(nameCalls) +
                     " throws");
        runFailing(shape, threads, 0, status, {0, call});
        EXPECT_EQ(status, SortStatus::NoMemory);
      }
    }
  }
}

}  // namespace
}  // namespace rozudida::sortmerge
