// Failures of the merged file in the index step: a failed open, length or read, a merge that ends
// early, and a file of the run that another program takes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "driver/end_diagnostic.h"
#include "index_step_fixture.h"
#include "named_file_faults.h"
#include "platform/error_text.h"
#include "platform/forwarding_file_system.h"
#include "platform/screen.h"

namespace rozudida::driver {
namespace {

using testing::FileOp;

// A failed operation on the merge says it may not be whole: it does not take the name, the index
// goes with it, and the earlier N-VORK.DAT stays.
TEST_F(IndexStepTest, FailedDataFileOperationsGiveTheFatalFileErrorReport) {
  dir.write("VORK.DAT", manyRecords(20));
  dir.write("OTHER.DAT", "");
  struct Case {
    std::function<void(NamedFileFaults&)> fault;
    const char* line;
    const char* left;  // the line below
    bool indexLeft;    // the earlier N-VORK.NDX is still there (the failure came before its deletion)
  };
  // The sort creates N-VORK.$00 and writes it; the index step opens it, asks its length, reads.
  // The eighth record cannot be read, however many records a read asks for.
  const Case cases[] = {
      {[](NamedFileFaults& f) { f.failAt(FileOp::Open, 1); }, "*Fatal file error: cannot open N-VORK.$00",
       "The merge was not kept: N-VORK.DAT and N-VORK.NDX are as they were.", true},
      {[](NamedFileFaults& f) { f.failAt(FileOp::Length, 1); },
       "*Fatal file error: cannot find the length of N-VORK.$00",
       "The merge was not kept: N-VORK.DAT is as it was, there is no N-VORK.NDX.", false},
      {[](NamedFileFaults& f) { f.failReadsOf(7 * 38 + 20); },
       "*Fatal file error: cannot read record 8 of N-VORK.$00",
       "The merge was not kept: N-VORK.DAT is as it was, there is no N-VORK.NDX.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    NamedFileFaults faults(files, "N-VORK.$00");
    c.fault(faults);
    const RunResult result = runOverEarlierPair(faults);
    expectFileErrorReport(result, c.line, c.left);
    EXPECT_EQ(dir.read("N-VORK.DAT"), "the earlier data");
    EXPECT_EQ(dir.exists("N-VORK.NDX"), c.indexLeft);
    EXPECT_FALSE(dir.exists("N-VORK.$00"));
    expectNoTemporaryIndex();
  }
}

// Forwards every call and counts the reads of the merge, so that a test can act on the n-th one.
class WatchesTheMergedFile : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  platform::FileHandle open(std::string_view name, uint8_t mode) override {
    const platform::FileHandle handle = inner().open(name, mode);
    if (name == "N-VORK.$00") {
      merged_ = handle;
    }
    return handle;
  }

 protected:
  // Which read of N-VORK.DAT this is (1 for the first), or 0 for a read of another file.
  int mergedReadNumber(platform::FileHandle handle) { return handle == merged_ ? ++reads_ : 0; }
  bool isMerged(platform::FileHandle handle) const { return handle == merged_; }

 private:
  platform::FileHandle merged_ = platform::kNoFile;
  int reads_ = 0;
};

// The merge ends before the length the pass took at its start, either because another program
// cut it while the pass read it or because reads of it come back empty (the block read and the
// read of the one record after it): the pass reads on to where the reads end (the records it read
// are what the file held), then ends with the fatal file-error report that names the first record
// it could not read and why. The cut merge never takes the name N-VORK.DAT, and no index is left.
TEST_F(IndexStepTest, AMergeThatEndsEarlyIsAFatalFileErrorThatKeepsNoPartOfIt) {
  // From the second read of the merge on, the pass has read records, many at a time, and has more
  // to read: `cut` cuts the file by its own path, as another program would; otherwise every read
  // gives no bytes, the file staying as it is.
  class EndsTheMergedFile final : public WatchesTheMergedFile {
   public:
    EndsTheMergedFile(platform::FileSystem& inner, std::string path, bool cut)
        : WatchesTheMergedFile(inner), path_(path), cut_(cut) {}
    int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override {
      const int n = mergedReadNumber(handle);
      if (n >= 2 && !cut_) {
        return 0;
      }
      if (n == 2) {
        EXPECT_EQ(::truncate(path_.c_str(), 38 * 50), 0);
      }
      return inner().read(handle, buffer);
    }

   private:
    std::string path_;
    bool cut_;
  };
  // Enough records that one read does not take them all.
  constexpr int kRecords = 20000;
  dir.write("VORK.DAT", manyRecords(kRecords));
  dir.write("OTHER.DAT", "");
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "empty reads");
    dir.write("N-VORK.DAT", "the earlier data");
    screen = platform::Screen();
    keyboard.answer('Y');
    clock = testing::FakeClock({"08:15:30", "09:42:07"});
    EndsTheMergedFile ending(files, dir.file("N-VORK.$00"), cut);
    const RunResult result = run("OTHER", ending);
    EXPECT_EQ(result.end, RunEnd::FileError);
    EXPECT_EQ(result.exitCode, exit_status::kFileError);
    EXPECT_EQ(result.note.error, platform::kShorterThanOpened);
    bool shown = false;  // the line is longer than a row: the screen wraps it
    for (int row = 1; row <= platform::Screen::kRows; ++row) {
      shown |= rowText(row).starts_with("*Fatal file error: cannot read record ");
    }
    EXPECT_TRUE(shown);
    const std::string line = endDiagnostic(result, 0);
    constexpr std::string_view kHead =
        "N-VORK.$00: the file is shorter than when it was opened (cannot read record ";
    ASSERT_TRUE(line.starts_with(kHead)) << line;
    EXPECT_TRUE(
        line.ends_with(" of N-VORK.$00; the merge was not kept: N-VORK.DAT is as it was, there is no "
                       "N-VORK.NDX; run rozudida again)"))
        << line;
    const int failed = std::atoi(line.c_str() + kHead.size());
    EXPECT_GT(failed, 50);
    EXPECT_LT(failed, kRecords);
    EXPECT_EQ(dir.read("N-VORK.DAT"), "the earlier data");
    EXPECT_FALSE(dir.exists("N-VORK.NDX"));
    EXPECT_FALSE(dir.exists("N-VORK.$00"));
    expectNoTemporaryIndex();
    EXPECT_EQ(dir.read("VORK.DAT"), manyRecords(kRecords));
  }
}

