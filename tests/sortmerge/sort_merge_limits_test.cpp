// Where the sort stops short, and where it still gets through: a control string or input list it
// refuses, an output's name it cannot replace or look up, a full disk, a low open-file limit.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/host_file_system.h"
#include "platform/forwarding_file_system.h"
#include "sort_test_support.h"
#include "sortmerge/sort_merge.h"
#include "temp_dir.h"

namespace rozudida::sortmerge {
namespace {

using namespace testing_support;
using platform::HostFileSystem;
using rozudida::testing::TempDir;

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
