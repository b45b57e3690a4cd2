#include "driver/sort_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

#include "driver_fixture.h"
#include "platform/forwarding_file_system.h"

namespace rozudida::driver {
namespace {

TEST(SortStep, ControlStringAndInputList) {
  EXPECT_EQ(sortControlFor("D"), "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28) NOEMS");
  // DD begins with the option letter yet gets no NOEMS: the whole argument has to match.
  for (const char* other : {"", "DD", "X", "E"}) {
    EXPECT_EQ(sortControlFor(other), "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28)") << other;
  }
  EXPECT_EQ(inputListFor("D:\\OLD\\BACKUP.DAT"), "VORK.DAT+D:\\OLD\\BACKUP.DAT");
}

class SortStepTest : public DriverTest {
 protected:
  SortStepTest() { keyboard.answer('Y'); }
};

// Removes a file while the prompt waits, as another program may, then answers Y.
class RemovesWhileThePromptWaits final : public platform::Keyboard {
 public:
  explicit RemovesWhileThePromptWaits(std::string path) : path_(std::move(path)) {}
  std::optional<platform::Key> pollKey() override { return std::nullopt; }
  std::optional<platform::Key> waitKey() override {
    EXPECT_EQ(std::remove(path_.c_str()), 0);
    return platform::Key{'Y', 0};
  }

 private:
  std::string path_;
};

// VORK.DAT was there for the checks before the prompt, and is gone when the sort opens it.
TEST_F(SortStepTest, ACurrentDatabaseGoneAfterTheChecksGivesTheFailureReport) {
  dir.write("VORK.DAT", dataRecord("11111111", "CURRENT.ZIP"));
  dir.write("OTHER.DAT", dataRecord("22222222", "ADDED.ZIP"));
  const std::string earlier = dataRecord("99999999", "EARLIER.ZIP");
  dir.write("N-VORK.DAT", earlier);

  RemovesWhileThePromptWaits removes(dir.file("VORK.DAT"));
  platform::Platform p{screen, display, removes, files, clock, memory, {"other"}};
  const RunResult result = runMerge(p, options);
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
  // The trailing "partial" is shorter than a record and must not reach the output: two whole
  // records from either file give Total: 4.
  dir.write("OTHER.DAT", dataRecord("AAAAAAAA", "A.ZIP") + dataRecord("BBBBBBBB", "B2.ZIP") + "partial");
  const RunResult result = run(std::vector<std::string>{"OTHER", "d"});
  EXPECT_EQ(result.end, RunEnd::Finished);
  EXPECT_EQ(dir.read("N-VORK.DAT"), dataRecord("AAAAAAAA", "A.ZIP") + dataRecord("BBBBBBBB", "B.ZIP") +
                                        dataRecord("BBBBBBBB", "B2.ZIP") + dataRecord("DDDDDDDD", "D.ZIP"));
  EXPECT_EQ(rowText(22), std::string(80, ' '));
  expectCells(13, 52, "Total: 4", kPanel);
}

// A request to end that comes while the sort writes N-VORK.DAT: it raises the cancel flag at the
// first block written, as the signal handler would.
class CancelsAtTheFirstWrite final : public platform::ForwardingFileSystem {
 public:
  CancelsAtTheFirstWrite(platform::FileSystem& inner, std::atomic<bool>& cancel)
      : ForwardingFileSystem(inner), cancel_(cancel) {}
  // The block is still passed on, so the flag, not a write error, has to stop the sort.
  int32_t write(platform::FileHandle handle, std::span<const std::byte> bytes) override {
    cancel_.store(true);
    return inner().write(handle, bytes);
  }

 private:
  std::atomic<bool>& cancel_;
};

TEST_F(SortStepTest, ARequestToEndDuringTheSortQuitsAsEscapeWithoutTheRestOfTheSort) {
  // 60,000 records: the output goes out in more than one block.
  std::string vork;
  std::string added;
  for (int i = 0; i < 30000; ++i) {
    char key[9];
    // The product wraps modulo 2^32 and, the factor being odd, differs for each i, which scatters
    // the keys: i = 1 gives 9E3779B1, i = 2 gives 3C6EF362.
    std::snprintf(key, sizeof key, "%08X", static_cast<unsigned>(i) * 2654435761u);
    vork += dataRecord(key, "V.ZIP");
    added += dataRecord(key + 1, "A.ZIP");
  }
  dir.write("VORK.DAT", vork);
  dir.write("OTHER.DAT", added);
  const std::string earlier = dataRecord("99999999", "EARLIER.ZIP");
  dir.write("N-VORK.DAT", earlier);
  std::atomic<bool> cancel{false};
  options.cancelSort = &cancel;
  CancelsAtTheFirstWrite cancelling(files, cancel);

  const RunResult result = run("OTHER", cancelling);
  // Shows that a write did take place, so the stop came during output rather than before it.
  EXPECT_TRUE(cancel.load());
  EXPECT_EQ(result.end, RunEnd::Aborted);
  EXPECT_EQ(result.exitCode, exit_status::kOperatorStop);
  EXPECT_EQ(rowText(1).find("Critical Error"), std::string::npos) << "a stop, not a failure";
  EXPECT_EQ(rowText(22), std::string(80, ' '));
  EXPECT_EQ(screen.cursorRow(), 20);
  EXPECT_EQ(screen.cursorColumn(), 1);
  // The block already written must leave neither a changed N-VORK.DAT nor a stray N-VORK.$00.
  EXPECT_EQ(dir.read("N-VORK.DAT"), earlier);
  EXPECT_FALSE(dir.exists("N-VORK.$00"));
  EXPECT_FALSE(dir.exists("N-VORK.NDX"));
  EXPECT_EQ(dir.read("VORK.DAT"), vork);
  EXPECT_EQ(dir.read("OTHER.DAT"), added);
}

}  // namespace
}  // namespace rozudida::driver
