#include "driver/pre_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/index_step.h"
#include "driver_fixture.h"
#include "platform/forwarding_file_system.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::driver {
namespace {

// The host's files, with a free-space figure and a directory answer of the test's choosing.
class ChosenDisk final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  int freeSpace(uint64_t& bytes) override {
    if (free == kUnknown) {
      return ENOSYS;
    }
    bytes = free;
    return 0;
  }
  int directoryWritable() override { return directoryError; }

  static constexpr uint64_t kUnknown = UINT64_MAX;
  uint64_t free = kUnknown;
  int directoryError = 0;
};

class PreChecksTest : public DriverTest {
 protected:
  // Two databases of 10 records each; the prompt, if it comes, is refused.
  PreChecksTest() {
    std::string current, added;
    for (int i = 0; i < 10; ++i) {
      current += dataRecord("1111111" + std::to_string(i), "CURRENT.ZIP");
      added += dataRecord("2222222" + std::to_string(i), "ADDED.ZIP");
    }
    dir.write("VORK.DAT", current);
    dir.write("OTHER.DAT", added);
    keyboard.answer('n');
  }

  static constexpr uint64_t kMerged = 20 * 38;
  ChosenDisk disk{files};
};

// The merge needs the inputs' records once, or twice when more of them than one memory-load holds
// go through work files; a figure one byte short refuses, the figure itself goes on.
TEST_F(PreChecksTest, TheFreeSpaceMustHoldWhatTheMergeWrites) {
  const uint64_t holdsAll = 20 * (38 + 36);  // a load of exactly the 20 records with their sort space
  ASSERT_EQ(sortmerge::loadCapacity(holdsAll, 38), 20u);
  ASSERT_EQ(sortmerge::loadCapacity(holdsAll - 1, 38), 19u);
  const uint64_t withIndex = kMerged + indexBytesAtMost(20);
  struct Case {
    const char* name;
    uint64_t load;  // the setting; 0 sizes it to the input
    uint64_t free;
    RunEnd end;
    bool warned;  // the disk may not hold the index as well
  };
  const Case cases[] = {
      {"one byte short", 0, kMerged - 1, RunEnd::DiskTooSmall, false},
      {"N-VORK.DAT fits", 0, kMerged, RunEnd::PromptRefused, true},
      {"the index may not fit", 0, withIndex - 1, RunEnd::PromptRefused, true},
      {"the index fits too", 0, withIndex, RunEnd::PromptRefused, false},
      {"a load of all records", holdsAll, kMerged, RunEnd::PromptRefused, true},
      {"work files, one byte short", holdsAll - 1, 2 * kMerged - 1, RunEnd::DiskTooSmall, false},
      {"work files fit", holdsAll - 1, 2 * kMerged, RunEnd::PromptRefused, true},
      {"the free space not known", 0, ChosenDisk::kUnknown, RunEnd::PromptRefused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyboard = testing::FakeKeyboard();
    keyboard.answer('n');
    options.sortMemoryLoad = c.load;
    disk.free = c.free;
    const RunResult result = run("OTHER", disk);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.indexSpace.has_value(), c.warned);
    if (c.end == RunEnd::DiskTooSmall) {
      EXPECT_EQ(result.exitCode, exit_status::kNotFound);
      EXPECT_EQ(rowText(1).substr(0, kDiskTooSmallLine.size()), kDiskTooSmallLine);
      EXPECT_EQ(result.note.bytesNeeded, c.free + 1);
      EXPECT_EQ(result.note.throughWorkFiles, c.load == holdsAll - 1);
    }
    EXPECT_FALSE(dir.exists("N-VORK.DAT"));
  }
}

// VORK.DAT first, then the data file to add, the directory and the free space: the first that
// fails is the one told.
TEST_F(PreChecksTest, TheChecksComeInTheirOrder) {
  disk.free = 0;
  disk.directoryError = EROFS;
  struct Case {
    const char* name;
    const char* remove;  // the file taken away before the run
    RunEnd end;
    std::string shown;
  };
  const Case cases[] = {
      {"no space and no directory", nullptr, RunEnd::DirectoryNotWritable,
       "This directory cannot be written!!!"},
      {"and no VORK.DAT", "VORK.DAT", RunEnd::CurrentMissing, "VORK.DAT not found!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.remove != nullptr) {
      ASSERT_EQ(std::remove(dir.file(c.remove).c_str()), 0);
    }
    const RunResult result = run("OTHER", disk);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.note.error, c.remove != nullptr ? ENOENT : EROFS);
    EXPECT_EQ(rowText(1).substr(0, c.shown.size()), c.shown);
    EXPECT_EQ(keyboard.waits(), 0) << "the prompt came";
  }
}

}  // namespace
}  // namespace rozudida::driver
