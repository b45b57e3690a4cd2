// Failures that cannot be made from real causes, injected call by call: each status arises where
// its cause lies, the inputs stay as they were, and the output keeps its earlier content whenever
// the failure came before it was created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "platform/error_text.h"
#include "platform/forwarding_file_system.h"
#include "platform/handle_names.h"
#include "sort_test_support.h"
#include "sortmerge/sort_merge.h"
#include "temp_dir.h"

namespace rozudida::sortmerge {
namespace {

using namespace testing_support;
using platform::FileHandle;
using rozudida::testing::FaultyFileSystem;
using rozudida::testing::FileOp;
using rozudida::testing::TempDir;

// Records every call with the name it concerns (for handle calls, the name the handle was opened
// with), so that a fault can be aimed at "the second close of run 2" whatever the call numbers are.
class CallLog final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  struct Call {
    FileOp op;
    std::string name;
    int32_t got = 0;  // a read's result
  };
  std::vector<Call> calls;

  // The call number (1-based, counted per op) of the `nth` call of `op` on a name ending in
  // `suffix`; nth = -1 for the last. 0 when there is none.
  int callNumber(FileOp op, std::string_view suffix, int nth) const {
    std::vector<int> numbers;
    int number = 0;
    for (const Call& call : calls) {
      if (call.op != op) {
        continue;
      }
      ++number;
      if (call.name.ends_with(suffix)) {
        numbers.push_back(number);
      }
    }
    if (numbers.empty()) {
      return 0;
    }
    if (nth < 0) {
      return numbers.back();
    }
    return nth <= static_cast<int>(numbers.size()) ? numbers[static_cast<size_t>(nth - 1)] : 0;
  }

  FileHandle open(std::string_view name, uint8_t mode) override {
    log(FileOp::Open, name);
    return names_.opened(inner().open(name, mode), name);
  }
  FileHandle create(std::string_view name, const platform::NewFileRights& rights = {}) override {
    log(FileOp::Create, name);
    return names_.opened(inner().create(name, rights), name);
  }
  bool close(FileHandle handle) override {
    log(FileOp::Close, names_.nameOf(handle));
    const bool closed = inner().close(handle);
    names_.closed(handle);
    return closed;
  }
  bool seek(FileHandle handle, uint32_t position) override {
    log(FileOp::Seek, names_.nameOf(handle));
    return inner().seek(handle, position);
  }
  int32_t read(FileHandle handle, std::span<std::byte> buffer) override {
    log(FileOp::Read, names_.nameOf(handle));
    const int32_t got = inner().read(handle, buffer);
    calls.back().got = got;
    return got;
  }
  int32_t write(FileHandle handle, std::span<const std::byte> bytes) override {
    log(FileOp::Write, names_.nameOf(handle));
    return inner().write(handle, bytes);
  }
  int64_t length(FileHandle handle) override {
    log(FileOp::Length, names_.nameOf(handle));
    return inner().length(handle);
  }
  bool reserve(FileHandle handle, uint32_t size) override {
    log(FileOp::Reserve, names_.nameOf(handle));
    return inner().reserve(handle, size);
  }
  bool preallocate(FileHandle handle, uint32_t size) override {
    log(FileOp::Preallocate, names_.nameOf(handle));
    return inner().preallocate(handle, size);
  }
  bool flush(FileHandle handle) override {
    log(FileOp::Flush, names_.nameOf(handle));
    return inner().flush(handle);
  }
  bool startFlush(FileHandle handle) override {
    log(FileOp::StartFlush, names_.nameOf(handle));
    return inner().startFlush(handle);
  }
  bool flushDirectory(std::string_view name) override {
    log(FileOp::FlushDirectory, name);
    return inner().flushDirectory(name);
  }
  std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override {
    log(FileOp::Find, pattern);
    return inner().find(pattern, attributes);
  }
  int remove(std::string_view name) override {
    log(FileOp::Remove, name);
    return inner().remove(name);
  }
  bool setAttributes(std::string_view name, uint8_t attributes) override {
    log(FileOp::SetAttributes, name);
    return inner().setAttributes(name, attributes);
  }
  bool rename(std::string_view from, std::string_view to) override {
    log(FileOp::Rename, from);
    return inner().rename(from, to);
  }
  bool replace(std::string_view from, std::string_view to) override {
    log(FileOp::Replace, from);
    return inner().replace(from, to);
  }

 private:
  void log(FileOp op, std::string_view name) { calls.push_back({op, std::string(name)}); }

