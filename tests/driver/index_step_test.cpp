#include "driver/index_step.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "driver/end_diagnostic.h"
#include "driver_fixture.h"
#include "index_contents.h"
#include "named_file_faults.h"
#include "platform/error_text.h"
#include "platform/forwarding_file_system.h"
#include "platform/handle_names.h"
#include "platform/signal_end_line.h"

namespace rozudida::driver {
namespace {

using testing::FileOp;

class IndexStepTest : public DriverTest {
 protected:
  IndexStepTest() {
    clock = testing::FakeClock({"08:15:30", "09:42:07"});
    keyboard.answer('Y');
  }

  // n records with distinct keys in ascending order, a few without a key.
  static std::string manyRecords(int n) {
    std::string bytes;
    for (int i = 1; i <= n; ++i) {
      char key[9];
      std::snprintf(key, sizeof key, "%08X", 0x10000000 + i * 7);
      char name[13];
      std::snprintf(name, sizeof name, "F%07u.ZIP", static_cast<unsigned>(i) % 10000000u);
      bytes += dataRecord(i % 50 == 0 ? "00000000" : key, name);
    }
    return bytes;
  }

  std::vector<dbfiles::DataRecord> mergedRecords() const {
    const std::string bytes = dir.read("N-VORK.DAT");
    std::vector<dbfiles::DataRecord> records;
    for (size_t at = 0; at + dbfiles::kDataRecordSize <= bytes.size(); at += dbfiles::kDataRecordSize) {
      records.push_back(dbfiles::decodeDataRecord(std::span<const std::byte, dbfiles::kDataRecordSize>(
          reinterpret_cast<const std::byte*>(bytes.data() + at), dbfiles::kDataRecordSize)));
    }
    return records;
  }

  // The entries an index over the first `upTo` merged records holds, in key order.
  IndexEntries expectedEntries(size_t upTo) const { return indexEntriesOf(dir.read("N-VORK.DAT"), upTo); }

  // The names the index is built under before it takes its own: none is left at any end.
  void expectNoTemporaryIndex() const {
    for (int attempt = 0; attempt < kIndexTempNames; ++attempt) {
      EXPECT_FALSE(dir.exists(indexTempName(attempt))) << indexTempName(attempt);
    }
  }

  // A run over an earlier pair (N-VORK.DAT and N-VORK.NDX of other data), through `fileSystem`,
  // with Escape at refresh `escapeAtPoll` (0: none).
  RunResult runOverEarlierPair(platform::FileSystem& fileSystem, int escapeAtPoll = 0) {
    dir.write("N-VORK.DAT", "the earlier data");
    dir.write("N-VORK.NDX", "the earlier index");
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    if (escapeAtPoll != 0) {
      keyboard.escapeAtPoll(escapeAtPoll);
    }
    screen = platform::Screen();
    return run("OTHER", fileSystem);
  }

  // The fatal file-error report: its line, and below it what is left.
  void expectFileErrorReport(const RunResult& result, std::string_view line, std::string_view left) const {
    EXPECT_EQ(result.end, RunEnd::FileError);
    EXPECT_EQ(result.exitCode, exit_status::kFileError);
    expectCells(23, 1, line, kConsole);
    expectCells(24, 1, left, kConsole);
  }

