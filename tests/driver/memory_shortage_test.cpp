// A shortage of memory in the sort step or the index step ends the run as that step's failure,
// never by an exception: every allocation from the end of start-up's file calls to the end of the run
// fails in turn, and each run ends with the sort's report (code 203), the index failure line for
// memory, or Finish, with no work file or temporary file left, the current files unchanged and an
// N-VORK.NDX that is absent or sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/index_step.h"
#include "driver_fixture.h"
#include "failing_allocations.h"
#include "index_contents.h"
#include "short_of_memory_file_system.h"

namespace rozudida::driver {
namespace {

using testing::UncountedAllocations;

// The prompt's key is start-up's last step: from the moment it is answered, the run's allocations
// (the rest of the prompt, the sort step and the index step) are counted, and the n-th fails.
class CountsFromTheAnswer final : public platform::Keyboard {
 public:
  CountsFromTheAnswer(platform::Keyboard& inner, long failingAllocation)
      : inner_(inner), failingAllocation_(failingAllocation) {}
  ~CountsFromTheAnswer() override { (void)testing::stopFailingAllocations(); }

  std::optional<platform::Key> pollKey() override {
    UncountedAllocations uncounted;
    return inner_.pollKey();
  }
  std::optional<platform::Key> waitKey() override {
    std::optional<platform::Key> key = inner_.waitKey();
    testing::failAllocation(failingAllocation_);
    return key;
  }

 private:
  platform::Keyboard& inner_;
  long failingAllocation_;
};

class MemoryShortageTest : public DriverTest {
 protected:
  MemoryShortageTest() {
    dir.write("VORK.DAT", records(30, 0));
    dir.write("OTHER.DAT", records(25, 1));
    dir.write("N-VORK.DAT", "earlier content");
  }

  // n records with keys out of order (so the sort sorts), a few without one.
  static std::string records(int n, int seed) {
    std::string bytes;
    for (int i = 1; i <= n; ++i) {
      char key[9];
      std::snprintf(key, sizeof key, "%08X", static_cast<unsigned>((i * 2654435761u) ^ (seed * 40503u)));
      char name[13];
      // Bounded, so that the name fits in 12 characters (and GCC sees that it does).
      std::snprintf(name, sizeof name, "F%03u%04u.ZIP", static_cast<unsigned>(seed) % 1000u,
                    static_cast<unsigned>(i) % 10000u);
      bytes += dataRecord(i % 9 == 0 ? "00000000" : key, name);
    }
    return bytes;
  }

  // One whole run; the allocations counted from the sort's first file call.
  long runShort(long failingAllocation, int failingMergedRead, RunResult& result,
                bool shortageStays = false) {
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    screen = platform::Screen();
    std::filesystem::remove(dir.file("N-VORK.NDX"));
    dir.write("N-VORK.DAT", "earlier content");
    testing::ShortOfMemoryFileSystem files(this->files);
    files.readsOf = "N-VORK.$00";
    files.failingRead = failingMergedRead;
    files.shortageStays = shortageStays;
    CountsFromTheAnswer answer(keyboard, failingAllocation);
    platform::Platform p{screen, display, answer, files, clock, memory, {"OTHER"}};
    result = runMerge(p, options);
    return testing::stopFailingAllocations();
  }

  // What every end must leave: the inputs as they were, none of the run's temporary files, and an
  // index that is sound when there is one.
  void expectSoundEnd(const RunResult& result) {
    EXPECT_EQ(dir.read("VORK.DAT"), records(30, 0));
    EXPECT_EQ(dir.read("OTHER.DAT"), records(25, 1));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "VORK.DAT" || name == "OTHER.DAT" || name == "N-VORK.DAT" || name == "N-VORK.NDX")
          << name << " is left";
    }
    if (result.end == RunEnd::SortFailed) {
      EXPECT_EQ(rowText(2).substr(0, 10), "Code:  203");
      EXPECT_EQ(dir.read("N-VORK.DAT"), "earlier content");
      EXPECT_FALSE(dir.exists("N-VORK.NDX"));
      return;
    }
    ASSERT_TRUE(result.end == RunEnd::IndexFailed || result.end == RunEnd::Finished)
        << static_cast<int>(result.end);
    if (result.end == RunEnd::IndexFailed) {
      EXPECT_EQ(result.exitCode, exit_status::kIndexFailed);
      constexpr std::string_view kNoMemoryLine = "*Not enough memory for the index";
      EXPECT_EQ(rowText(23).substr(0, kNoMemoryLine.size()), kNoMemoryLine);
    }
    if (dir.exists("N-VORK.NDX")) {
      (void)indexContents(this->files, "N-VORK.NDX");
      // Never beside other data than the merge it indexes.
      EXPECT_EQ(dir.read("N-VORK.DAT").size(), (30 + 25) * dbfiles::kDataRecordSize);
    } else {
      EXPECT_NE(result.end, RunEnd::Finished);
    }
  }
};

TEST_F(MemoryShortageTest, EveryAllocationOfTheStepsThatFailsEndsTheRunAsTheStepsFailure) {
  RunResult result{};
  const long allocations = runShort(0, 0, result);
  ASSERT_EQ(result.end, RunEnd::Finished);
  ASSERT_GT(allocations, 0);
  int sortFailures = 0;
  int indexFailures = 0;
  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " fails");
    runShort(n, 0, result);
    expectSoundEnd(result);
    sortFailures += result.end == RunEnd::SortFailed ? 1 : 0;
    indexFailures += result.end == RunEnd::IndexFailed ? 1 : 0;
  }
  EXPECT_GT(sortFailures, 0);
  EXPECT_GT(indexFailures, 0);
}

// A read of the merge that the host has no memory for is an index failure, not a file error: the
// index is closed and holds the keys of the records before it. The pass's first read asks for many
// records, and a failed one is followed by reads of one record each; so the shortage lasts.
TEST_F(MemoryShortageTest, AReadOfTheMergedFileShortOfMemoryIsAnIndexFailure) {
  RunResult result{};
  runShort(0, 1, result, /*shortageStays=*/true);
  EXPECT_EQ(result.end, RunEnd::IndexFailed);
  expectSoundEnd(result);
  ASSERT_TRUE(dir.exists("N-VORK.NDX"));
  EXPECT_EQ(indexContents(files, "N-VORK.NDX").size(), 0u);
}

}  // namespace
}  // namespace rozudida::driver