  platform::HandleNames names_;
};

// The inputs of every case here.
struct Fixture : TwoInputs {
  explicit Fixture(bool inKeyOrder = false) : TwoInputs(inKeyOrder, 21) {}
};

// One call to fail, and what the engine must report.
struct FaultCase {
  const char* what;
  FileOp op;
  const char* suffix;  // the name the call concerns ends in this
  int nth;             // which of those calls (-1: the last)
  int16_t status;
  bool keepsOutput;  // the output's name keeps what it had: every failure before the output
                     // takes the name
  uint64_t load = kTwoRecordLoad;
};

// Fails the call the case names (found in a good run first) and checks that the status is the
// case's, the inputs are untouched, the output's name keeps what it had, and nothing is left.
void expectFailure(const FaultCase& c, bool inKeyOrder, int threads = 1) {
  SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
  int number = 0;
  {
    Fixture clean(inKeyOrder);
    platform::HostFileSystem host(clean.dir.path());
    CallLog log(host);
    RecordingConsole console;
    ASSERT_EQ(
        sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, log, console, {c.load, threads}).status,
        SortStatus::Ok);
    number = log.callNumber(c.op, c.suffix, c.nth);
    ASSERT_GT(number, 0) << "no such call";
  }
  Fixture fixture(inKeyOrder);
  platform::HostFileSystem host(fixture.dir.path());
  FaultyFileSystem faulty(host);
  faulty.failAt(c.op, number);
  RecordingConsole console(4, 2);
  SortResult result =
      sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, faulty, console, {c.load, threads});
  EXPECT_EQ(static_cast<int16_t>(result.status), c.status);
  // The result names the file of the failed call, the output by the name the caller gave it.
  const std::string_view failedFile = std::string_view(c.suffix) == "N-VORK.$00" ? "N-VORK.DAT" : c.suffix;
  EXPECT_TRUE(result.failedFile.ends_with(failedFile)) << result.failedFile;
  EXPECT_EQ(fixture.dir.read("VORK.DAT"), fixture.vork);
  EXPECT_EQ(fixture.dir.read("ADD.DAT"), fixture.added);
  if (c.keepsOutput) {
    EXPECT_EQ(fixture.output(), "earlier content");
  }
  // Every file the engine made is gone again, also the one whose deletion failed once.
  EXPECT_TRUE(host.find("SW*.*", platform::attribute::kDirectory).empty());
  EXPECT_TRUE(host.find("N-VORK.$*", platform::attribute::kDirectory).empty());
  EXPECT_EQ(console.cursorRow(), 4);
  EXPECT_EQ(console.cursorColumn(), 2);
}

TEST(SortMergeFaults, EachFailureHasItsStatus) {
  const FaultCase cases[] = {
      {"current file cannot be opened", FileOp::Open, "VORK.DAT", 1, 214, true},
      {"added file cannot be opened", FileOp::Open, "ADD.DAT", 1, 214, true},
      {"input read fails", FileOp::Read, "ADD.DAT", 2, 216, true},
      {"input length cannot be had", FileOp::Length, "VORK.DAT", 1, 216, true},
      {"input cannot be closed", FileOp::Close, "VORK.DAT", 1, 220, true},
      {"input cannot be repositioned", FileOp::Seek, "ADD.DAT", 1, 322, true},
      {"first run cannot be created", FileOp::Create, ".001", 1, 210, true},
      {"merge target cannot be created", FileOp::Create, ".00X", 1, 210, true},
      {"output cannot be created", FileOp::Create, "N-VORK.$00", 1, 210, true},
      {"run write fails", FileOp::Write, ".004", 1, 241, true},
      {"merge target write fails", FileOp::Write, ".00X", 1, 241, true},
      {"output write fails", FileOp::Write, "N-VORK.$00", 1, 241, true},
      {"run cannot be closed after its load", FileOp::Close, ".003", 1, 307, true},
      {"run cannot be reopened for the intermediate merge", FileOp::Open, ".007", 1, 229, true},
      {"run cannot be reopened for the final merge", FileOp::Open, ".001", -1, 229, true},
      {"run cannot be read in a merge", FileOp::Read, ".002", 1, 313, true},
      {"run read fails in the final merge", FileOp::Read, ".005", -1, 313, true},
      {"run cannot be closed after a merge", FileOp::Close, ".002", 2, 311, true},
      {"merge target cannot be closed", FileOp::Close, ".00X", 1, 311, true},
      {"run cannot be deleted after the intermediate merge", FileOp::Remove, ".009", 1, 312, true},
      {"run cannot be deleted after the final merge", FileOp::Remove, ".003", -1, 312, true},
      {"merge target cannot take the run's name", FileOp::Rename, ".00X", 1, 310, true},
      {"output cannot be closed after the final merge", FileOp::Close, "N-VORK.$00", -1, 231, true},
      {"output cannot be closed after a single load", FileOp::Close, "N-VORK.$00", 1, 307, true,
       kDefaultMemoryLoad},
      {"output cannot be flushed after the final merge", FileOp::Flush, "N-VORK.$00", 1, 241, true},
      {"output cannot be flushed after a single load", FileOp::Flush, "N-VORK.$00", 1, 241, true,
       kDefaultMemoryLoad},
      {"output cannot take its name", FileOp::Replace, "N-VORK.$00", 1, 210, true},
      {"directory cannot be flushed after the output took its name", FileOp::FlushDirectory, "N-VORK.DAT", 1,
       241, false},
      {"output write fails after a single load", FileOp::Write, "N-VORK.$00", 1, 241, true,
       kDefaultMemoryLoad},
  };
  for (const FaultCase& c : cases) {
    expectFailure(c, false);
  }
}

