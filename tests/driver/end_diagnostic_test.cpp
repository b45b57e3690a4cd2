// The line on standard error for the ends of the index step and for failures the host cannot be
// made to give (a fault of a chosen call, without an errno), in-process.
#include "driver/end_diagnostic.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "driver/index_step.h"
#include "driver_fixture.h"
#include "faulty_file_system.h"
#include "named_file_faults.h"

namespace rozudida::driver {
namespace {

using testing::FileOp;

class EndDiagnosticTest : public DriverTest {
 protected:
  // n records with distinct keys in ascending order.
  static std::string records(int n) {
    std::string bytes;
    for (int i = 1; i <= n; ++i) {
      char key[9];
      std::snprintf(key, sizeof key, "%08X", 0x10000000 + i * 7);
      bytes += dataRecord(key, "F.ZIP");
    }
    return bytes;
  }
};

TEST_F(EndDiagnosticTest, EachMomentAndFaultOfTheRunHasItsLine) {
  dir.write("VORK.DAT", records(300));
  dir.write("OTHER.DAT", records(150));
  struct Case {
    const char* name;
    int escapeAtPoll;  // refreshes: 1 and 2 start-up, 3 indexing, 3 + n record n, 454 final; 0: none
    std::function<void(NamedFileFaults&)> fault;  // on the faulted file's calls, or none
    const char* faulted;                          // the file the fault is on
    int quitSignal;
    RunEnd end;
    std::string line;
  };
  const Case cases[] = {
      {"Escape at the indexing refresh", 3, nullptr, "N-VORK.DAT", 0, RunEnd::Aborted,
       "stopped by the operator; N-VORK.DAT is complete, there is no N-VORK.NDX (run rozudida again)"},
      {"Escape in the pass", 3 + 200, nullptr, "N-VORK.DAT", 0, RunEnd::Aborted,
       "stopped by the operator; N-VORK.DAT is complete, N-VORK.NDX holds the keys of 199 of 450 records and "
       "is not usable (run rozudida again)"},
      {"a quit signal in the pass", 3 + 2, nullptr, "N-VORK.DAT", SIGTERM, RunEnd::Aborted,
       "stopped by signal 15 (Terminated); N-VORK.DAT is complete, N-VORK.NDX holds the keys of 1 of 450 "
       "records and is not usable (run rozudida again)"},
      {"Escape at the final refresh", 454, nullptr, "N-VORK.DAT", 0, RunEnd::Aborted,
       "stopped by the operator at the end; N-VORK.DAT and N-VORK.NDX are complete"},
      {"a read of the merge in the pass fails", 0, [](NamedFileFaults& f) { f.failReadsOf(2 * 38); },
       "N-VORK.$00", 0, RunEnd::FileError,
       "N-VORK.$00: cannot read record 3 of N-VORK.$00 (the merge was not kept: N-VORK.DAT is as it was, "
       "there is no N-VORK.NDX; run rozudida again)"},
      // The output is written under N-VORK.$00: the line names the file the operator knows.
      {"the merged output's write fails", 0, [](NamedFileFaults& f) { f.failAt(FileOp::Write, 1); },
       "N-VORK.$00", 0, RunEnd::SortFailed,
       "N-VORK.DAT: a write, or the flush to the disk, failed (sort code 241; the current files are "
       "unchanged)"},
      {"the new index cannot be created", 0, [](NamedFileFaults& f) { f.failAt(FileOp::Create, 1); },
       "N-VORK.$I0", 0, RunEnd::IndexFailed,
       "N-VORK.$I0: cannot be created (index failure \"*Cannot open or Create BTREE\"; N-VORK.DAT is "
       "complete, there is no N-VORK.NDX; run rozudida again)"},
      {"the new index's header cannot be written", 0, [](NamedFileFaults& f) { f.failAt(FileOp::Write, 1); },
       "N-VORK.$I0", 0, RunEnd::IndexFailed,
       "N-VORK.$I0: its header cannot be written (index failure \"*DOS Write error\"; N-VORK.DAT is "
       "complete, there is no N-VORK.NDX; run rozudida again)"},
      {"a write of the index fails", 0, [](NamedFileFaults& f) { f.failAt(FileOp::Write, 2); }, "N-VORK.$I0",
       0, RunEnd::IndexFailed,
       "N-VORK.$I0: a node or the header cannot be read or written (index failure \"*DOS I/O error\"; "
       "N-VORK.DAT is complete, "
       "N-VORK.NDX is not usable; run rozudida again)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    if (c.escapeAtPoll != 0) {
      keyboard.escapeAtPoll(c.escapeAtPoll);
    }
    NamedFileFaults faults(files, c.faulted);
    if (c.fault) {
      c.fault(faults);
    }
    const RunResult result = run("OTHER", faults);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(endDiagnostic(result, c.quitSignal), c.line);
    std::remove(dir.file("N-VORK.DAT").c_str());
    std::remove(dir.file("N-VORK.NDX").c_str());
  }
}

// A call that fails with a reason gives that reason to the line, whatever the call: a close (of
// an input, the output, a work file, the index), a deletion, the directory search, a read of
// standard input.
TEST_F(EndDiagnosticTest, TheFailedCallsOwnReasonReachesTheLine) {
  // Out of key order, so that a small load sorts through work files.
  const std::string ascending = records(300);
  std::string descending;
  for (size_t at = ascending.size(); at > 0; at -= 38) {
    descending += ascending.substr(at - 38, 38);
  }
  dir.write("VORK.DAT", descending);
  dir.write("OTHER.DAT", records(150));
  constexpr uint64_t kRunsLoad = 100 * (38 + 36);  // 450 records make five runs
  struct Case {
    const char* name;
    const char* faulted;
    FileOp op;
    int nth;  // -1: the last such call of a run without the fault
    uint64_t load;
    RunEnd end;
    std::string line;
  };
  const std::string unchanged = "; the current files are unchanged)";
  const Case cases[] = {
      {"an input cannot be closed", "OTHER.DAT", FileOp::Close, -1, 0, RunEnd::SortFailed,
       "OTHER.DAT: Input/output error (sort code 220" + unchanged},
      {"the output cannot be closed after a single load", "N-VORK.$00", FileOp::Close, 1, 0,
       RunEnd::SortFailed, "N-VORK.DAT: Input/output error (sort code 307" + unchanged},
      {"a run cannot be closed after its load", "SW000001.002", FileOp::Close, 1, kRunsLoad,
       RunEnd::SortFailed, "SW000001.002: Input/output error (sort code 307" + unchanged},
      {"a run cannot be closed after the merge", "SW000001.002", FileOp::Close, 2, kRunsLoad,
       RunEnd::SortFailed, "SW000001.002: Input/output error (sort code 311" + unchanged},
      {"the output cannot be closed after the merge", "N-VORK.$00", FileOp::Close, 1, kRunsLoad,
       RunEnd::SortFailed, "N-VORK.DAT: Input/output error (sort code 231" + unchanged},
      {"a run cannot be deleted", "SW000001.003", FileOp::Remove, 1, kRunsLoad, RunEnd::SortFailed,
       "SW000001.003: Input/output error (sort code 312" + unchanged},
      {"the index cannot be closed", "N-VORK.$I0", FileOp::Close, 1, 0, RunEnd::IndexFailed,
       "N-VORK.$I0: Input/output error (index failure \"*DOS I/O error\"; N-VORK.DAT is complete, there is "
       "no N-VORK.NDX; run rozudida again)"},
      {"the search for the file to add fails", "OTHER.DAT", FileOp::Find, 1, 0, RunEnd::SourceMissing,
       "OTHER.DAT: Input/output error (give the path of the database to add, without .DAT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options.sortMemoryLoad = c.load;
    int nth = c.nth;
    if (nth < 0) {
      keyboard = testing::FakeKeyboard();
      keyboard.answer('Y');
      NamedFileFaults counting(files, c.faulted);
      ASSERT_EQ(run("OTHER", counting).end, RunEnd::Finished);
      nth = counting.calls(c.op);
      std::remove(dir.file("N-VORK.DAT").c_str());
      std::remove(dir.file("N-VORK.NDX").c_str());
    }
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    NamedFileFaults faults(files, c.faulted);
    faults.failAt(c.op, nth, EIO);
    const RunResult result = run("OTHER", faults);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(endDiagnostic(result, 0), c.line);
    std::remove(dir.file("N-VORK.DAT").c_str());
    std::remove(dir.file("N-VORK.NDX").c_str());
  }
  options.sortMemoryLoad = 0;
  keyboard = testing::FakeKeyboard();
  keyboard.failReadsWith(EIO);
  const RunResult result = run("OTHER");
  EXPECT_EQ(result.end, RunEnd::PromptRefused);
  EXPECT_EQ(endDiagnostic(result, 0),
            "standard input: Input/output error (no answer to the FCBS=32,32 prompt; nothing was written)");
}

// The file to add is not found by the directory search but opens (the search itself failed, as
// one does without the memory to read the directory, or another program renamed the file
// meanwhile): the line does not say it does not exist.
TEST_F(EndDiagnosticTest, AFileThatTheSearchMissedButThatOpensIsNotCalledMissing) {
  dir.write("VORK.DAT", records(3));
  dir.write("OTHER.DAT", records(2));
  testing::FaultyFileSystem faults(files);
  faults.failAt(FileOp::Find, 1);
  keyboard.answer('Y');
  const RunResult result = run("OTHER", faults);
  ASSERT_EQ(faults.count(FileOp::Find), 1);
  ASSERT_EQ(result.end, RunEnd::SourceMissing);
  EXPECT_EQ(endDiagnostic(result, 0),
            "OTHER.DAT: the directory search did not find it, yet it opens (run rozudida again)");
}

TEST_F(EndDiagnosticTest, FinishHasNoLine) {
  dir.write("VORK.DAT", records(3));
  dir.write("OTHER.DAT", records(2));
  keyboard.answer('Y');
  const RunResult result = run("OTHER");
  ASSERT_EQ(result.end, RunEnd::Finished);
  EXPECT_EQ(endDiagnostic(result, 0), "");
}

}  // namespace
}  // namespace rozudida::driver
