// The companion tools stopped by a request to end (Ctrl-C, SIGTERM): vorkgen leaves no file of its
// own, and vorkndx delete finishes the deletion it is in, lists every key it deleted and no other,
// and ends by the signal with the index sound. Each signal comes at a chosen point of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "system_call_trace.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

class ToolSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override { ROZUDIDA_REQUIRE_BINARIES(); }

  // Runs `tool` with `arguments` in the scratch directory, sent `signal` by strace as it enters
  // the n-th call of `call`; its output goes to out.txt and err.txt. The shell's status: 128 + the
  // signal's number when it ended the tool.
  int stoppedAt(const std::string& call, int n, const std::string& signal, const std::string& tool,
                const std::string& arguments) {
    return runCommand("cd " + shellQuoted(dir.path()) + " && " +
                      underStrace("-f -qq -o /dev/null -e trace=" + call + " -e inject=" + call +
                                  ":signal=" + signal + ":when=" + std::to_string(n)) +
                      shellQuoted(binDirectory() + "/" + tool) + " " + arguments + " >out.txt 2>err.txt")
        .exitCode;
  }

  // The names in the scratch directory, but the output files of stoppedAt().
  std::vector<std::string> names() {
    std::vector<std::string> all = linesOf(runCommand("ls -A " + shellQuoted(dir.path())).output);
    std::erase_if(all, [](const std::string& name) { return name == "out.txt" || name == "err.txt"; });
    return all;
  }

  testing::TempDir dir;
};

// The file is written under a name of its own and takes FILE's name once complete: stopped before
// that, neither that file nor any part of FILE is left, and an existing FILE is as it was.
TEST_F(ToolSignalsTest, VorkgenStoppedLeavesNoFileOfItsOwn) {
  if (!straceWorks()) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  struct Case {
    const char* what;
    const char* call;  // the signal comes as the n-th of these begins
    int n;
    const char* signal;
    int status;
    bool earlier;  // X.DAT exists, and --force replaces it
  };
  const Case cases[] = {
      {"SIGINT as it writes", "pwrite64", 3, "SIGINT", 130, false},
      {"SIGTERM as it writes over an existing file", "pwrite64", 3, "SIGTERM", 143, true},
      {"SIGHUP at the flush before the file takes its name", "fdatasync", 1, "SIGHUP", 129, false},
      {"SIGINT at the flush, over an existing file", "fdatasync", 1, "SIGINT", 130, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runCommand("rm -f " + shellQuoted(dir.file("X.DAT")));
    if (c.earlier) {
      dir.write("X.DAT", "the earlier file");
    }
    EXPECT_EQ(stoppedAt(c.call, c.n, c.signal, "vorkgen",
                        std::string("--records 20000 ") + (c.earlier ? "--force " : "") + "X.DAT"),
              c.status)
        << dir.read("err.txt");
    EXPECT_EQ(names(), c.earlier ? std::vector<std::string>{"X.DAT"} : std::vector<std::string>{});
    if (c.earlier) {
      EXPECT_EQ(dir.read("X.DAT"), "the earlier file");
    }
  }
}

// A deletion changes several nodes in place: a signal that cut one in two would leave the index
// unsound. Stopped, delete ends the deletion it is in, begins no other, closes the file and says
// how far it came; every key it lists as deleted is gone, and no other.
TEST_F(ToolSignalsTest, VorkndxDeleteStoppedEndsTheDeletionItIsInAndListsWhatItDid) {
  makeSample(dir.file("VORK.DAT"), 30000, 1);
  makeSample(dir.file("OTHER.DAT"), 100, 2);
  const std::string bin = shellQuoted(binDirectory()) + "/";
  ASSERT_EQ(
      runCommand("cd " + shellQuoted(dir.path()) + " && " + bin + "rozudida --yes OTHER >/dev/null").exitCode,
      0);
  const auto keysOf = [&](const std::string& listing) {
    std::vector<std::string> keys;
    for (const std::string& line : linesOf(listing)) {
      keys.push_back(line.substr(0, line.find(' ')));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  const std::string list = "cd " + shellQuoted(dir.path()) + " && " + bin + "vorkndx list N-VORK.NDX";
  const std::vector<std::string> before = keysOf(runCommand(list).output);
  // Every third of the first 18,000 keys: more lines than a full pipe holds.
  ASSERT_GT(before.size(), 18000u);
  std::string keys;
  int asked = 0;
  for (size_t i = 0; i < 18000; i += 3, ++asked) {
    keys += "0x" + before[i] + "\n";
  }
  dir.write("keys.txt", keys);

  // The listing goes through a pipe that is read no further once its first line is in: the tool
  // waits part of the way through the keys, once the pipe is full, and the signal comes then.
  const CommandResult run =
      runCommand("cd " + shellQuoted(dir.path()) + " && mkfifo listing || exit; " + bin +
                 "vorkndx delete N-VORK.NDX $(cat keys.txt) >listing 2>err.txt & "
                 "tool=$!; exec 3<listing; dd bs=1 count=100 <&3 >out.txt 2>/dev/null;"
                 " kill -TERM $tool; cat <&3 >>out.txt; wait $tool; echo $?");
  EXPECT_EQ(run.output, "143\n");
  std::vector<std::string> listed;
  for (const std::string& line : linesOf(dir.read("out.txt"))) {
    ASSERT_EQ(line.rfind("deleted ", 0), 0u) << line;
    listed.push_back(line.substr(8, line.find(' ', 8) - 8));
  }
  std::sort(listed.begin(), listed.end());
  ASSERT_GT(listed.size(), 0u);
  ASSERT_LT(listed.size(), static_cast<size_t>(asked));
  EXPECT_EQ(dir.read("err.txt"), "vorkndx: N-VORK.NDX: stopped by signal 15 (Terminated) after " +
                                     std::to_string(listed.size()) + " of " + std::to_string(asked) +
                                     " keys, each listed above; the others were not tried\n");
  const std::vector<std::string> after = keysOf(runCommand(list).output);
  std::vector<std::string> gone;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
  EXPECT_EQ(gone, listed);
  EXPECT_EQ(runCommand("cd " + shellQuoted(dir.path()) + " && " + bin + "vorkndx check N-VORK.NDX >/dev/null")
                .exitCode,
            0);
}

}  // namespace
}  // namespace rozudida::e2e