// Inputs in key order are merged straight into the output: a failure on the way (a read in the
// middle of the merge among them) has the status, and leaves the files, as in the ordinary sort.
// A load of two records reads the inputs a few records at a time; a large one reads each in one
// block.
TEST(SortMergeFaults, FailuresWhileInputsInKeyOrderAreMerged) {
  const FaultCase cases[] = {
      {"added file cannot be opened", FileOp::Open, "ADD.DAT", 1, 214, true},
      {"input read fails before the merge", FileOp::Read, "VORK.DAT", 1, 216, true},
      {"input read fails in the merge", FileOp::Read, "ADD.DAT", 3, 216, true},
      {"the last read of an input fails", FileOp::Read, "ADD.DAT", -1, 216, true, kDefaultMemoryLoad},
      {"input length cannot be had", FileOp::Length, "ADD.DAT", 1, 216, true},
      {"input cannot be closed", FileOp::Close, "VORK.DAT", 1, 220, true},
      {"output cannot be created", FileOp::Create, "N-VORK.$00", 1, 210, true},
      {"output write fails", FileOp::Write, "N-VORK.$00", 1, 241, true},
      {"output cannot be closed", FileOp::Close, "N-VORK.$00", 1, 231, true},
      {"output cannot be closed, all in one load's room", FileOp::Close, "N-VORK.$00", 1, 307, true,
       kDefaultMemoryLoad},
      {"output cannot be flushed", FileOp::Flush, "N-VORK.$00", 1, 241, true},
      {"output cannot take its name", FileOp::Replace, "N-VORK.$00", 1, 210, true},
      {"directory cannot be flushed after the output took its name", FileOp::FlushDirectory, "N-VORK.DAT", 1,
       241, false},
  };
  for (const FaultCase& c : cases) {
    for (const int threads : {1, 4}) {
      expectFailure(c, true, threads);
    }
  }
}

// By default the output is on stable storage before it takes its name, and its directory after.
// A caller that places the output itself gets it complete under its own name, unflushed, with
// nothing else renamed or flushed, the earlier output untouched; on a failure the same clean-up.
TEST(SortMergeFaults, TheOutputIsFlushedBeforeItTakesItsNameUnlessTheCallerPlacesIt) {
  for (const bool callerPlaces : {false, true}) {
    for (const uint64_t load : {kDefaultMemoryLoad, kTwoRecordLoad}) {
      for (const bool inKeyOrder : {false, true}) {
        SCOPED_TRACE(std::string(callerPlaces ? "caller places" : "engine places") +
                     (load == kTwoRecordLoad ? ", two-record load" : ", large load") +
                     (inKeyOrder ? ", inputs in key order" : ""));
        SortOptions options{load};
        options.callerPlacesOutput = callerPlaces;
        const std::string sorted =
            referenceSort({Fixture(inKeyOrder).vork, Fixture(inKeyOrder).added}, kRecordLength, 4, 8);
        {
          Fixture fixture(inKeyOrder);
          platform::HostFileSystem host(fixture.dir.path());
          CallLog log(host);
          RecordingConsole console;
          const SortResult result =
              sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, log, console, options);
          ASSERT_EQ(result.status, SortStatus::Ok);
          std::vector<FileOp> outputCalls;
          for (const CallLog::Call& call : log.calls) {
            const bool flushing = call.op == FileOp::Flush || call.op == FileOp::StartFlush ||
                                  call.op == FileOp::FlushDirectory;
            if ((flushing && call.name.starts_with("N-VORK.")) || call.op == FileOp::Replace) {
              outputCalls.push_back(call.op);
            }
          }
          if (callerPlaces) {
            EXPECT_EQ(outputCalls, std::vector<FileOp>{});
            EXPECT_EQ(result.unnamedOutput, "N-VORK.$00");
            EXPECT_EQ(fixture.output(), "earlier content");
            EXPECT_EQ(fixture.dir.read("N-VORK.$00"), sorted);
            EXPECT_EQ(fixture.names(),
                      (std::set<std::string>{"ADD.DAT", "N-VORK.$00", "N-VORK.DAT", "VORK.DAT"}));
          } else {
            EXPECT_EQ(outputCalls,
                      (std::vector<FileOp>{FileOp::Flush, FileOp::Replace, FileOp::FlushDirectory}));
            EXPECT_EQ(result.unnamedOutput, "");
            EXPECT_EQ(fixture.output(), sorted);
          }
        }
        Fixture fixture(inKeyOrder);
        platform::HostFileSystem host(fixture.dir.path());
        FaultyFileSystem faulty(host);
        faulty.failAt(callerPlaces ? FileOp::Close : FileOp::Replace, callerPlaces ? 3 : 1);
        RecordingConsole console;
        const SortResult result =
            sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, faulty, console, options);
        EXPECT_NE(result.status, SortStatus::Ok);
        EXPECT_EQ(result.unnamedOutput, "");
        EXPECT_EQ(fixture.output(), "earlier content");
        EXPECT_TRUE(host.find("SW*.*", platform::attribute::kDirectory).empty());
        EXPECT_TRUE(host.find("N-VORK.$*", platform::attribute::kDirectory).empty());
      }
    }
  }
}

