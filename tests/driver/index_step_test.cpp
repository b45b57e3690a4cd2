// The index pass over the merge: to its end, over empty databases, and stopped by Escape.
#include "driver/index_step.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "index_step_fixture.h"

namespace rozudida::driver {
namespace {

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

}  // namespace
}  // namespace rozudida::driver
