// When the merge and the index take their names: only once on stable storage and in order, with
// the line for a second signal prepared for each moment, and never "Finish:" before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/end_diagnostic.h"
#include "driver/index_step.h"
#include "index_step_fixture.h"
#include "named_file_faults.h"
#include "platform/forwarding_file_system.h"
#include "platform/handle_names.h"
#include "platform/signal_end_line.h"

namespace rozudida::driver {
namespace {

using testing::FileOp;

// Logs, in order, the calls that decide what a crash of the machine leaves: deletions, renames,
// flushes of files (by the name they were opened or created under) and of directories; and, for
// each, the line prepared for a second signal as the call begins (that the marked merge can be
// named, and that it cannot).
class DurabilityLog final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::vector<std::string> calls;
  std::map<std::string, std::pair<std::string, std::string>> linesAtFirst;  // by call

  // The line prepared when `call` was first made.
  std::string lineAt(const std::string& call, bool mergeRemoved = false) const {
    const auto found = linesAtFirst.find(call);
    return found == linesAtFirst.end() ? "<no such call>"
                                       : (mergeRemoved ? found->second.second : found->second.first);
  }

  platform::FileHandle open(std::string_view name, uint8_t mode) override {
    // Opens change nothing on the disk: only the line prepared at them is kept.
    noteLine("open " + std::string(name));
    return names_.opened(inner().open(name, mode), name);
  }
  platform::FileHandle create(std::string_view name, const platform::NewFileRights& rights) override {
    log("create " + std::string(name));
    return names_.opened(inner().create(name, rights), name);
  }
  bool flush(platform::FileHandle h) override {
    log("flush " + names_.nameOf(h));
    return inner().flush(h);
  }
  bool startFlush(platform::FileHandle h) override {
    log("start flush " + names_.nameOf(h));
    return inner().startFlush(h);
  }
  bool flushDirectory(std::string_view name) override {
    log("flush directory");
    return inner().flushDirectory(name);
  }
  int remove(std::string_view name) override {
    log("remove " + std::string(name));
    return inner().remove(name);
  }
  bool replace(std::string_view from, std::string_view to) override {
    log("rename " + std::string(from) + " " + std::string(to));
    return inner().replace(from, to);
  }

 private:
  void log(const std::string& call) {
    calls.push_back(call);
    noteLine(call);
  }
  void noteLine(const std::string& call) {
    linesAtFirst.emplace(call, std::pair(platform::preparedSignalEndLine(SIGTERM, false),
                                         platform::preparedSignalEndLine(SIGTERM, true)));
  }