// Where the file layer kept the system's reason for a failure, the report gives it.
TEST_F(IndexStepTest, TheFatalFileErrorGivesTheSystemsReason) {
  dir.write("VORK.DAT", manyRecords(20));
  dir.write("OTHER.DAT", "");
  NamedFileFaults bad(files, "N-VORK.$00");
  bad.failReadsOf(2 * 38, EIO);  // the third record, as a disk with a bad sector there
  const RunResult result = run("OTHER", bad);
  EXPECT_EQ(result.end, RunEnd::FileError);
  EXPECT_EQ(rowText(23).substr(0, 77),
            "*Fatal file error: cannot read record 3 of N-VORK.$00: Input/output error    ");
  EXPECT_EQ(endDiagnostic(result, 0),
            "N-VORK.$00: Input/output error (cannot read record 3 of N-VORK.$00; the merge was not kept: "
            "N-VORK.DAT is as it was, there is no N-VORK.NDX; run rozudida again)");
}

// Another program takes a file of the run away during the index pass, or after the index took its
// name: the run does not finish over files that are not there, but ends with the fatal file error
// that names the file, and leaves no index of a file that has gone.
TEST_F(IndexStepTest, AFileOfTheRunGoneOrReplacedBeforeTheEndIsAFatalFileError) {
  // Does `act` to the directory at the first read of N-VORK.DAT, or at the flush of the directory
  // once the index has its name.
  class TakesAFileAway final : public WatchesTheMergedFile {
   public:
    TakesAFileAway(platform::FileSystem& inner, bool afterPlacing, std::function<void()> act)
        : WatchesTheMergedFile(inner), afterPlacing_(afterPlacing), act_(std::move(act)) {}
    int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override {
      if (mergedReadNumber(handle) == 1 && !afterPlacing_) {
        act_();
      }
      return inner().read(handle, buffer);
    }
    bool flushDirectory(std::string_view name) override {
      if (name == "N-VORK.NDX" && afterPlacing_) {
        act_();
      }
      return inner().flushDirectory(name);
    }

   private:
    bool afterPlacing_;
    std::function<void()> act_;
  };
  auto moveAway = [this](const char* name) {
    return [this, name] { ASSERT_EQ(::rename(dir.file(name).c_str(), dir.file("MOVED").c_str()), 0); };
  };
  struct Case {
    const char* what;
    bool afterPlacing;
    std::function<void()> act;
    std::string line;
    bool indexLeft;  // N-VORK.NDX is there afterwards
  };
  const Case cases[] = {
      {"the directory removed", false, [this] { std::filesystem::remove_all(dir.path()); },
       "*Fatal file error: N-VORK.$00 has gone: No such file or directory", false},
      {"the merge renamed away before it took its name", false, moveAway("N-VORK.$00"),
       "*Fatal file error: N-VORK.$00 has gone: No such file or directory", false},
      {"the merge replaced by a copy before it took its name", false,
       [this] {
         dir.write("COPY", dir.read("N-VORK.$00"));
         ASSERT_EQ(::rename(dir.file("COPY").c_str(), dir.file("N-VORK.$00").c_str()), 0);
       },
       "*Fatal file error: N-VORK.DAT was replaced by another file", false},
      {"the index renamed away before it took its name", false, moveAway("N-VORK.$I0"),
       "*Fatal file error: N-VORK.$I0 has gone: No such file or directory", false},
      {"N-VORK.NDX renamed away after it took its name", true, moveAway("N-VORK.NDX"),
       "*Fatal file error: N-VORK.NDX has gone: No such file or directory", false},
      {"N-VORK.NDX replaced after it took its name", true,
       [this] {
         dir.write("OTHER.NDX", "another index");
         ASSERT_EQ(::rename(dir.file("OTHER.NDX").c_str(), dir.file("N-VORK.NDX").c_str()), 0);
       },
       "*Fatal file error: N-VORK.NDX was replaced by another file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(dir.path());
    for (const char* name : {"N-VORK.DAT", "N-VORK.NDX", "N-VORK.$00", "N-VORK.$I0", "MOVED"}) {
      std::filesystem::remove(dir.file(name));
    }
    dir.write("VORK.DAT", manyRecords(500));
    dir.write("OTHER.DAT", "");
    screen = platform::Screen();
    keyboard.answer('Y');
    clock = testing::FakeClock({"08:15:30", "09:42:07"});
    TakesAFileAway taking(files, c.afterPlacing, c.act);
    const RunResult result = run("OTHER", taking);
    EXPECT_EQ(result.end, RunEnd::FileError);
    EXPECT_EQ(result.exitCode, exit_status::kFileError);
    EXPECT_TRUE(result.note.notAsWritten);
    bool shown = false;
    bool finished = false;
    for (int row = 1; row <= platform::Screen::kRows; ++row) {
      shown |= rowText(row).starts_with(c.line);
      finished |= rowText(row).find("Finish:") != std::string::npos;
    }
    EXPECT_FALSE(finished);
    EXPECT_TRUE(shown) << rowText(22) << "\n" << rowText(23) << "\n" << rowText(24);
    EXPECT_EQ(dir.exists("N-VORK.NDX"), c.indexLeft);
    EXPECT_FALSE(dir.exists("N-VORK.$I0")) << "no index of a file that has gone";
  }
}

}  // namespace
}  // namespace rozudida::driver
