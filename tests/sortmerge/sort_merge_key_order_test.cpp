// The merge of inputs that are each in key order, straight into the output: the sort's output
// all the same, an output given up when an input turns out not to be in order, and a slow disk
// or console.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "platform/forwarding_file_system.h"
#include "sort_test_support.h"
#include "sortmerge/sort_merge.h"
#include "temp_dir.h"

namespace rozudida::sortmerge {
namespace {

using namespace testing_support;
using platform::HostFileSystem;
using rozudida::testing::FaultyFileSystem;
using rozudida::testing::TempDir;

// Inputs each in key order are merged straight into the output: the same bytes as the sort of
// their concatenation, with no work file even when a load could not hold them. Inputs that are not
// (or stop being) in key order are sorted the ordinary way, with the same result.
TEST(SortMerge, InputsInKeyOrderGiveTheOutputOfTheSort) {
  const auto sorted = [](const std::string& bytes) { return referenceSort({bytes}, kRecordLength, 4, 8); };
  const std::string large = sorted(randomRecords(20000, 51, 3000, 'v'));  // several input blocks
  const std::string other = sorted(randomRecords(15000, 52, 3000, 'a'));
  const std::string lastOutOfOrder = large + record("00000000", "last");
  std::string tiesOnly;
  for (int i = 0; i < 3000; ++i) {
    tiesOnly += record(i < 1500 ? "KEY00001" : "KEY00002", "t" + std::to_string(i));
  }
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    bool inKeyOrder;  // merged straight into the output: no work file, only the output created
  };
  const Case cases[] = {
      {"two inputs in key order", {large, other}, true},
      {"ties within and across the inputs",
       {tiesOnly, tiesOnly, sorted(randomRecords(900, 53, 3, 'c'))},
       true},
      {"the first input empty", {"", other}, true},
      {"the second input empty", {large, ""}, true},
      {"three inputs", {other, large, sorted(randomRecords(5000, 54, 3000, 'c'))}, true},
      {"a single input", {large}, true},
      {"trailing partial records", {large + "PARTIAL", other + std::string(37, 'z')}, true},
      {"an input in key order but for its last record", {lastOutOfOrder, other}, false},
      {"one input in key order, one shuffled", {large, randomRecords(15000, 55, 3000, 'a')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = referenceSort(c.inputs, kRecordLength, 4, 8);
    std::string inputList;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      inputList += (i > 0 ? "+IN" : "IN") + std::to_string(i) + ".DAT";
    }
    // A load of three records makes blocks of one record; the ordinary sort would take thousands
    // of runs for it, so only inputs in key order are given it.
    for (const uint64_t load : {kDefaultMemoryLoad, 4000 * kLoadPerRecord, 3 * kLoadPerRecord}) {
      if (!c.inKeyOrder && load == 3 * kLoadPerRecord) {
        continue;
      }
      for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, load " + std::to_string(load));
        TempDir dir;
        for (size_t i = 0; i < c.inputs.size(); ++i) {
          dir.write("IN" + std::to_string(i) + ".DAT", c.inputs[i]);
        }
        HostFileSystem host(dir.path());
        FaultyFileSystem files(host);  // only counts
        RecordingConsole console;
        SortResult result =
            sortMerge(inputList, "N-VORK.DAT", kPlainControl, files, console, {load, threads});
        EXPECT_EQ(result.status, SortStatus::Ok);
        EXPECT_EQ(static_cast<size_t>(result.count), expected.size() / kRecordLength);
        EXPECT_TRUE(dir.read("N-VORK.DAT") == expected);
        EXPECT_TRUE(workFilesIn(host).empty());
        EXPECT_TRUE(host.find("N-VORK.$*", platform::attribute::kDirectory).empty());
        if (c.inKeyOrder) {
          EXPECT_EQ(files.count(rozudida::testing::FileOp::Create), 1);
        }
        for (size_t i = 0; i < c.inputs.size(); ++i) {
          EXPECT_TRUE(dir.read("IN" + std::to_string(i) + ".DAT") == c.inputs[i]);
        }
      }
    }
  }
}

// Counts the creates and removes of the output's temporary name, and can refuse every truncate,
// as a file system without one does.
class OutputCalls final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  bool noTruncate = false;
  int creates = 0;
  int removes = 0;

  platform::FileHandle create(std::string_view name, const platform::NewFileRights& rights) override {
    creates += name.starts_with("N-VORK.$") ? 1 : 0;
    return inner().create(name, rights);
  }
  int remove(std::string_view name) override {
    removes += name.starts_with("N-VORK.$") ? 1 : 0;
    return inner().remove(name);
  }
  bool truncate(platform::FileHandle handle, uint32_t length) override {
    return !noTruncate && inner().truncate(handle, length);
  }
};