TEST(SortMergeFaults, AShortWriteIsAFullDisk) {
  for (const bool inKeyOrder : {false, true}) {
    for (uint64_t load : {kDefaultMemoryLoad, kTwoRecordLoad}) {
      SCOPED_TRACE(std::to_string(load) + (inKeyOrder ? ", inputs in key order" : ""));
      Fixture fixture(inKeyOrder);
      platform::HostFileSystem host(fixture.dir.path());
      FaultyFileSystem faulty(host);
      faulty.shortWriteAt(1, 10);
      RecordingConsole console;
      SortResult result = sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, faulty, console, {load});
      EXPECT_EQ(result.status, SortStatus::DiskFull);
      EXPECT_EQ(fixture.dir.read("VORK.DAT"), fixture.vork);
      EXPECT_EQ(fixture.dir.read("ADD.DAT"), fixture.added);
      EXPECT_EQ(fixture.output(), "earlier content");
      EXPECT_TRUE(host.find("N-VORK.$*", platform::attribute::kDirectory).empty());
    }
  }
}

// A load written by several threads (one block written while the next is gathered) fails as a load
// written by one: the same status for the same failed write, the same count, nothing left behind.
TEST(SortMergeFaults, WriteFailuresOfALoadWrittenOnSeveralThreads) {
  const std::string vork = randomRecords(70000, 41, 5000, 'v');
  const std::string added = referenceSort({randomRecords(70000, 42, 5000, 'a')}, kRecordLength, 4, 8);
  struct Case {
    const char* what;
    bool shortWrite;
    SortStatus status;
  };
  const Case cases[] = {
      {"the third write fails", false, SortStatus::WriteFailed},
      {"the third write is short", true, SortStatus::DiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t counts[2] = {};
    for (const int threads : {1, 4}) {
      TempDir dir;
      dir.write("VORK.DAT", vork);
      dir.write("ADD.DAT", added);
      platform::HostFileSystem host(dir.path());
      FaultyFileSystem faulty(host);
      if (c.shortWrite) {
        faulty.shortWriteAt(3, 100);
      } else {
        faulty.failAt(FileOp::Write, 3);
      }
      RecordingConsole console;
      SortResult result = sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, faulty, console,
                                    {kDefaultMemoryLoad, threads});
      EXPECT_EQ(result.status, c.status) << threads << " threads";
      counts[threads == 1 ? 0 : 1] = result.count;
      EXPECT_TRUE(host.find("N-VORK.*", platform::attribute::kDirectory).empty());
      EXPECT_EQ(dir.read("VORK.DAT"), vork);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GT(counts[0], 0);
  }
}

// Preallocation is a hint: when the file system refuses it, the run and its output are the same.
TEST(SortMergeFaults, ARefusedPreallocationChangesNothing) {
  for (uint64_t load : {kDefaultMemoryLoad, kTwoRecordLoad}) {
    SCOPED_TRACE(load);
    std::string expected;
    {
      Fixture clean;
      platform::HostFileSystem host(clean.dir.path());
      RecordingConsole console;
      ASSERT_EQ(sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, host, console, {load}).status,
                SortStatus::Ok);
      expected = clean.output();
    }
    Fixture fixture;
    platform::HostFileSystem host(fixture.dir.path());
    FaultyFileSystem faulty(host);
    for (int n = 1; n <= 100; ++n) {
      faulty.failAt(FileOp::Preallocate, n);
    }
    RecordingConsole console;
    SortResult result = sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, faulty, console, {load});
    EXPECT_EQ(result.status, SortStatus::Ok);
    EXPECT_GT(faulty.count(FileOp::Preallocate), 0);
    EXPECT_LE(faulty.count(FileOp::Preallocate), 100);
    EXPECT_EQ(fixture.output(), expected);
    EXPECT_TRUE(host.find("SW*.*", 0).empty());
  }
}