  platform::HandleNames names_;
};

// The merge takes the name N-VORK.DAT only once it is on stable storage and the earlier N-VORK.NDX
// is gone, that too on stable storage; the index takes N-VORK.NDX only once it is on stable storage
// and the merge's name is. Each name is flushed before anything relies on it: so at no instant,
// a power cut included, does N-VORK.NDX stand beside other data than it indexes, or a name lead to
// data the disk may not hold. Escape typed during the sort (read at the first refresh after it)
// keeps that order too: the earlier index goes, the merge takes its name, and no index is begun.
TEST_F(IndexStepTest, TheNewFilesTakeTheirNamesOnlyOnceFlushedAndInOrder) {
  const std::string merged = manyRecords(60);
  struct Case {
    const char* what;
    int escapeAtPoll;  // 0: none; 3 the first refresh after the sort, 3 + n record n
    RunEnd end;
    std::vector<std::string> calls;  // from the sort's end on
  };
  // The merge's flush starts behind the pass, once the earlier index is gone: an Escape before the
  // pass flushes it only to name it.
  const std::vector<std::string> dataNamed = {"remove N-VORK.NDX", "flush directory", "flush N-VORK.$00",
                                              "rename N-VORK.$00 N-VORK.DAT", "flush directory"};
  std::vector<std::string> passBegun = dataNamed;
  passBegun.insert(passBegun.begin() + 2, "start flush N-VORK.$00");
  std::vector<std::string> finished = passBegun;
  for (const char* call : {"flush N-VORK.$I0", "rename N-VORK.$I0 N-VORK.NDX", "flush directory"}) {
    finished.emplace_back(call);
  }
  std::vector<std::string> stopped = passBegun;
  for (const char* call : {"flush N-VORK.$I0", "rename N-VORK.$I0 N-VORK.NDX", "flush directory"}) {
    stopped.emplace_back(call);
  }
  const Case cases[] = {
      {"to the end", 0, RunEnd::Finished, finished},
      {"Escape typed during the sort", 3, RunEnd::Aborted, dataNamed},
      {"Escape in the pass", 3 + 30, RunEnd::Aborted, stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("VORK.DAT", merged);
    dir.write("OTHER.DAT", "");
    dir.write("N-VORK.DAT", "the earlier data");
    dir.write("N-VORK.NDX", "the earlier index");
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    if (c.escapeAtPoll != 0) {
      keyboard.escapeAtPoll(c.escapeAtPoll);
    }
    DurabilityLog log(files);
    const RunResult result = run("OTHER", log);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.note.left, FilesLeft::Merged);
    // The sort's own calls come before: from the earlier index's removal on.
    std::vector<std::string> calls;
    std::copy_if(std::find(log.calls.begin(), log.calls.end(), "remove N-VORK.NDX"), log.calls.end(),
                 std::back_inserter(calls),
                 [](const std::string& call) { return !call.starts_with("create "); });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(mergedRecords().size(), 60u);
    EXPECT_FALSE(dir.exists("N-VORK.$00"));
    expectNoTemporaryIndex();
    if (c.escapeAtPoll == 3) {
      // No index, not the earlier one, and the panel of the sort: no refresh was drawn after it.
      EXPECT_FALSE(dir.exists("N-VORK.NDX"));
      expectCells(9, 33, "  Sort/Merge  ", kAlert);
      EXPECT_EQ(result.exitCode, exit_status::kOperatorStop);
      EXPECT_EQ(
          endDiagnostic(result, 0),
          "stopped by the operator; N-VORK.DAT is complete, there is no N-VORK.NDX (run rozudida again)");
    } else {
      EXPECT_EQ(indexContents(files, "N-VORK.NDX"), expectedEntries(c.end == RunEnd::Finished ? 60 : 29));
    }
  }
}

// A second request to end, or a fault, ends the process at once with the line prepared for the
// moment it comes, which says what the handler leaves: the run keeps it prepared as its files
// change. At the end of a stop it is the line the run's own end gives.
TEST_F(IndexStepTest, TheLineForASecondSignalIsPreparedForEachMoment) {
  platform::rememberSignalNames();
  const std::string stopped = "rozudida: stopped by signal 15 (" + std::string(strsignal(SIGTERM)) + ")";
  dir.write("VORK.DAT", manyRecords(60));
  dir.write("OTHER.DAT", "");
  DurabilityLog log(files);
  const RunResult result = runOverEarlierPair(log, 3 + 30);
  ASSERT_EQ(result.end, RunEnd::Aborted);
  EXPECT_EQ(log.lineAt("create N-VORK.$00"), stopped + "; nothing was written\n");
  EXPECT_EQ(log.lineAt("open N-VORK.$00"),
            stopped +
                "; the merge was not kept: N-VORK.DAT and N-VORK.NDX are as they were (run rozudida "
                "again)\n");
  EXPECT_EQ(log.lineAt("remove N-VORK.NDX"),
            stopped +
                "; the merge was not kept: N-VORK.DAT is as it was, the earlier N-VORK.NDX was being "
                "deleted (run rozudida again)\n");
  // The handler names the merge from here on, or removes it when it cannot flush it.
  const std::string named =
      stopped + "; N-VORK.DAT is complete, there is no N-VORK.NDX (run rozudida again)\n";
  EXPECT_EQ(log.lineAt("start flush N-VORK.$00"), named);
  EXPECT_EQ(log.lineAt("create N-VORK.$I0"), named);
  EXPECT_EQ(log.lineAt("create N-VORK.$I0", true),
            stopped +
                "; the merge was not kept: N-VORK.DAT is as it was, there is no N-VORK.NDX (run "
                "rozudida again)\n");
  EXPECT_EQ(log.lineAt("rename N-VORK.$I0 N-VORK.NDX"), named);
  EXPECT_EQ(platform::preparedSignalEndLine(SIGTERM, false),
            "rozudida: " + endDiagnostic(result, SIGTERM) + "\n");

  // The other stops and the end.
  for (const int escapeAt : {3, 3 + 61, 0}) {
    SCOPED_TRACE(escapeAt);
    const RunResult other = runOverEarlierPair(files, escapeAt);
    if (escapeAt != 0) {
      ASSERT_EQ(other.end, RunEnd::Aborted);
      EXPECT_EQ(platform::preparedSignalEndLine(SIGTERM, false),
                "rozudida: " + endDiagnostic(other, SIGTERM) + "\n");
    } else {
      ASSERT_EQ(other.end, RunEnd::Finished);
      EXPECT_EQ(platform::preparedSignalEndLine(SIGTERM, false),
                stopped + " at the end; N-VORK.DAT and N-VORK.NDX are complete\n");
    }
  }
}

TEST_F(IndexStepTest, FinishComesOnlyOnceTheIndexIsOnStableStorage) {
  dir.write("VORK.DAT", manyRecords(60));
  dir.write("OTHER.DAT", manyRecords(5));
  // The index is flushed before it is closed and takes its name, and its directory after; either
  // failing is an index failure, never "Finish:".
  for (const FileOp op : {FileOp::Flush, FileOp::Replace, FileOp::FlushDirectory}) {
    SCOPED_TRACE(static_cast<int>(op));
    NamedFileFaults faults(files, op == FileOp::Flush ? indexTempName(0) : std::string(kIndexFile));
    faults.failAt(op, 1);
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    const RunResult result = run("OTHER", faults);
    EXPECT_EQ(result.end, RunEnd::IndexFailed);
    EXPECT_EQ(result.exitCode, exit_status::kIndexFailed);
    expectFailureLine("*DOS I/O error");
    expectCells(14, 42, std::string(15, ' '), kPanel);
    expectNoTemporaryIndex();
    EXPECT_EQ(dir.read("VORK.DAT"), manyRecords(60));
    EXPECT_EQ(dir.read("OTHER.DAT"), manyRecords(5));
    if (op != FileOp::FlushDirectory) {
      // An index that may not be on stable storage never takes the name.
      EXPECT_FALSE(dir.exists("N-VORK.NDX"));
      continue;
    }
    // Every key is in it all the same, and it is closed.
    EXPECT_EQ(indexContents(files, "N-VORK.NDX"), expectedEntries(65));
    const platform::FileHandle h = files.open("N-VORK.NDX", 0x10);
    EXPECT_NE(h, platform::kNoFile);
    files.close(h);
    ASSERT_EQ(std::remove(dir.file("N-VORK.NDX").c_str()), 0);
  }
  // The merge takes its name once flushed, and its directory is flushed after: a failure of any of
  // these is a fatal file error, never "Finish:", and no index is left beside N-VORK.DAT. Until the
  // rename the merge goes and the earlier N-VORK.DAT stays; after it, N-VORK.DAT is the merge,
  // which is on stable storage, but nothing may rely on its name.
  struct MergeCase {
    const char* fault;
    const char* file;  // the file faulted
    FileOp op;
    const char* line;
    bool merged;  // N-VORK.DAT is the merge afterwards
  };
  const MergeCase mergeCases[] = {
      {"the merge's flush", "N-VORK.$00", FileOp::Flush,
       "*Fatal file error: cannot flush N-VORK.$00: ", false},
      {"its rename", "N-VORK.DAT", FileOp::Replace,
       "*Fatal file error: cannot rename N-VORK.$00 to N-VORK.DAT: ", false},
      {"its directory's flush", "N-VORK.DAT", FileOp::FlushDirectory,
       "*Fatal file error: cannot flush the directory of N-VORK.DAT: ", true},
  };
  for (const MergeCase& c : mergeCases) {
    SCOPED_TRACE(c.fault);
    NamedFileFaults faults(files, c.file);
    faults.failAt(c.op, 1, EIO);
    const RunResult result = runOverEarlierPair(faults);
    expectFileErrorReport(result, std::string(c.line) + std::strerror(EIO),
                          c.merged
                              ? "N-VORK.DAT is complete, there is no N-VORK.NDX."
                              : "The merge was not kept: N-VORK.DAT is as it was, there is no N-VORK.NDX.");
    expectCells(14, 42, std::string(15, ' '), kPanel);
    EXPECT_FALSE(dir.exists("N-VORK.NDX"));
    EXPECT_FALSE(dir.exists("N-VORK.$00"));
    expectNoTemporaryIndex();
    if (c.merged) {
      EXPECT_EQ(mergedRecords().size(), 65u);
    } else {
      EXPECT_EQ(dir.read("N-VORK.DAT"), "the earlier data");
    }
  }
}

}  // namespace
}  // namespace rozudida::driver
