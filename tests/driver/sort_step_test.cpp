#include "driver/sort_step.h"

#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"

namespace rozudida::driver {
namespace {

TEST(SortStep, ControlStringAndInputList) {
  EXPECT_EQ(sortControlFor("D"), "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28) NOEMS");
  for (const char* other : {"", "DD", "X", "E"}) {
    EXPECT_EQ(sortControlFor(other), "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28)") << other;
  }
  EXPECT_EQ(inputListFor("D:\\OLD\\BACKUP.DAT"), "VORK.DAT+D:\\OLD\\BACKUP.DAT");
}

class SortStepTest : public DriverTest {
 protected:
  SortStepTest() { keyboard.answer('Y'); }
};

TEST_F(SortStepTest, MissingCurrentDatabaseGivesTheFailureReport) {
  dir.write("OTHER.DAT", dataRecord("22222222", "ADDED.ZIP"));
  const std::string earlier = dataRecord("99999999", "EARLIER.ZIP");
  dir.write("N-VORK.DAT", earlier);

  const RunResult result = run("other");
  EXPECT_EQ(result.end, RunEnd::SortFailed);
  EXPECT_EQ(result.exitCode, exit_status::kSortFailed);
  // Six lines from row 1 over the top of the frame, in the console's colours.
  const char* lines[] = {"Critical Error in Sort Routine!!!", "Code:  214",           "",
                         "Please contact VORK Support",       "NumRecs returns:  0 ", ""};
  for (int row = 1; row <= 6; ++row) {
    expectCells(row, 1, lines[row - 1], kConsole);
  }
  EXPECT_EQ(screen.cell(3, 2).character, 0xBA);  // an empty line leaves the frame where it stands
  EXPECT_EQ(screen.cursorRow(), 20);
  EXPECT_EQ(screen.cursorColumn(), 1);
  expectCells(9, 33, "  Sort/Merge  ", kAlert);
  EXPECT_EQ(dir.read("N-VORK.DAT"), earlier);
  EXPECT_EQ(dir.read("OTHER.DAT"), dataRecord("22222222", "ADDED.ZIP"));
  EXPECT_FALSE(dir.exists("N-VORK.NDX"));
}

TEST_F(SortStepTest, SuccessErasesTheProgressLineAndShowsTheTotal) {
  dir.write("VORK.DAT", dataRecord("BBBBBBBB", "B.ZIP") + dataRecord("DDDDDDDD", "D.ZIP"));
  dir.write("OTHER.DAT", dataRecord("AAAAAAAA", "A.ZIP") + dataRecord("BBBBBBBB", "B2.ZIP") + "partial");
  const RunResult result = run(std::vector<std::string>{"OTHER", "d"});
  EXPECT_EQ(result.end, RunEnd::Finished);
  EXPECT_EQ(dir.read("N-VORK.DAT"), dataRecord("AAAAAAAA", "A.ZIP") + dataRecord("BBBBBBBB", "B.ZIP") +
                                        dataRecord("BBBBBBBB", "B2.ZIP") + dataRecord("DDDDDDDD", "D.ZIP"));
  EXPECT_EQ(rowText(22), std::string(80, ' '));
  expectCells(13, 52, "Total: 4", kPanel);
}

}  // namespace
}  // namespace rozudida::driver