// Every read of every path, in turn, comes to an end too soon: a read of an input that gives
// nothing before the input's length when it was opened is a failed read (216), one of a work file
// before the records written to it too (313), with the reason, and nothing is written under the
// output's name. A short count that is more than nothing is read on and changes nothing.
TEST(SortMergeFaults, EveryReadThatEndsTooSoonIsAFailedRead) {
  struct Path {
    const char* what;
    bool inKeyOrder;
    uint64_t load;
    int threads;
  };
  const Path paths[] = {
      {"one memory-load", false, kDefaultMemoryLoad, 1},
      {"runs through work files", false, kTwoRecordLoad, 1},
      {"inputs in key order", true, kDefaultMemoryLoad, 1},
      {"inputs in key order, small blocks, four threads", true, kTwoRecordLoad, 4},
  };
  for (const Path& path : paths) {
    const SortOptions options{path.load, path.threads};
    std::vector<CallLog::Call> reads;
    {
      Fixture clean(path.inKeyOrder);
      platform::HostFileSystem host(clean.dir.path());
      CallLog log(host);
      RecordingConsole console;
      ASSERT_EQ(sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, log, console, options).status,
                SortStatus::Ok);
      for (const CallLog::Call& call : log.calls) {
        if (call.op == FileOp::Read) {
          reads.push_back(call);
        }
      }
    }
    for (size_t n = 1; n <= reads.size(); ++n) {
      const CallLog::Call& read = reads[n - 1];
      for (const int32_t bytes : {0, 1}) {
        SCOPED_TRACE(std::string(path.what) + ": read " + std::to_string(n) + " of " + read.name + " gives " +
                     std::to_string(bytes));
        Fixture fixture(path.inKeyOrder);
        platform::HostFileSystem host(fixture.dir.path());
        FaultyFileSystem faulty(host);
        faulty.shortReadAt(static_cast<int>(n), bytes);
        RecordingConsole console;
        const SortResult result =
            sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, faulty, console, options);
        EXPECT_EQ(fixture.dir.read("VORK.DAT"), fixture.vork);
        EXPECT_EQ(fixture.dir.read("ADD.DAT"), fixture.added);
        EXPECT_TRUE(host.find("SW*.*", platform::attribute::kDirectory).empty());
        EXPECT_TRUE(host.find("N-VORK.$*", platform::attribute::kDirectory).empty());
        // Only the read after a work file's last record finds nothing where nothing should be.
        if (bytes > 0 || read.got == 0) {
          EXPECT_EQ(result.status, SortStatus::Ok);
          EXPECT_EQ(fixture.output(), referenceSort({fixture.vork, fixture.added}, kRecordLength, 4, 8));
          continue;
        }
        const bool input = read.name.ends_with(".DAT");
        EXPECT_EQ(result.status, input ? SortStatus::CannotReadInput : SortStatus::CannotReadWorkFile);
        EXPECT_EQ(result.failedFile, read.name);
        EXPECT_EQ(result.error, input ? platform::kShorterThanOpened : platform::kShorterThanWritten);
        EXPECT_EQ(fixture.output(), "earlier content");
      }
    }
  }
}

// A work file that does not hold what was written to it is not merged as if it did.
TEST(SortMergeFaults, AShortenedRunIsAReadFailure) {
  Fixture fixture;
  platform::HostFileSystem host(fixture.dir.path());
  RecordingConsole console;
  bool cut = false;
  console.onPrint = [&](const std::string& text) {
    if (!cut && text.starts_with("MERGING")) {
      std::filesystem::resize_file(fixture.dir.file("SW000001.002"), kRecordLength);
      cut = true;
    }
  };
  SortResult result =
      sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, host, console, {kTwoRecordLoad});
  EXPECT_TRUE(cut);
  EXPECT_EQ(result.status, SortStatus::CannotReadWorkFile);
}

}  // namespace
}  // namespace rozudida::sortmerge
