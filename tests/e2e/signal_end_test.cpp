// Signals sent to the binary while its sort runs: a request to end stops the sort at once, the run
// ends through the quit path and then by the signal, and no work file and no unfinished output is
// left; a second request while the first is honoured, in the sort or in the index pass, still
// removes the run's temporary files before the process dies. Each run is caught in its step by
// stopping it (SIGSTOP) as soon as a file of that step shows, so the signals always land there,
// however fast the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.h"
#include "stopped_run.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The names of the run's temporary files in the directory that start with `prefix`: "SW" for work
// files, "N-VORK.$" for those and the outputs before they take their names.
std::vector<std::string> temporaryFiles(const testing::TempDir& dir, std::string_view prefix = "") {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if ((name.rfind("SW", 0) == 0 || name.rfind("N-VORK.$", 0) == 0) && name.rfind(prefix, 0) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

struct SignalCase {
  const char* what;
  bool inKeyOrder;          // the databases are in key order: merged straight into N-VORK.$00
  const char* threads;      // ROZUDIDA_THREADS
  std::vector<int> sent;    // sent while the run is stopped, in this order
  std::vector<int> diesOf;  // the signals it may end by (two pending ones may come either way)
  const char* stopAt;       // the run is stopped once temporary files of this name show...
  size_t filesAtStop;       // ...this many at least
};

TEST(SignalEndTest, ARequestToEndStopsTheSortAtOnceAndLeavesNoFileOfIt) {
  ROZUDIDA_REQUIRE_BINARIES();
  // N-VORK.$00 is the output of the sort before it takes its name, N-VORK.$I0 the index before.
  const SignalCase cases[] = {
      {"SIGTERM in a sort through work files, one thread", false, "1", {SIGTERM}, {SIGTERM}, "SW", 12},
      {"SIGTERM in a sort through work files, four threads", false, "4", {SIGTERM}, {SIGTERM}, "SW", 12},
      {"SIGINT in the merge of databases in key order", true, "4", {SIGINT}, {SIGINT}, "N-VORK.$0", 1},
      {"SIGHUP, then SIGTERM at once, in the sort: the second ends it",
       false,
       "4",
       {SIGHUP, SIGTERM},
       {SIGHUP, SIGTERM},
       "SW",
       12},
      {"SIGHUP, then SIGTERM at once, in the index pass",
       true,
       "4",
       {SIGHUP, SIGTERM},
       {SIGHUP, SIGTERM},
       "N-VORK.$I",
       1},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // 1,500,000 records each (57 MB); a 4 MiB load makes about 50 work files.
    makeSample(dir.file("VORK.DAT"), 1500000, 21, c.inKeyOrder);
    makeSample(dir.file("OTHER.DAT"), 1500000, 22, c.inKeyOrder);
    const std::string current = dir.read("VORK.DAT");
    const std::string added = dir.read("OTHER.DAT");
    const std::string earlier = "an earlier N-VORK.DAT";
    dir.write("N-VORK.DAT", earlier);

    dir.write("answers", "Y");
    const pid_t pid = launch({dir.path(),
                              {"rozudida", "OTHER"},
                              "answers",
                              "stdout.txt",
                              "stderr.txt",
                              {"ROZUDIDA_SORT_MEMORY=4M", std::string("ROZUDIDA_THREADS=") + c.threads}});
    ASSERT_GT(pid, 0);
    // Stopped once the files show; still there once stopped, so it stopped in that step, not just
    // after it.
    const bool stopped = stopWhen(
        pid, [&] { return temporaryFiles(dir, c.stopAt).size() >= c.filesAtStop; },
        [&] { return !temporaryFiles(dir, c.stopAt).empty(); });
    if (!stopped) {
      continueToEnd(pid);
    }
    ASSERT_TRUE(stopped) << "the run ended before it could be caught";
    for (const int signalNumber : c.sent) {
      ASSERT_EQ(::kill(pid, signalNumber), 0);
    }
    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    std::printf("[ signal   ] %s: ended %lld ms after the signal\n", c.what,
                static_cast<long long>(took.count()));

    // Ended by a signal sent (a shell reports 128 + n), not by anything else.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << ": "
                                     << dir.read("stderr.txt");
    EXPECT_NE(std::find(c.diesOf.begin(), c.diesOf.end(), WTERMSIG(status)), c.diesOf.end())
        << WTERMSIG(status);
    EXPECT_EQ(temporaryFiles(dir), std::vector<std::string>{});
    // No index took the name; a sort stopped never finished: N-VORK.DAT is the earlier one.
    EXPECT_FALSE(dir.exists("N-VORK.NDX"));
    if (std::string_view(c.stopAt) == "N-VORK.$I") {
      EXPECT_EQ(dir.read("N-VORK.DAT").size(), current.size() + added.size());
    } else {
      EXPECT_TRUE(dir.read("N-VORK.DAT") == earlier);
    }
    EXPECT_TRUE(dir.read("VORK.DAT") == current);
    EXPECT_TRUE(dir.read("OTHER.DAT") == added);
    if (c.sent.size() == 1) {
      // Through the quit path: the final screen was written, with no failure report.
      const std::string screen = dir.read("stdout.txt");
      EXPECT_NE(screen.find("Sort/Merge"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("Critical Error"), std::string::npos) << screen;
    }
  }
}

}  // namespace
}  // namespace rozudida::e2e