// A merge of inputs that looked in key order is given up at the first block out of order, and the
// ordinary sort writes the output instead: into the file the merge created, emptied, so that the
// output is created once (a file system that cannot empty it has it removed and created anew).
// Blocks of one record, of a load of twelve, show no order: a shuffled input is found out at its
// second block; an input in key order but for its last record, only after much was written.
TEST(SortMerge, AMergeGivenUpWritesTheOutputItCreated) {
  const std::string shuffled = randomRecords(12, 61, 24, 'v');
  const std::string alsoShuffled = randomRecords(12, 62, 24, 'a');
  const std::string large = referenceSort({randomRecords(20000, 63, 3000, 'v')}, kRecordLength, 4, 8);
  const std::string other = referenceSort({randomRecords(15000, 64, 3000, 'a')}, kRecordLength, 4, 8);
  struct Case {
    const char* what;
    std::string vork;
    std::string added;
    uint64_t load;
  };
  const Case cases[] = {
      {"shuffled, blocks of one record", shuffled, alsoShuffled, 12 * kLoadPerRecord},
      {"in key order but for the last record", large + record("00000000", "last"), other, kDefaultMemoryLoad},
  };
  for (const Case& c : cases) {
    for (const bool noTruncate : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (noTruncate ? ", no truncate" : ""));
      TempDir dir;
      dir.write("VORK.DAT", c.vork);
      dir.write("ADD.DAT", c.added);
      HostFileSystem host(dir.path());
      OutputCalls files(host);
      files.noTruncate = noTruncate;
      RecordingConsole console;
      const SortResult result =
          sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, SortOptions{c.load});
      EXPECT_EQ(result.status, SortStatus::Ok);
      EXPECT_TRUE(dir.read("N-VORK.DAT") == referenceSort({c.vork, c.added}, kRecordLength, 4, 8));
      EXPECT_EQ(files.creates, noTruncate ? 2 : 1);
      EXPECT_EQ(files.removes, noTruncate ? 1 : 0);
      EXPECT_TRUE(host.find("N-VORK.$*", platform::attribute::kDirectory).empty());
      EXPECT_TRUE(workFilesIn(host).empty());
    }
  }
}

// Calls the file system through to another one, each after a pause when `slow`, and notes when
// two threads were ever inside it at once.
class SlowFileSystem final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  bool slow = false;
  bool overlapped() const { return overlapped_.load(); }

  platform::FileHandle open(std::string_view name, uint8_t mode) override {
    const Inside inside(*this);
    return inner().open(name, mode);
  }
  bool close(platform::FileHandle handle) override {
    const Inside inside(*this);
    return inner().close(handle);
  }
  int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override {
    const Inside inside(*this);
    return inner().read(handle, buffer);
  }
  int32_t write(platform::FileHandle handle, std::span<const std::byte> bytes) override {
    const Inside inside(*this);
    return inner().write(handle, bytes);
  }

 private:
  struct Inside {
    explicit Inside(SlowFileSystem& files) : files_(files) {
      if (files_.inside_.fetch_add(1) != 0) {
        files_.overlapped_ = true;
      }
      if (files_.slow) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    ~Inside() { files_.inside_.fetch_sub(1); }
    SlowFileSystem& files_;
  };
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

// The merge of inputs in key order with a slow disk or a slow console (to which it shows the
// progress line after every step): on every thread count the output is the sort, and the file
// system is never called by two threads at once.
TEST(SortMerge, InputsInKeyOrderMergeWhicheverSideIsSlow) {
  const auto sorted = [](const std::string& bytes) { return referenceSort({bytes}, kRecordLength, 4, 8); };
  const std::vector<std::string> inputs = {sorted(randomRecords(600, 71, 300, 'v')),
                                           sorted(randomRecords(400, 72, 300, 'a'))};
  const std::string expected = referenceSort(inputs, kRecordLength, 4, 8);
  for (const bool slowDisk : {true, false}) {
    for (const int threads : {2, 3, 16}) {
      SCOPED_TRACE(std::string(slowDisk ? "slow disk, " : "slow console, ") + std::to_string(threads) +
                   " threads");
      TempDir dir;
      dir.write("IN0.DAT", inputs[0]);
      dir.write("IN1.DAT", inputs[1]);
      HostFileSystem host(dir.path());
      SlowFileSystem files(host);
      files.slow = slowDisk;
      RecordingConsole console;
      if (!slowDisk) {
        console.onPrint = [](const std::string&) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        };
      }
      // Blocks of a few records: hundreds of steps.
      SortResult result = sortMerge("IN0.DAT+IN1.DAT", "N-VORK.DAT", kPlainControl, files, console,
                                    {60 * kLoadPerRecord, threads});
      EXPECT_EQ(result.status, SortStatus::Ok);
      EXPECT_TRUE(dir.read("N-VORK.DAT") == expected);
      EXPECT_FALSE(files.overlapped());
      EXPECT_TRUE(workFilesIn(host).empty());
    }
  }
}

}  // namespace
}  // namespace rozudida::sortmerge
