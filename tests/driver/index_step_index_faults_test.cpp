// Failures of the index file in the index step: the earlier index that cannot be deleted, the new
// one that cannot be created, written or closed, and a temporary name that is taken.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/end_diagnostic.h"
#include "driver/index_step.h"
#include "index_step_fixture.h"
#include "named_file_faults.h"

namespace rozudida::driver {
namespace {

using testing::FileOp;

TEST_F(IndexStepTest, AnEarlierIndexThatCannotBeDeletedEndsTheRunUntouched) {
  const std::string current = manyRecords(60), added = manyRecords(5);
  dir.write("VORK.DAT", current);
  dir.write("VORK.NDX", "the current index");
  dir.write("OTHER.DAT", added);
  ASSERT_EQ(run("OTHER").end, RunEnd::Finished);
  const std::string complete = dir.read("N-VORK.NDX");
  const std::string indexPath = dir.file("N-VORK.NDX");

  struct Case {
    const char* what;
    const char* content;  // the earlier file's bytes; nullptr: a directory holding one file
    mode_t mode;
    bool removalFails;  // the host refuses the deletion (as in a read-only directory)
  };
  const Case cases[] = {
      {"an index of this run's keys", nullptr, 0644, true},
      {"a file that is no index", "0123456789", 0644, true},
      {"a read-only file", "0123456789", 0444, true},
      {"a directory (or a mount point)", nullptr, 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool directory = c.content == nullptr && !c.removalFails;
    const std::string content = c.content != nullptr ? c.content : complete;
    if (directory) {
      ASSERT_EQ(::mkdir(indexPath.c_str(), c.mode), 0);
      dir.write("N-VORK.NDX/KEEP.ME", "inside");
    } else {
      dir.write("N-VORK.NDX", content);
      ASSERT_EQ(::chmod(indexPath.c_str(), c.mode), 0);
    }
    dir.write("N-VORK.DAT", "the earlier data");
    NamedFileFaults faults(files, "N-VORK.NDX");
    if (c.removalFails) {
      faults.failAt(FileOp::Remove, 1);
    }
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    const RunResult result = run("OTHER", faults);
    EXPECT_EQ(result.end, RunEnd::IndexFailed);
    EXPECT_EQ(result.exitCode, exit_status::kIndexFailed);
    expectFailureLine("*Cannot delete the earlier N-VORK.NDX");
    expectCells(14, 42, std::string(15, ' '), kPanel);  // never "Finish:"
    // The merge does not take the name beside an index of other data: it goes.
    EXPECT_EQ(dir.read("N-VORK.DAT"), "the earlier data");
    EXPECT_FALSE(dir.exists("N-VORK.$00"));
    EXPECT_EQ(result.note.left, FilesLeft::Unchanged);
    EXPECT_EQ(endDiagnostic(result, 0).rfind("N-VORK.NDX: a directory holds the name, or the file cannot be "
                                             "deleted (the merge was not kept: N-VORK.DAT and N-VORK.NDX are "
                                             "as they were; remove or rename it",
                                             0),
              0u)
        << endDiagnostic(result, 0);

    struct stat st {};
    ASSERT_EQ(::stat(indexPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "the attributes it had";
    if (directory) {
      EXPECT_EQ(dir.read("N-VORK.NDX/KEEP.ME"), "inside");
      ASSERT_EQ(std::remove(dir.file("N-VORK.NDX/KEEP.ME").c_str()), 0);
      ASSERT_EQ(::rmdir(indexPath.c_str()), 0);
    } else {
      EXPECT_EQ(dir.read("N-VORK.NDX"), content);
      ASSERT_EQ(std::remove(indexPath.c_str()), 0);
    }
    EXPECT_EQ(dir.read("VORK.DAT"), current);
    EXPECT_EQ(dir.read("VORK.NDX"), "the current index");
    EXPECT_EQ(dir.read("OTHER.DAT"), added);
  }

  // Deleted, but the merge may not take its name all the same, so it goes and the earlier
  // N-VORK.DAT stays: the deletion cannot be put on stable storage, or the search that follows it
  // fails and cannot tell that nothing else holds the name (the line gives the search's reason).
  struct Fault {
    const char* what;
    const char* target;  // the name whose calls fail
    FileOp op;
    int at;  // the failing call of op on target
  };
  const Fault faultsAfterDeletion[] = {
      // The directory is flushed through the merge's name.
      {"its deletion not flushed", "N-VORK.$00", FileOp::FlushDirectory, 1},
      // The first search finds what the deletion removes.
      {"the search after it failed", "N-VORK.NDX", FileOp::Find, 2},
  };
  for (const Fault& f : faultsAfterDeletion) {
    SCOPED_TRACE(f.what);
    dir.write("N-VORK.DAT", "the earlier data");
    dir.write("N-VORK.NDX", "the earlier index");
    NamedFileFaults faults(files, f.target);
    faults.failAt(f.op, f.at, EIO);
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    const RunResult result = run("OTHER", faults);
    ASSERT_EQ(faults.calls(f.op), f.at);
    EXPECT_EQ(result.end, RunEnd::IndexFailed);
    expectFailureLine("*Cannot delete the earlier N-VORK.NDX");
    EXPECT_EQ(dir.read("N-VORK.DAT"), "the earlier data");
    EXPECT_FALSE(dir.exists("N-VORK.NDX"));
    EXPECT_FALSE(dir.exists("N-VORK.$00"));
    EXPECT_EQ(endDiagnostic(result, 0),
              "N-VORK.NDX: Input/output error (the merge was not kept: N-VORK.DAT is as it was, there is no "
              "N-VORK.NDX; run rozudida again)");
    ASSERT_EQ(std::remove(dir.file("N-VORK.DAT").c_str()), 0);
  }

  // A link of that name, leading nowhere or to the current index, is deleted like any file of
  // that name; what it led to stays as it was.
  for (const char* target : {"NOWHERE.NDX", "VORK.NDX"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(::symlink(target, indexPath.c_str()), 0);
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    EXPECT_EQ(run("OTHER").end, RunEnd::Finished);
    struct stat st {};
    ASSERT_EQ(::lstat(indexPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read("N-VORK.NDX"), complete);
    EXPECT_FALSE(dir.exists("NOWHERE.NDX"));
    EXPECT_EQ(dir.read("VORK.NDX"), "the current index");
    ASSERT_EQ(std::remove(indexPath.c_str()), 0);
  }
}

TEST_F(IndexStepTest, AnIndexThatCannotBeCreatedGivesItsStatusLine) {
  dir.write("VORK.DAT", manyRecords(3));
  dir.write("OTHER.DAT", "");
  NamedFileFaults faults(files, indexTempName(0));
  faults.failAt(FileOp::Create, 1);
  EXPECT_EQ(run("OTHER", faults).end, RunEnd::IndexFailed);
  expectFailureLine("*Cannot open or Create BTREE");
  EXPECT_FALSE(dir.exists("N-VORK.NDX"));
  expectNoTemporaryIndex();
}

// The index is built under a temporary name of its own: one that is taken (here left by a run
// that was killed) is skipped and stays as it was, and is never opened as an index.
TEST_F(IndexStepTest, ATakenTemporaryNameIsSkipped) {
  dir.write("VORK.DAT", manyRecords(60));
  dir.write("OTHER.DAT", manyRecords(5));
  ASSERT_EQ(run("OTHER").end, RunEnd::Finished);
  const std::string complete = dir.read("N-VORK.NDX");
  dir.write(indexTempName(0), complete);  // an index file that must not get this run's keys
  ::mkdir(dir.file(indexTempName(1)).c_str(), 0755);
  keyboard = testing::FakeKeyboard();
  keyboard.answer('Y');
  ASSERT_EQ(run("OTHER").end, RunEnd::Finished);
  EXPECT_EQ(dir.read("N-VORK.NDX"), complete);
  EXPECT_EQ(dir.read(indexTempName(0)), complete);
  EXPECT_FALSE(dir.exists(indexTempName(2)));
  ASSERT_EQ(::rmdir(dir.file(indexTempName(1)).c_str()), 0);
  ASSERT_EQ(std::remove(dir.file(indexTempName(0)).c_str()), 0);
}

// Whichever write to the index fails, whichever reservation of space for a node the disk
// refuses, and wherever a file-size limit stops the file's growth, the run ends with the index
// failure and its line, and N-VORK.NDX is left a sound index of keys of the merged records, each
// with its own record number, closed; only when not even its header was written whole is no
// N-VORK.NDX left. The 64 keys take a split of the root leaf and a new root: a refusal there
// leaves a node that the header counts and nothing links; a limit leaves nodes, or part of one,
// past the header's length. The failure report puts both right.
TEST_F(IndexStepTest, AFailedIndexWriteLeavesASoundIndexOrNone) {
  dir.write("VORK.DAT", manyRecords(60));
  dir.write("OTHER.DAT", manyRecords(5));
  NamedFileFaults counting(files, indexTempName(0));
  ASSERT_EQ(run("OTHER", counting).end, RunEnd::Finished);
  const IndexEntries all = expectedEntries(65);
  const uint32_t length = static_cast<uint32_t>(dir.read("N-VORK.NDX").size());
  enum class Fault { FailedWrite, RefusedReserve, SizeLimit };
  for (const Fault fault : {Fault::FailedWrite, Fault::RefusedReserve, Fault::SizeLimit}) {
    // The n-th write or reservation; for a limit, n * 100 bytes.
    const int cases = fault == Fault::FailedWrite      ? counting.calls(FileOp::Write)
                      : fault == Fault::RefusedReserve ? counting.calls(FileOp::Reserve)
                                                       : static_cast<int>((length - 1) / 100);
    ASSERT_GE(cases, 3);
    for (int n = 1; n <= cases; ++n) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + ", case " + std::to_string(n));
      NamedFileFaults faults(files, indexTempName(0));
      if (fault == Fault::SizeLimit) {
        faults.limitSize(static_cast<uint32_t>(n * 100 - 90));  // 10 bytes: not even the header fits
      } else {
        faults.failAt(fault == Fault::FailedWrite ? FileOp::Write : FileOp::Reserve, n);
      }
      keyboard = testing::FakeKeyboard();
      keyboard.answer('Y');
      EXPECT_EQ(run("OTHER", faults).end, RunEnd::IndexFailed);
      const bool noHeader = fault != Fault::RefusedReserve && n == 1;
      expectFailureLine(noHeader ? "*DOS Write error" : "*DOS I/O error");
      expectNoTemporaryIndex();
      if (noHeader) {
        EXPECT_FALSE(dir.exists("N-VORK.NDX"));
        continue;
      }
      const IndexEntries left = indexContents(files, "N-VORK.NDX");  // fails unless sound
      EXPECT_TRUE(std::includes(all.begin(), all.end(), left.begin(), left.end()));
      const platform::FileHandle h = files.open("N-VORK.NDX", 0x10);  // closed: an exclusive open succeeds
      EXPECT_NE(h, platform::kNoFile);
      files.close(h);
    }
  }
  // An index that cannot be put right is taken away: here the space for the new root (the third
  // reservation, after the root leaf's and the split's new node's) is refused, which leaves the
  // split's new node unlinked, and then the cut that would drop it.
  NamedFileFaults cuts(files, indexTempName(0));
  cuts.failAt(FileOp::Truncate, 1);
  NamedFileFaults reserves(cuts, indexTempName(0));
  reserves.failAt(FileOp::Reserve, 3);
  keyboard = testing::FakeKeyboard();
  keyboard.answer('Y');
  EXPECT_EQ(run("OTHER", reserves).end, RunEnd::IndexFailed);
  expectFailureLine("*DOS I/O error");
  EXPECT_EQ(cuts.calls(FileOp::Truncate), 1);
  EXPECT_FALSE(dir.exists("N-VORK.NDX"));
  expectNoTemporaryIndex();
}

// The system's reason of a failure at the index's end reaches the stderr line, which names the
// file the failed call was about: the index under its temporary name for the one flush before the
// close, the close and the rename to N-VORK.NDX (the index then goes), N-VORK.NDX for the flush of
// its directory. An Escape in the pass whose index cannot be closed or whose directory cannot be
// flushed ends the same way, and so does an index failure whose directory cannot be flushed once
// the index has its name.
TEST_F(IndexStepTest, AFailureAtTheIndexEndNamesTheFileAndTheSystemsReason) {
  dir.write("VORK.DAT", manyRecords(60));
  dir.write("OTHER.DAT", manyRecords(5));
  struct Case {
    testing::FileOp op;
    int error;
    int escapeAtPoll;  // 0: none; 3 + n at the refresh of record n
    bool named;        // the failure comes once the index is N-VORK.NDX
    std::string advice = "run rozudida again";
    bool writeFails = false;  // before, a write of the index fails: an index failure, mended
  };
  const std::string temporary = indexTempName(0);
  for (const Case& c :
       {Case{FileOp::Flush, EIO, 0, false},
        Case{FileOp::Close, ENOSPC, 0, false, "free space on the disk and run rozudida again"},
        Case{FileOp::Replace, EACCES, 0, false}, Case{FileOp::FlushDirectory, EIO, 0, true},
        Case{FileOp::Flush, EIO, 3 + 30, false}, Case{FileOp::Close, EIO, 3 + 30, false},
        Case{FileOp::FlushDirectory, EIO, 3 + 30, true},
        Case{FileOp::FlushDirectory, EIO, 0, true, "run rozudida again", true}}) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.op) << " at poll " << c.escapeAtPoll
                                      << (c.writeFails ? " after a failed write" : ""));
    NamedFileFaults writes(files, temporary);
    if (c.writeFails) {
      writes.failAt(FileOp::Write, 2, ENOSPC);
    }
    const bool onHandle = c.op == FileOp::Flush || c.op == FileOp::Close;
    NamedFileFaults faults(writes, onHandle ? temporary : std::string(kIndexFile));
    faults.failAt(c.op, 1, c.error);
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    if (c.escapeAtPoll != 0) {
      keyboard.escapeAtPoll(c.escapeAtPoll);
    }
    const RunResult result = run("OTHER", faults);
    ASSERT_GE(writes.calls(FileOp::Write), c.writeFails ? 2 : 0);
    ASSERT_EQ(faults.calls(c.op), 1);  // the planned call was made, and failed
    EXPECT_EQ(result.end, RunEnd::IndexFailed);
    EXPECT_EQ(result.exitCode, exit_status::kIndexFailed);
    expectFailureLine("*DOS I/O error");  // the screen as it always was
    EXPECT_EQ(result.note.error, c.error);
    const std::string file = c.named ? std::string(kIndexFile) : temporary;
    const std::string left = c.named ? "N-VORK.NDX is not usable" : "there is no N-VORK.NDX";
    EXPECT_EQ(endDiagnostic(result, 0), file + ": " + std::strerror(c.error) +
                                            " (index failure \"*DOS I/O error\"; N-VORK.DAT is complete, " +
                                            left + "; " + c.advice + ")");
    EXPECT_EQ(dir.exists("N-VORK.NDX"), c.named);
    expectNoTemporaryIndex();
    std::filesystem::remove(dir.file("N-VORK.NDX"));
  }
}

}  // namespace
}  // namespace rozudida::driver