  void expectFailureLine(std::string_view line) const {
    // Below the erased progress line, at row 23; the cursor stays under it.
    expectCells(23, 1, line, kConsole);
    EXPECT_EQ(screen.cursorRow(), 24);
    EXPECT_EQ(screen.cursorColumn(), 1);
  }
};

TEST_F(IndexStepTest, FullRunIndexesEveryKeyedRecordAndShowsTheFinalPanel) {
  // The last merged record carries the no-key marker: every other key sorts below "0".
  dir.write("VORK.DAT", dataRecord("        ", "BLANKS.ZIP") + dataRecord(" AB12   ", "CURRENT.ZIP") +
                            dataRecord("00000000", "NOKEY.ZIP"));
  dir.write("OTHER.DAT", dataRecord("!!!!0001", "BANG.ZIP") + dataRecord(" AB12   ", "ADDED.ZIP"));
  // A read-only index left by an earlier run is deleted and built anew.
  dir.write("N-VORK.NDX", "stale");
  ASSERT_EQ(::chmod(dir.file("N-VORK.NDX").c_str(), 0444), 0);

  const RunResult result = run("OTHER");
  ASSERT_EQ(result.end, RunEnd::Finished);
  EXPECT_EQ(result.exitCode, 0);

  using namespace std::string_literals;
  const IndexEntries expected = {
      {"\x01\0\0\0        "s, 1},
      {"!!!!0001\x04\0\0\0"s, 4},
      {"AB12\x02\0\0\0    "s, 2},
      {"AB12\x03\0\0\0    "s, 3},
  };
  EXPECT_EQ(indexContents(files, "N-VORK.NDX"), expected);
  expectNoTemporaryIndex();

  // The final panel: record number count + 1, the last record read (even without a key), Finish.
  expectCells(9, 33, "   Indexing   ", kAlert);
  expectCells(13, 15, "00000000", kPanel);
  expectCells(13, 25, "NOKEY.ZIP   ", kPanel);
  expectCells(13, 38, " 6", kPanel);
  expectCells(13, 52, "Total: 5", kPanel);
  expectCells(14, 20, "Start:08:15:30", kPanel);
  expectCells(14, 42, "Finish:09:42:07", kPanel);
  EXPECT_EQ(screen.cursorRow(), 20);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(keyboard.polls(), 3 + 5 + 1);  // start-up twice, indexing, one per record, final
}

TEST_F(IndexStepTest, EmptyDatabasesGiveAnIndexOfJustTheHeader) {
  dir.write("VORK.DAT", "");
  dir.write("OTHER.DAT", std::string(37, 'x'));  // no whole record
  const RunResult result = run("OTHER");
  ASSERT_EQ(result.end, RunEnd::Finished);
  EXPECT_EQ(dir.read("N-VORK.NDX").size(), 16u);
  EXPECT_TRUE(indexContents(files, "N-VORK.NDX").empty());
  expectCells(13, 38, " 1", kPanel);
  expectCells(13, 52, "Total: 0", kPanel);
  expectCells(14, 42, "Finish:09:42:07", kPanel);
}

TEST_F(IndexStepTest, EscapeDuringThePassLeavesTheKeysBeforeIt) {
  dir.write("VORK.DAT", manyRecords(300));
  dir.write("OTHER.DAT", manyRecords(150));
  struct Case {
    int poll;           // refreshes: 1 and 2 start-up, 3 indexing, 3 + n record n, 454 final
    size_t recordsIn;   // records whose keys reach the index
    const char* shown;  // record number on the panel
  };
  const Case cases[] = {{3 + 1, 0, " 0"}, {3 + 200, 199, " 199"}, {3 + 450, 449, " 449"}, {454, 450, " 450"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.poll);
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    keyboard.escapeAtPoll(c.poll);
    const RunResult result = run("OTHER");
    EXPECT_EQ(result.end, RunEnd::Aborted);
    EXPECT_EQ(result.exitCode, exit_status::kOperatorStop);
    EXPECT_EQ(indexContents(files, "N-VORK.NDX"), expectedEntries(c.recordsIn));
    expectNoTemporaryIndex();
    EXPECT_EQ(screen.cursorRow(), 20);
    EXPECT_EQ(screen.cursorColumn(), 1);
    // The refresh that read Escape drew nothing: the panel is the one before it.
    expectCells(13, 38, c.shown, kPanel);
    expectCells(14, 42, std::string(15, ' '), kPanel);  // no finish time drawn
    // Both files closed by the quit path: an exclusive open succeeds.
    for (const char* name : {"N-VORK.DAT", "N-VORK.NDX"}) {
      const platform::FileHandle h = files.open(name, 0x10);
      EXPECT_NE(h, platform::kNoFile) << name;
      files.close(h);
    }
  }
}

// Past the node cache's size (about 5,000 nodes; 200,000 keys make some 10,000), nodes have gone
// out to the file before the Escape: what the close writes then completes a sound index.
TEST_F(IndexStepTest, EscapeAfterTheNodeCacheHasWrittenOutLeavesASoundIndex) {
  dir.write("VORK.DAT", manyRecords(120000));
  dir.write("OTHER.DAT", manyRecords(80000));
  keyboard.escapeAtPoll(3 + 190000);
  const RunResult result = run("OTHER");
  EXPECT_EQ(result.end, RunEnd::Aborted);
  EXPECT_EQ(indexContents(files, "N-VORK.NDX"), expectedEntries(189999));
  expectNoTemporaryIndex();
}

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

  // Deleted, but its deletion cannot be put on stable storage: the merge goes all the same, and
  // the earlier N-VORK.DAT stays.
  dir.write("N-VORK.DAT", "the earlier data");
  dir.write("N-VORK.NDX", "the earlier index");
  {
    NamedFileFaults faults(files, "N-VORK.$00");  // the directory is flushed through the merge's name
    faults.failAt(FileOp::FlushDirectory, 1, EIO);
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    const RunResult result = run("OTHER", faults);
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
