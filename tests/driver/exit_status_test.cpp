// Every end of a run and its exit status: only a completed merge gives 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "every_enumerator.h"
#include "named_file_faults.h"

namespace rozudida::driver {
namespace {

using testing::FileOp;

// One run in a scratch directory of its own, from the files and keys a case sets up.
struct OneRun {
  // The members are initialised in the order they are declared, and files takes its path from dir,
  // so dir must stay above it.
  testing::TempDir dir;
  platform::HostFileSystem files{dir.path()};
  platform::Screen screen;
  testing::FakeDisplay display;
  testing::FakeKeyboard keyboard;
  testing::FakeClock clock;
  testing::FakeMemoryFigures memory;

  // The file system is a parameter because a case hands in a fault-injecting wrapper around files
  // rather than files itself. The path is passed on even when it is empty, which is how the "no
  // path" case reaches the usage error.
  RunResult run(std::string_view path, platform::FileSystem& fileSystem) {
    platform::Platform p{screen, display, keyboard, fileSystem, clock, memory, {std::string(path)}};
    return runMerge(p, RunOptions{});
  }
};

TEST(ExitStatusTest, EachEndHasTheStatusOfItsClass) {
  struct Case {
    const char* name;
    const char* path;
    std::function<void(OneRun&)> setUp;  // files and keys beyond VORK.DAT and OTHER.DAT
    // A null pointer here means that no call is made to fail; faultOp is then left at {} and is
    // not read.
    const char* faultyFile;              // with faultOp, whose first call on this file fails
    FileOp faultOp;
    RunEnd end;
    int status;
    int row;            // the screen row that shows how it ended
    const char* shown;  // what that row shows
  };
  // The key is captured by value, since the returned function is called from the loop, long after
  // answer has returned.
  const auto answer = [](char key) { return [key](OneRun& r) { r.keyboard.answer(key); }; };
  // Just the pointer is captured, so name must outlive the table, as the string literals passed
  // here do. The file is empty: its presence alone is to end the run.
  const auto makeFile = [](const char* name) { return [name](OneRun& r) { r.dir.write(name, ""); }; };
  // The prompt has to be answered first, or the run would end there as PromptRefused and not reach
  // the refresh that Escape is to stop.
  const auto escapeAtARefresh = [](OneRun& r) {
    r.keyboard.answer('Y');
    r.keyboard.escapeAtPoll(3);
  };
  // A failed ASSERT leaves this lambda only; the loop still goes on to the run.
  const auto noVorkDat = [](OneRun& r) { ASSERT_EQ(std::remove(r.dir.file("VORK.DAT").c_str()), 0); };
  // The directory takes the index's name on the real file system, so this failure needs no planned
  // fault and its row names no faulty file.
  const auto directoryAsIndex = [](OneRun& r) {
    r.keyboard.answer('Y');
    ASSERT_EQ(::mkdir(r.dir.file("N-VORK.NDX").c_str(), 0755), 0);
  };
  // clang-format off
  const Case cases[] = {
      // name                         path            set-up                    faulty file   call
      //   end                     status, row, what the row shows
      {"merge completed",             "OTHER",        answer('Y'),              nullptr,      {},
           RunEnd::Finished,       0, 14, "Finish:08:15:30"},
      {"fatal file error",            "OTHER",        answer('Y'),              "N-VORK.$00", FileOp::Length,
           RunEnd::FileError,      1, 23, "*Fatal file error: cannot find the length of N-VORK.$00"},
      {"no path",                     "",             {},                       nullptr,      {},
           RunEnd::Syntax,         2,  1, "Syntax:"},
      {"a full stop in the name",     "../OTHER.DAT", {},                       nullptr,      {},
           RunEnd::Syntax,         2,  1, "Syntax:"},
      {"a plus in the path",          "VORK+OTHER",   {},                       nullptr,      {},
           RunEnd::Syntax,         2,  1, "Syntax:"},
      {"data file to add not found",  "NOPE",         {},                       nullptr,      {},
           RunEnd::SourceMissing,  3,  1, "NOPE.DAT not found!!!"},
      {"earlier-version marker",      "OTHER",        makeFile("VORK.PTH"),     nullptr,      {},
           RunEnd::EarlierVersion, 3,  1, "WARNING:  A VORK 1.x VORK.PTH file has been detected!!!"},
      {"an unfinished swap",          "OTHER",        makeFile("VORKSWAP.JNL"), nullptr,      {},
           RunEnd::SwapUnfinished, 3,  1, "A VORKSWAP of this database is unfinished: run VORKSWAP!!!"},
      {"prompt refused",              "OTHER",        answer('n'),              nullptr,      {},
           RunEnd::PromptRefused,  4, 15, " Continue (Y/N) "},
      {"end of input at the prompt",  "OTHER",        {},                       nullptr,      {},
           RunEnd::PromptRefused,  4, 15, " Continue (Y/N) "},
      {"Escape at a refresh",         "OTHER",        escapeAtARefresh,         nullptr,      {},
           RunEnd::Aborted,        4,  9, "  Sort/Merge  "},
      {"no VORK.DAT",                 "OTHER",        noVorkDat,                nullptr,      {},
           RunEnd::CurrentMissing, 3,  1, "VORK.DAT not found!!!"},
      {"sort failure",                "OTHER",        answer('Y'),              "N-VORK.$00", FileOp::Create,
           RunEnd::SortFailed,     5,  2, "Code:  210"},
      {"index failure",               "OTHER",        answer('Y'),              "N-VORK.$I0", FileOp::Create,
           RunEnd::IndexFailed,    6, 23, "*Cannot open or Create BTREE"},
      {"an earlier index that cannot be deleted",
                                      "OTHER",        directoryAsIndex,         nullptr,      {},
           RunEnd::IndexFailed,    6, 23, "*Cannot delete the earlier N-VORK.NDX"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory, screen and keyboard for each case keep files, shown rows and unused keys
    // of one run out of the next.
    OneRun r;
    // Both data files are written before the set-up runs, because noVorkDat deletes one of them
    // and expects to find it.
    r.dir.write("VORK.DAT", dataRecord("11111111", "CURRENT.ZIP"));
    r.dir.write("OTHER.DAT", dataRecord("22222222", "ADDED.ZIP"));
    // A case given {} holds an empty std::function, and calling that would throw.
    if (c.setUp) {
      c.setUp(r);
    }
    // The wrapper stands in every run, with or without a fault. The null check matters because a
    // string cannot be made from a null pointer.
    NamedFileFaults faults(r.files, c.faultyFile != nullptr ? c.faultyFile : "");
    if (c.faultyFile != nullptr) {
      // The operation decides the class as much as the file does: for N-VORK.$00, a failed first
      // Length gives status 1, a failed first Create status 5.
      faults.failAt(c.faultOp, 1);
    }
    const RunResult result = r.run(c.path, faults);
    // The end is checked as well as the status because ends share statuses: a missing OTHER file
    // and a missing VORK.DAT both give 3.
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.exitCode, c.status);
    const std::string row = r.screen.rowText(c.row);
    EXPECT_NE(row.find(c.shown), std::string::npos) << row;
  }
}

TEST(ExitStatusTest, OnlyTheOperatorsStopsAreWhatAQuitSignalBringsAbout) {
  EXPECT_TRUE(isOperatorStop(RunEnd::PromptRefused));
  EXPECT_TRUE(isOperatorStop(RunEnd::Aborted));
  // Between them these ends cover the statuses 0, 1, 2, 3, 5 and 6 of the table above; the two
  // stops are its ends with status 4.
  for (const RunEnd end : {RunEnd::Syntax, RunEnd::SourceMissing, RunEnd::EarlierVersion, RunEnd::SortFailed,
                           RunEnd::IndexFailed, RunEnd::FileError, RunEnd::Finished}) {
    EXPECT_FALSE(isOperatorStop(end));
  }
}

// The catalogue that --help and the manual are held to lists every status an end gives, and the
// signals' statuses, and nothing else, in ascending order.
TEST(ExitStatusTest, TheCatalogueHoldsTheStatusOfEveryEndAndNoOther) {
  // The signals' base is put in by hand, as it is not obtained from exitStatusFor like the others.
  std::set<int> given = {exit_status::kSignalBase};
  // The ends come from isRunEnd and not from a list kept here. The set folds shared statuses
  // together, so four ends with status 3 ask for one row.
  for (const RunEnd end : testing::everyEnumerator(isRunEnd)) {
    given.insert(exitStatusFor(end));
  }
  std::vector<int> rows;
  for (const ExitStatusMeaning& row : kExitStatuses) {
    EXPECT_FALSE(row.meaning.empty()) << row.status;
    rows.push_back(row.status);
  }
  // The set is ascending and free of duplicates while rows keeps the catalogue's own order, so a
  // missing, extra, repeated or misplaced row fails: 0, 2, 1 does not equal 0, 1, 2.
  EXPECT_EQ(rows, std::vector<int>(given.begin(), given.end()));
  EXPECT_EQ(exitStatusTag(exit_status::kSortFailed), "5");
  EXPECT_EQ(exitStatusTag(exit_status::kSignalBase), "128+n");
}

}  // namespace
}  // namespace rozudida::driver
