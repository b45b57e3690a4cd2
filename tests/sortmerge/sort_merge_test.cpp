#include "sortmerge/sort_merge.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "platform/forwarding_file_system.h"
#include "sort_test_support.h"
#include "temp_dir.h"

namespace rozudida::sortmerge {
namespace {

using namespace testing_support;
using platform::HostFileSystem;
using rozudida::testing::FaultyFileSystem;
using rozudida::testing::TempDir;

std::vector<std::string> workFilesIn(HostFileSystem& files) {
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : files.find("SW*.*", platform::attribute::kDirectory)) {
    names.push_back(entry.name);
  }
  return names;
}

struct SortOutcome {
  SortResult result;
  std::string output;
};

SortOutcome sortFiles(TempDir& dir, std::string_view inputList, uint64_t memoryLoad,
                      std::string_view control = kPlainControl, RecordingConsole* console = nullptr) {
  HostFileSystem files(dir.path());
  RecordingConsole own;
  RecordingConsole& used = console != nullptr ? *console : own;
  SortOutcome run;
  run.result = sortMerge(inputList, "N-VORK.DAT", control, files, used, SortOptions{memoryLoad});
  if (std::filesystem::is_regular_file(dir.file("N-VORK.DAT"))) {
    run.output = dir.read("N-VORK.DAT");
  }
  return run;
}

TEST(SortMerge, OrdersByUnsignedKeyBytesThenInputPosition) {
  struct Case {
    const char* what;
    std::string vork;
    std::string added;
    std::vector<std::string> expected;
  };
  const std::string high = std::string("\x80") + "0000000";
  const std::string highest = std::string("\xff") + "0000000";
  const Case cases[] = {
      {"unsigned bytes",
       record(highest, "ff") + record("a0000000", "lower-a") + record(" 0000000", "blank"),
       record("Z0000000", "upper-Z") + record(high, "80") + record("00000000", "zero"),
       {"blank", "zero", "upper-Z", "lower-a", "80", "ff"}},
      {"equal keys across files: the current file first",
       record("KEY00001", "v1") + record("KEY00002", "v2"),
       record("KEY00001", "a1") + record("KEY00000", "a0"),
       {"a0", "v1", "a1", "v2"}},
      {"equal keys within a file keep their order",
       record("SAME0000", "first") + record("AAAA0000", "x") + record("SAME0000", "second") +
           record("SAME0000", "third"),
       "",
       {"x", "first", "second", "third"}},
      {"identical records all stay",
       record("DUPL0000", "dup") + record("DUPL0000", "dup"),
       record("DUPL0000", "dup"),
       {"dup", "dup", "dup"}},
      {"trailing partial records are ignored",
       record("B0000000", "b") + "PARTIAL-RECORD-BYTES",
       record("A0000000", "a") + std::string(37, 'z'),
       {"a", "b"}},
      {"two empty inputs", "", "", {}},
      {"inputs too short for a record", std::string(37, 'x'), "y", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Through one load, and through runs of two records each.
    for (uint64_t load : {kDefaultMemoryLoad, 2 * kLoadPerRecord}) {
      TempDir dir;
      dir.write("VORK.DAT", c.vork);
      dir.write("ADD.DAT", c.added);
      SortOutcome run = sortFiles(dir, "VORK.DAT+ADD.DAT", load);
      EXPECT_EQ(run.result.status, SortStatus::Ok);
      EXPECT_EQ(run.result.count, static_cast<int32_t>(c.expected.size()));
      EXPECT_EQ(labels(run.output), c.expected) << "load " << load;
      EXPECT_EQ(run.output.size(), c.expected.size() * kRecordLength);
      EXPECT_EQ(run.output, referenceSort({c.vork, c.added}, kRecordLength, 4, 8));
      EXPECT_EQ(dir.read("VORK.DAT"), c.vork);
      EXPECT_EQ(dir.read("ADD.DAT"), c.added);
      HostFileSystem files(dir.path());
      EXPECT_TRUE(workFilesIn(files).empty());
    }
  }
}

TEST(SortMerge, ReadsEveryInputBeforeCreatingTheOutput) {
  const std::string vork = record("M0000000", "v1") + record("C0000000", "v2");
  const std::string old = record("B0000000", "old1") + record("M0000000", "old2");
  for (uint64_t load : {kDefaultMemoryLoad, kLoadPerRecord}) {
    SCOPED_TRACE(load);
    {
      // The same file named twice: every record twice.
      TempDir dir;
      dir.write("VORK.DAT", vork);
      SortOutcome run = sortFiles(dir, "VORK.DAT+vork.dat", load);
      EXPECT_EQ(run.result.status, SortStatus::Ok);
      EXPECT_EQ(labels(run.output), (std::vector<std::string>{"v2", "v2", "v1", "v1"}));
    }
    {
      // The added file is the output itself: its old records are read before it is replaced.
      TempDir dir;
      dir.write("VORK.DAT", vork);
      dir.write("N-VORK.DAT", old);
      SortOutcome run = sortFiles(dir, "VORK.DAT+N-VORK.DAT", load);
      EXPECT_EQ(run.result.status, SortStatus::Ok);
      EXPECT_EQ(run.result.count, 4);
      EXPECT_EQ(labels(run.output), (std::vector<std::string>{"old1", "v2", "v1", "old2"}));
    }
  }
}

// Layouts other than the data record: what the control string says is what is sorted.
TEST(SortMerge, FollowsTheLayoutOfTheControlString) {
  struct Case {
    const char* control;
    size_t recordLength, keyOffset, keyLength;
  };
  const Case cases[] = {
      {"S(1,3,C,A) F(FIX,10) 4B", 10, 0, 3},
      {"S(8,3,C,A) F(FIX,10) 4B", 10, 7, 3},
      {"S(2,12,C,A) F(FIX,20) 4B", 20, 1, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    std::mt19937 random(7);
    std::string first, second;
    for (int i = 0; i < 700; ++i) {
      (i % 3 == 0 ? second : first) += static_cast<char>('A' + random() % 3);
    }
    // Shuffled, and each in key order (merged straight into the output).
    const std::string inOrder[2] = {referenceSort({first}, c.recordLength, c.keyOffset, c.keyLength),
                                    referenceSort({second}, c.recordLength, c.keyOffset, c.keyLength)};
    first += "xy";  // a partial record
    for (const auto& [one, two] : {std::pair(first, second), std::pair(inOrder[0], inOrder[1])}) {
      std::string expected = referenceSort({one, two}, c.recordLength, c.keyOffset, c.keyLength);
      for (uint64_t load : {kDefaultMemoryLoad, 9 * (c.recordLength + 36)}) {
        TempDir dir;
        dir.write("ONE.DAT", one);
        dir.write("TWO.DAT", two);
        SortOutcome run = sortFiles(dir, "ONE.DAT+TWO.DAT", load, c.control);
        EXPECT_EQ(run.result.status, SortStatus::Ok);
        EXPECT_EQ(static_cast<size_t>(run.result.count), expected.size() / c.recordLength);
        EXPECT_EQ(run.output, expected) << "load " << load;
      }
    }
  }
}

// Inputs larger than a load go through work files; the output is the same byte for byte, work files
// are there while the engine works and gone when it is done.
TEST(SortMerge, ExternalPathGivesTheInMemoryOutput) {
  const std::string vork = randomRecords(1500, 1, 400, 'v');
  const std::string added = randomRecords(900, 2, 400, 'a') + "partial";
  const std::string expected = referenceSort({vork, added}, kRecordLength, 4, 8);
  struct Case {
    const char* what;
    uint64_t load;
    bool intermediate;
  };
  const Case cases[] = {
      {"one load", kDefaultMemoryLoad, false},
      {"a few runs", 700 * kLoadPerRecord, false},
      {"more than thirty runs", 40 * kLoadPerRecord, true},
      {"a record per run", kLoadPerRecord, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("VORK.DAT", vork);
    dir.write("ADD.DAT", added);
    HostFileSystem files(dir.path());
    RecordingConsole console(3, 7);
    size_t mostWorkFiles = 0;
    std::set<std::string> seen;
    console.onPrint = [&](const std::string& text) {
      if (text.starts_with("READING") || text.starts_with("SORTING")) {
        return;  // keeps the scan cheap
      }
      std::vector<std::string> now = workFilesIn(files);
      mostWorkFiles = std::max(mostWorkFiles, now.size());
      seen.insert(now.begin(), now.end());
    };
    SortResult result = sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kNoEmsControl, files, console, {c.load});
    EXPECT_EQ(result.status, SortStatus::Ok);
    EXPECT_EQ(result.count, 2400);
    EXPECT_EQ(dir.read("N-VORK.DAT"), expected);
    EXPECT_TRUE(workFilesIn(files).empty());
    EXPECT_EQ(console.cursorRow(), 3);
    EXPECT_EQ(console.cursorColumn(), 7);
    bool merged = false, intermediate = false;
    for (const ProgressUpdate& update : console.updates) {
      merged |= update.text.starts_with("MERGING...");
      intermediate |= update.text.starts_with("INT-MERGE1 ");
    }
    if (c.load == kDefaultMemoryLoad) {
      EXPECT_EQ(mostWorkFiles, 0u);
      EXPECT_FALSE(merged);
    } else {
      EXPECT_GE(mostWorkFiles, 2u);
      EXPECT_LE(mostWorkFiles, 31u);  // thirty runs and the target of an intermediate merge
      EXPECT_TRUE(seen.count("SW000001.001"));
      EXPECT_TRUE(merged);
    }
    EXPECT_EQ(intermediate, c.intermediate);
    EXPECT_EQ(seen.count("SW000001.00X") == 1, c.intermediate);
  }
}

// Any number of threads gives the output of one, on inputs large enough to be cut into chunks,
// in one load and through work files.
TEST(SortMerge, EveryThreadCountGivesTheOutputOfOne) {
  constexpr size_t kRecords = 70000;
  std::mt19937 random(7);
  std::string anyBytes;  // keys of any byte values: too wide for packed codes
  for (size_t i = 0; i < kRecords; ++i) {
    std::string key(8, ' ');
    for (char& c : key) {
      c = static_cast<char>(random() & 0xFF);
    }
    anyBytes += record(key, "b" + std::to_string(i));
  }
  std::string equal;
  for (size_t i = 0; i < kRecords; ++i) {
    equal += record("SAMEKEY0", "e" + std::to_string(i));
  }
  // The smallest and the largest keys there are, among others: a key of eight 0xFF bytes is also
  // the largest prefix, which no merge may take for a used-up source.
  std::string extremes;
  for (size_t i = 0; i < kRecords; ++i) {
    const char fill = "\x00\xFF"[random() % 2];
    std::string key(8, fill);
    if (random() % 4 == 0) {
      key[random() % 8] = static_cast<char>(random() & 0xFF);
    }
    extremes += record(key, "x" + std::to_string(i));
  }
  const std::string shuffled = randomRecords(kRecords, 31, 5000, 'v');
  const std::string sorted = referenceSort({shuffled}, kRecordLength, 4, 8);
  std::string falling;
  for (size_t at = sorted.size(); at > 0; at -= kRecordLength) {
    falling += sorted.substr(at - kRecordLength, kRecordLength);
  }
  struct Case {
    const char* what;
    std::string vork;
    std::string added;
  };
  const Case cases[] = {
      {"shuffled, many ties", shuffled, randomRecords(kRecords, 32, 5000, 'a')},
      {"keys of any bytes", anyBytes, randomRecords(kRecords / 2, 33, 100, 'a')},
      {"all keys equal", equal, equal},
      {"keys of only 0x00 and 0xFF bytes, mostly", extremes,
       extremes.substr(0, kRecordLength * kRecords / 2)},
      {"two sorted inputs", sorted,
       referenceSort({randomRecords(kRecords, 34, 5000, 'a')}, kRecordLength, 4, 8)},
      {"falling order", falling, ""},
      {"tiny inputs", record("B0000000", "b") + record("A0000000", "a"), record("A0000000", "c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = referenceSort({c.vork, c.added}, kRecordLength, 4, 8);
    for (const uint64_t load : {kDefaultMemoryLoad, 30000 * kLoadPerRecord}) {
      for (const int threads : {1, 2, 5}) {
        TempDir dir;
        dir.write("VORK.DAT", c.vork);
        dir.write("ADD.DAT", c.added);
        HostFileSystem files(dir.path());
        RecordingConsole console;
        SortResult result =
            sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {load, threads});
        EXPECT_EQ(result.status, SortStatus::Ok);
        EXPECT_EQ(static_cast<size_t>(result.count), expected.size() / kRecordLength);
        EXPECT_TRUE(dir.read("N-VORK.DAT") == expected) << threads << " threads, load " << load;
        EXPECT_TRUE(workFilesIn(files).empty());
      }
    }
  }
}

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

// Either side of a step of the merge of inputs in key order may be the slow one: the file work (a
// slow disk) or the merge (a slow console, to which the merging thread shows the progress line).
// The other side then waits for it, past its spin; on every thread count the output is the sort,
// and the file system is never called by two threads at once.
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

// Inputs the file system lends whole and inputs read into the load give the same output, also when
// one load holds records of both kinds. The current file in key order (as data files are kept), the
// others not.
TEST(SortMerge, WorkFilesTakeTheFirstFreeNumber) {
  TempDir dir;
  const std::string vork = randomRecords(100, 3, 50, 'v');
  dir.write("VORK.DAT", vork);
  dir.write("ADD.DAT", "");
  dir.write("SW000001.001", "keep me");
  dir.write("sw000001.tmp", "me too");
  ::mkdir(dir.file("SW000003.D").c_str(), 0755);
  dir.write("SW000004", "no extension");
  dir.write("SW000002X.001", "not the number 2");
  HostFileSystem files(dir.path());
  RecordingConsole console;
  std::set<std::string> seen;
  console.onPrint = [&](const std::string&) {
    for (const std::string& name : workFilesIn(files)) {
      seen.insert(name);
    }
  };
  SortResult result =
      sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {10 * kLoadPerRecord});
  EXPECT_EQ(result.status, SortStatus::Ok);
  EXPECT_TRUE(seen.count("SW000002.001"));
  EXPECT_TRUE(seen.count("SW000002.00A"));  // ten runs
  for (const std::string& name : seen) {
    EXPECT_FALSE(name.starts_with("SW000005")) << name;
  }
  EXPECT_EQ(dir.read("SW000001.001"), "keep me");
  EXPECT_EQ(dir.read("sw000001.tmp"), "me too");
  EXPECT_EQ(dir.read("SW000004"), "no extension");
  EXPECT_FALSE(dir.exists("SW000002.001"));
  EXPECT_EQ(dir.read("N-VORK.DAT"), referenceSort({vork}, kRecordLength, 4, 8));
}

// The progress line, update by update: where it is written and what it says.
TEST(SortMerge, ProgressLineShowsEachPhase) {
  auto texts = [](const RecordingConsole& console) {
    std::vector<std::string> out;
    for (const ProgressUpdate& update : console.updates) {
      EXPECT_EQ(update.row, 22);
      EXPECT_EQ(update.column, 29);
      out.push_back(update.text);
    }
    return out;
  };
  {
    SCOPED_TRACE("in memory");
    TempDir dir;
    dir.write("VORK.DAT", randomRecords(3, 4, 9, 'v'));
    dir.write("ADD.DAT", randomRecords(2, 5, 9, 'a'));
    RecordingConsole console(1, 1);
    SortOutcome run = sortFiles(dir, "VORK.DAT+ADD.DAT", kDefaultMemoryLoad, kPlainControl, &console);
    EXPECT_EQ(run.result.status, SortStatus::Ok);
    EXPECT_EQ(texts(console),
              (std::vector<std::string>{"READING... 0     ", "READING... 3     ", "READING... 5     ",
                                        "SORTING... 5     ", "SORTING .. 5     ", "WRITING... 5     "}));
    EXPECT_EQ(console.cursorRow(), 1);
    EXPECT_EQ(console.cursorColumn(), 1);
  }
  {
    SCOPED_TRACE("through runs, with merged updates every 256 records");
    TempDir dir;
    dir.write("VORK.DAT", randomRecords(600, 6, 100, 'v'));
    dir.write("ADD.DAT", "");
    RecordingConsole console(5, 9);
    SortOutcome run = sortFiles(dir, "VORK.DAT+ADD.DAT", 400 * kLoadPerRecord, kPlainControl, &console);
    EXPECT_EQ(run.result.status, SortStatus::Ok);
    EXPECT_EQ(texts(console),
              (std::vector<std::string>{"READING... 0     ", "READING... 400     ", "SORTING... 400     ",
                                        "SORTING .. 400     ", "WRITING... 400     ", "READING... 400     ",
                                        "READING... 600     ", "SORTING... 600     ", "SORTING .. 600     ",
                                        "WRITING... 600     ", "MERGING... 600     ", "MERGING... 256     ",
                                        "MERGING... 512     ", "MERGING... 600     "}));
    EXPECT_EQ(console.cursorRow(), 5);
    EXPECT_EQ(console.cursorColumn(), 9);
  }
  {
    SCOPED_TRACE("inputs in key order: read and written at once, shown as one load");
    const std::string vork = record("A0000000", "v1") + record("C0000000", "v2") + record("E0000000", "v3");
    const std::string added = record("B0000000", "a1") + record("D0000000", "a2");
    for (const uint64_t load : {kDefaultMemoryLoad, 2 * kLoadPerRecord}) {
      TempDir dir;
      dir.write("VORK.DAT", vork);
      dir.write("ADD.DAT", added);
      RecordingConsole console(5, 9);
      SortOutcome run = sortFiles(dir, "VORK.DAT+ADD.DAT", load, kPlainControl, &console);
      EXPECT_EQ(run.result.status, SortStatus::Ok);
      EXPECT_EQ(labels(run.output), (std::vector<std::string>{"v1", "a1", "v2", "a2", "v3"}));
      const std::vector<std::string> shown = texts(console);
      if (load == kDefaultMemoryLoad) {
        EXPECT_EQ(shown,
                  (std::vector<std::string>{"READING... 0     ", "READING... 5     ", "SORTING... 5     ",
                                            "SORTING .. 5     ", "WRITING... 5     "}));
        continue;
      }
      // A block of one record per input: the count moves on record by record.
      ASSERT_GE(shown.size(), 5u);
      EXPECT_EQ(shown.front(), "READING... 0     ");
      EXPECT_EQ(std::vector<std::string>(shown.end() - 4, shown.end()),
                (std::vector<std::string>{"READING... 5     ", "SORTING... 5     ", "SORTING .. 5     ",
                                          "WRITING... 5     "}));
      for (size_t i = 1; i + 3 < shown.size(); ++i) {
        EXPECT_TRUE(shown[i].starts_with("READING... ")) << shown[i];
        EXPECT_LE(std::stoi(shown[i - 1].substr(11)), std::stoi(shown[i].substr(11)));
      }
    }
  }
  {
    SCOPED_TRACE("without VER nothing is shown");
    TempDir dir;
    dir.write("VORK.DAT", randomRecords(50, 7, 9, 'v'));
    RecordingConsole console;
    SortOutcome run = sortFiles(dir, "VORK.DAT", 10 * kLoadPerRecord, "S(5,8,C,A) F(FIX,38) 4B", &console);
    EXPECT_EQ(run.result.status, SortStatus::Ok);
    EXPECT_TRUE(console.updates.empty());
  }
}

TEST(SortMerge, CountIsSixteenBitsWithoutFourB) {
  TempDir dir;
  std::string many;
  for (int i = 0; i < 65536 + 5; ++i) {
    many += record(i % 2 ? "ODD00000" : "EVEN0000", "r");
  }
  dir.write("VORK.DAT", many);
  EXPECT_EQ(sortFiles(dir, "VORK.DAT", kDefaultMemoryLoad, "S(5,8,C,A) F(FIX,38) OP(64)").result.count, 5);
  EXPECT_EQ(sortFiles(dir, "VORK.DAT", kDefaultMemoryLoad, kPlainControl).result.count, 65541);
}

TEST(SortMerge, ControlAndListFailuresComeBeforeAnyFile) {
  struct Case {
    const char* inputList;
    const char* control;
    SortStatus status;
    uint64_t load = kDefaultMemoryLoad;
  };
  const Case cases[] = {
      {"VORK.DAT+ADD.DAT", "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28) EMS", SortStatus::UnknownKeyword},
      {"VORK.DAT", "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28) DUMMY(1", SortStatus::UnknownKeyword},
      {"VORK.DAT", "S(5,8,C,A) F(FIX,100) 4B", SortStatus::NoMemory, kMinimumMemoryLoad},
      {"", kPlainControl.data(), SortStatus::NoInputNamed},
      {"+", kPlainControl.data(), SortStatus::NoInputNamed},
      {"VORK.DAT+", kPlainControl.data(), SortStatus::CannotOpenInput},
      {"VORK.DAT+MISSING.DAT", kPlainControl.data(), SortStatus::CannotOpenInput},
      {"MISSING.DAT+VORK.DAT", kPlainControl.data(), SortStatus::CannotOpenInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputList);
    TempDir dir;
    dir.write("VORK.DAT", record("K0000000", "v"));
    dir.write("N-VORK.DAT", "earlier content");
    RecordingConsole console(1, 1);
    SortOutcome run = sortFiles(dir, c.inputList, c.load, c.control, &console);
    EXPECT_EQ(run.result.status, c.status);
    EXPECT_EQ(run.output, "earlier content");
    EXPECT_EQ(console.cursorRow(), 1);
    EXPECT_EQ(console.cursorColumn(), 1);
  }
}

TEST(SortMerge, AnOutputThatIsADirectoryFailsAfterTheInputIsRead) {
  const std::string shuffled = randomRecords(10, 8, 5, 'v');
  for (const std::string& vork : {shuffled, referenceSort({shuffled}, kRecordLength, 4, 8)}) {
    for (uint64_t load : {kDefaultMemoryLoad, 3 * kLoadPerRecord}) {
      TempDir dir;
      dir.write("VORK.DAT", vork);
      ::mkdir(dir.file("N-VORK.DAT").c_str(), 0755);
      RecordingConsole console;
      SortOutcome run = sortFiles(dir, "VORK.DAT", load, kPlainControl, &console);
      EXPECT_EQ(run.result.status, SortStatus::CannotCreateFile);
      bool readAll = false;
      for (const ProgressUpdate& update : console.updates) {
        readAll |= update.text == "READING... 10     ";
      }
      EXPECT_TRUE(readAll);
      EXPECT_EQ(dir.read("VORK.DAT"), vork);
    }
  }
}

// A search for the output's name that fails cannot tell that no directory or read-only file holds
// it: the output is refused with the search's reason, before anything is written, as for those.
TEST(SortMerge, AFailedSearchForTheOutputsNameIsARefusalWithItsReason) {
  // Every search of the output's name fails, as in a directory whose entries cannot be looked at.
  class SearchFails final : public platform::ForwardingFileSystem {
   public:
    using ForwardingFileSystem::ForwardingFileSystem;
    std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override {
      failed_ = pattern == "N-VORK.DAT";
      return failed_ ? std::vector<platform::DirEntry>{} : inner().find(pattern, attributes);
    }
    int lastFindError() const override { return failed_ ? EIO : inner().lastFindError(); }

   private:
    bool failed_ = false;
  };
  const std::string shuffled = randomRecords(10, 8, 5, 'v');
  for (const std::string& vork : {shuffled, referenceSort({shuffled}, kRecordLength, 4, 8)}) {
    for (uint64_t load : {kDefaultMemoryLoad, 3 * kLoadPerRecord}) {
      SCOPED_TRACE(std::to_string(load) + (vork == shuffled ? " shuffled" : " in key order"));
      TempDir dir;
      dir.write("VORK.DAT", vork);
      dir.write("N-VORK.DAT", "the earlier output");
      HostFileSystem host(dir.path());
      SearchFails files(host);
      RecordingConsole console;
      const SortResult result =
          sortMerge("VORK.DAT", "N-VORK.DAT", kPlainControl, files, console, SortOptions{load});
      EXPECT_EQ(result.status, SortStatus::CannotCreateFile);
      EXPECT_EQ(result.failedFile, "N-VORK.DAT");
      EXPECT_EQ(result.error, EIO);
      EXPECT_EQ(dir.read("N-VORK.DAT"), "the earlier output");
      EXPECT_TRUE(host.find("N-VORK.$*", platform::attribute::kDirectory).empty());
      EXPECT_TRUE(workFilesIn(host).empty());
    }
  }
}

TEST(SortMerge, AFullDiskIsReported) {
  TempDir dir;
  const std::string mountPoint = dir.file("small");
  ::mkdir(mountPoint.c_str(), 0755);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
  }
  // 2 x 76,000 bytes of input leave too little room for the output (in memory) or the runs.
  const std::string vork = randomRecords(2000, 9, 300, 'v');
  const std::string added = randomRecords(2000, 10, 300, 'a');
  for (uint64_t load : {kDefaultMemoryLoad, 500 * kLoadPerRecord}) {
    SCOPED_TRACE(load);
    {
      HostFileSystem files(mountPoint);
      RecordingConsole console;
      dir.write("small/VORK.DAT", vork);
      dir.write("small/ADD.DAT", added);
      SortResult result = sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {load});
      EXPECT_EQ(result.status, SortStatus::DiskFull);
      EXPECT_EQ(dir.read("small/VORK.DAT"), vork);
      EXPECT_EQ(dir.read("small/ADD.DAT"), added);
      // The space is given back: what the engine wrote is gone again.
      std::vector<std::string> left;
      for (const platform::DirEntry& entry : files.find("*.*", platform::attribute::kDirectory)) {
        left.push_back(entry.name);
      }
      EXPECT_EQ(left, (std::vector<std::string>{"ADD.DAT", "VORK.DAT"}));
    }
  }
  ::umount(mountPoint.c_str());
}

// The merge of thirty runs and more stays within a low limit of open files.
TEST(SortMerge, MergesUnderALowOpenFileLimit) {
  TempDir dir;
  const std::string vork = randomRecords(700, 11, 200, 'v');
  const std::string added = randomRecords(500, 12, 200, 'a');
  dir.write("VORK.DAT", vork);
  dir.write("ADD.DAT", added);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      ::_exit(90);
    }
    HostFileSystem files(dir.path());
    RecordingConsole console;
    SortResult result =
        sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {10 * kLoadPerRecord});
    ::_exit(result.status == SortStatus::Ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.read("N-VORK.DAT"), referenceSort({vork, added}, kRecordLength, 4, 8));
}

}  // namespace
}  // namespace rozudida::sortmerge
