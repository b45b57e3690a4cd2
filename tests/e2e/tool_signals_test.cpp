// The companion tools stopped by a request to end (Ctrl-C, SIGTERM): vorkgen leaves no file of its
// own. Each signal comes at a chosen point of the run.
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

}  // namespace
}  // namespace rozudida::e2e
